#include "autostart.h"

#include "atomicfile.h"
#include "autostartentry.h"
#include "host.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace skein {

static QString entryFile(const QString &appName)
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    return QDir(config).filePath(QStringLiteral("Library/LaunchAgents/") + appName + QStringLiteral(".plist"));
}

bool Autostart::isEnabled() const
{
    return QFile::exists(entryFile(m_appName));
}

void Autostart::enable()
{
    const QString path = entryFile(m_appName);
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString error =
        writeFileAtomically(path, autostart::launchAgentPlist(m_appName, m_executable, m_args).toUtf8());
    if (!error.isEmpty())
        throw HostError(QStringLiteral("failed to write %1: %2").arg(path, error));
}

void Autostart::disable()
{
    QFile file(entryFile(m_appName));
    if (file.exists() && !file.remove())
        throw HostError(QStringLiteral("failed to remove %1: %2").arg(file.fileName(), file.errorString()));
}

} // namespace skein
