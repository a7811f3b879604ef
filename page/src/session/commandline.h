#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace skein {

/*! \brief What a launch of the program asks for on its command line. */
struct CommandLine {
    enum class Action {
        Launch,      ///< no option: start, or show the running instance
        Help,        ///< --help
        Version,     ///< --version
        Status,      ///< --status: the running system as JSON
        Show,        ///< --show
        Quit,        ///< --quit
        StartServer, ///< --start-server
        StopServer,  ///< --stop-server
        Mount,       ///< --mount PATH
        Unmount,     ///< --unmount PATH
        Invalid,     ///< anything else: error() says what
    };

    Action action = Action::Launch;
    QString path;            // the mount target of --mount and --unmount, as given
    QString error;           // why the command line was refused, in English
    QString errorKey;        // the same as a language-table key (commandLineError)
    QVariantMap errorValues; // and its values

    /*! \brief True for the options that act on a running instance. */
    bool actsOnInstance() const;
    /*! \brief The words that carry this action to the running instance. */
    QStringList words() const;
};

/*! \brief Reads the arguments after the program's name. Options the desktop or a session manager
    may add are ignored where Qt itself reads them. */
CommandLine parseCommandLine(const QStringList &arguments);

/*! \brief The text of --help. */
QString commandLineHelp(const QString &program, const QString &language = QStringLiteral("en"));
/*! \brief Why \a line was refused, in \a language. */
QString commandLineError(const CommandLine &line, const QString &language);

} // namespace skein
