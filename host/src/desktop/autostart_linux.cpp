#include "autostart.h"

#include "autostartentry.h"
#include "hostconfig.h"

#include <QDir>
#include <QStandardPaths>

namespace skein::autostart {

QString entryFile(const QString &appName)
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(config).filePath(QStringLiteral("autostart/") + appName + QStringLiteral(".desktop"));
}

QString entryText(const QString &appName, const QString &executable, const QStringList &args)
{
    Q_UNUSED(appName); // names only the file; the entry looks like the installed one
    return xdgDesktopEntry(
        {config::displayName, {{QStringLiteral("zh_CN"), config::displayNameZh}}, config::desktopEntryId}, executable,
        args);
}

} // namespace skein::autostart
