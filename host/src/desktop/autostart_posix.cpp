#include "autostart.h"

#include "atomicfile.h"
#include "host.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// Linux and macOS keep the entry as one file of the user's; only its place and text differ.

namespace skein {

bool Autostart::isEnabled() const
{
    return QFile::exists(autostart::entryFile(m_appName));
}

void Autostart::enable()
{
    const QString path = autostart::entryFile(m_appName);
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString error = writeFileAtomically(path, autostart::entryText(m_appName, m_executable, m_args).toUtf8());
    if (!error.isEmpty())
        throw HostError(QStringLiteral("failed to write %1: %2").arg(path, error), QStringLiteral("host_write_failed"),
                        {{QStringLiteral("path"), path}, {QStringLiteral("why"), error}});
}

void Autostart::disable()
{
    QFile file(autostart::entryFile(m_appName));
    if (file.exists() && !file.remove())
        throw HostError(QStringLiteral("failed to remove %1: %2").arg(file.fileName(), file.errorString()),
                        QStringLiteral("host_remove_failed"),
                        {{QStringLiteral("path"), file.fileName()}, {QStringLiteral("why"), file.errorString()}});
}

} // namespace skein
