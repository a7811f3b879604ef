/*
 * Creates the system watchers on demand and passes what they report on as the host's own signals;
 * a shutdown hold goes through the same power object as the sleep and shutdown signals.
 */
#include "desktophost.h"

#include "networkwatch.h"
#include "platform.h"
#include "systempower.h"

#include <QMetaMethod>

// What the host hears of the system around the program: sleep, shutdown, the network, and who
// holds a folder.

namespace skein {

SystemPower *DesktopHost::power()
{
    if (!m_power) {
        m_power = new SystemPower(this);
        connect(m_power, &SystemPower::goingDown, this, &DesktopHost::systemGoingDown);
        connect(m_power, &SystemPower::resumed, this, &DesktopHost::systemResumed);
    }
    return m_power;
}

void DesktopHost::connectNotify(const QMetaMethod &signal)
{
    // Both power signals share one object, so listening to either starts it and a later connection
    // finds it already there.
    if (signal == QMetaMethod::fromSignal(&DesktopHost::systemGoingDown) ||
        signal == QMetaMethod::fromSignal(&DesktopHost::systemResumed)) {
        power();
    } else if (signal == QMetaMethod::fromSignal(&DesktopHost::networkRestored) && !m_networkWatch) {
        m_networkWatch = new NetworkWatch(this);
        connect(m_networkWatch, &NetworkWatch::restored, this, &DesktopHost::networkRestored);
    } else if (signal == QMetaMethod::fromSignal(&DesktopHost::mountTableChanged)) {
        mountTableWatch();
    }
    QObject::connectNotify(signal);
}

void DesktopHost::holdShutdown(const QString &reason)
{
    power()->hold(reason);
}

void DesktopHost::releaseShutdown()
{
    // Without a power object no hold was ever asked for, so there is nothing to release and none
    // is created for it.
    if (m_power)
        m_power->release();
}

QList<FolderHolder> DesktopHost::folderHolders(const QString &path)
{
    return platform::folderHolders(path);
}

} // namespace skein
