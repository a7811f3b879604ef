#include "autostart.h"

#include "autostartentry.h"
#include "host.h"

#include <QSettings>

namespace skein {

static const QString runKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");

bool Autostart::isEnabled() const
{
    return QSettings(runKey, QSettings::NativeFormat).contains(m_appName);
}

void Autostart::enable()
{
    QSettings settings(runKey, QSettings::NativeFormat);
    settings.setValue(m_appName, autostart::windowsRunCommand(m_executable, m_args));
    settings.sync();
    if (settings.status() != QSettings::NoError)
        throw HostError(QStringLiteral("failed to write the Run key for %1").arg(m_appName));
}

void Autostart::disable()
{
    QSettings settings(runKey, QSettings::NativeFormat);
    settings.remove(m_appName);
    settings.sync();
    if (settings.status() != QSettings::NoError)
        throw HostError(QStringLiteral("failed to remove the Run key for %1").arg(m_appName));
}

} // namespace skein
