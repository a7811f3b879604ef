#pragma once

// The contents of the launch-at-login entry on each system, as pure functions so that every system
// tests all three.

#include <QString>
#include <QStringList>

namespace skein::autostart {

/*! \brief One argument quoted for the Exec key of a desktop entry (before the file's own escaping). */
QString quoteExecArgument(const QString &arg);
/*! \brief An XDG autostart desktop entry starting \a executable with \a args. */
QString xdgDesktopEntry(const QString &name, const QString &executable, const QStringList &args);
/*! \brief A per-user launch agent property list running \a executable with \a args at login. */
QString launchAgentPlist(const QString &label, const QString &executable, const QStringList &args);
/*! \brief The command line stored under the Run key (Windows quoting rules). */
QString windowsRunCommand(const QString &executable, const QStringList &args);

} // namespace skein::autostart
