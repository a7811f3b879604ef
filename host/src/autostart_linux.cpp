#include "autostart.h"

#include "autostartentry.h"

#include <QDir>
#include <QStandardPaths>

namespace skein::autostart {

QString entryFile(const QString &appName)
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // An entry is found by this name alone, so renaming orphans the old file.
    return QDir(config).filePath(QStringLiteral("autostart/") + appName + QStringLiteral(".desktop"));
}

QString entryText(const QString &appName, const QString &executable, const QStringList &args)
{
    return xdgDesktopEntry(appName, executable, args);
}

} // namespace skein::autostart
