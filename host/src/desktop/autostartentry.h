#pragma once

// The contents of the launch-at-login entry on each system, as pure functions so that every system
// tests all three.

#include <QMap>
#include <QString>
#include <QStringList>

namespace skein::autostart {

/*! \brief One argument quoted for the Exec key of a desktop entry (before the file's own escaping). */
QString quoteExecArgument(const QString &arg);
/*! \brief How a desktop entry presents the program: its name, the name per locale, its icon name. */
struct EntryLook {
    QString name;
    QMap<QString, QString> localizedNames; // locale ("zh_CN") -> name
    QString icon;
};
/*! \brief An XDG autostart desktop entry starting \a executable with \a args. */
QString xdgDesktopEntry(const EntryLook &look, const QString &executable, const QStringList &args);
/*! \brief A per-user launch agent property list running \a executable with \a args at login. */
QString launchAgentPlist(const QString &label, const QString &executable, const QStringList &args);
/*! \brief The command line stored under the Run key (Windows quoting rules). */
QString windowsRunCommand(const QString &executable, const QStringList &args);

} // namespace skein::autostart
