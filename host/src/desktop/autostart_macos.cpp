#include "autostart.h"

#include "autostartentry.h"

#include <QDir>
#include <QStandardPaths>

namespace skein::autostart {

QString entryFile(const QString &appName)
{
    const QString home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    return QDir(home).filePath(QStringLiteral("Library/LaunchAgents/") + appName + QStringLiteral(".plist"));
}

QString entryText(const QString &appName, const QString &executable, const QStringList &args)
{
    return launchAgentPlist(appName, executable, args);
}

} // namespace skein::autostart
