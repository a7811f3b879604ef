/*
 * Collects the facts that Qt and the environment can tell. It belongs after the QGuiApplication is
 * created, as the platform name and tray depend on it.
 */
#include "systemfacts.h"

#include <QGuiApplication>
#include <QSysInfo>
#include <QSystemTrayIcon>

namespace skein {

SystemFacts commonSystemFacts()
{
    SystemFacts facts;
    facts.system = QSysInfo::prettyProductName();
    facts.kernel = QSysInfo::kernelType() + u' ' + QSysInfo::kernelVersion();
    facts.architecture = QSysInfo::currentCpuArchitecture();
    // An unset variable gives an empty string.
    facts.desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    facts.sessionType = qEnvironmentVariable("XDG_SESSION_TYPE");
    facts.windowSystem = QGuiApplication::platformName();
    facts.trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    return facts;
}

} // namespace skein
