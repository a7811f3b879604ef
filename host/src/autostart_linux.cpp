#include "autostart.h"

#include "autostartentry.h"
#include "host.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace skein {

static QString entryFile(const QString &appName)
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(config).filePath(QStringLiteral("autostart/") + appName + QStringLiteral(".desktop"));
}

bool Autostart::isEnabled() const
{
    return QFile::exists(entryFile(m_appName));
}

void Autostart::enable()
{
    const QString path = entryFile(m_appName);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    const QByteArray text = autostart::xdgDesktopEntry(m_appName, m_executable, m_args).toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        throw HostError(QStringLiteral("failed to write %1: %2").arg(path, file.errorString()));
}

void Autostart::disable()
{
    QFile file(entryFile(m_appName));
    if (file.exists() && !file.remove())
        throw HostError(QStringLiteral("failed to remove %1: %2").arg(file.fileName(), file.errorString()));
}

} // namespace skein
