#pragma once

// The desktop the window lives on: the window, dialogs, the clipboard, opening with the system,
// the user's language and colour scheme, and launch at login.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

namespace skein {

/*! \brief What the page may do on the desktop around its window. */
class Desktop : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The desktop.
    virtual void openWithSystem(const QString &pathOrUrl) = 0;
    virtual QCoro::Task<> messageDialog(const QString &title, const QString &text) = 0;
    virtual void writeClipboard(const QString &text) = 0;
    /*! \brief Asks with the system's save dialog where to save (titled \a title, starting at
        \a suggestedName in the user's documents folder) and writes \a contents there as UTF-8,
        replacing the file whole. Resolves with the chosen path, or nothing when the user
        cancelled; throws HostError when the file cannot be written. \a suggestedName is a file
        name alone: one naming a folder is refused. */
    virtual QCoro::Task<std::optional<QString>> saveTextFileAs(QString title, QString suggestedName,
                                                               QString contents) = 0;
    /*! \brief saveTextFileAs() for bytes: \a contents is written as it is, and the dialog offers
        files of \a suggestedName's kind (its suffixes). */
    virtual QCoro::Task<std::optional<QString>> saveFileAs(QString title, QString suggestedName,
                                                           QByteArray contents) = 0;
    /*! \brief Asks with the system's open dialog for a program file (titled \a title); nothing when
        the user cancelled. */
    virtual QCoro::Task<std::optional<QString>> chooseProgramFile(QString title) = 0;
    /*! \brief Asks with the system's folder dialog (titled \a title, opening at \a start when that
        folder exists, else the home folder) for a folder; nothing when the user cancelled. */
    virtual QCoro::Task<std::optional<QString>> chooseFolder(QString title, QString start) = 0;

    /*! \brief The user's preferred UI languages, most preferred first (BCP 47 tags). */
    virtual QStringList preferredLanguages() = 0;
    /*! \brief True when the system prefers a dark colour scheme. */
    virtual bool darkScheme() = 0;

    // The main window.
    /*! \brief Shows the main window and brings it to the front (a minimised one stays minimised). */
    virtual void showMainWindow() = 0;
    virtual void hideMainWindow() = 0;

    // Launch at login, for this user. Throw HostError with the system's reason when it fails.
    virtual QCoro::Task<bool> launchAtLogin() = 0;
    virtual QCoro::Task<> setLaunchAtLogin(bool enabled) = 0;

Q_SIGNALS:
    /*! \brief The program was launched again while running: the second launch's arguments and
        working folder, handed over before it ended. */
    void secondLaunch(const QStringList &args, const QString &folder);
    void darkSchemeChanged(bool dark);
};

} // namespace skein
