#include "server/cronrestart.h"

#include "core/pagelog.h"
#include "host.h"
#include "server/serverstore.h"

namespace skein {

CronRestart::CronRestart(Host &host, ServerStore &server, QObject *parent)
    : QObject(parent), m_host(host), m_server(server), m_pattern(host.storageGet(storageKey).value_or(defaultPattern))
{
    if (host.storageGet(storageKey)) {
        try {
            CronPattern::parse(m_pattern);
        } catch (const CronError &) {
            // Left enabled with a pattern this program cannot arm: kept, and the user told.
            host.keepUnreadable(storageKey, false, 0);
        }
    }
    connect(&m_schedule, &RestartSchedule::activeChanged, this, &CronRestart::enabledChanged);
}

bool CronRestart::enable()
{
    try {
        CronPattern::parse(m_pattern);
    } catch (const CronError &e) {
        // Pressing Enable on a pattern that does not parse is meant to do nothing visible.
        qCDebug(lcPage) << "scheduled restart not armed:" << e.what();
        return false;
    }
    // Stored first: a schedule armed without its key would silently be gone at the next start.
    m_host.storageSet(storageKey, m_pattern);
    arm();
    return true;
}

void CronRestart::disable()
{
    // Removed first: a key left behind would arm the schedule again at the next start.
    m_host.storageRemove(storageKey);
    m_schedule.stop();
}

void CronRestart::setPattern(const QString &text)
{
    m_pattern = text;
    disable();
}

void CronRestart::restore()
{
    if (const auto stored = m_host.storageGet(storageKey)) {
        m_pattern = *stored;
        try {
            arm();
        } catch (const CronError &e) {
            qCDebug(lcPage) << "stored schedule not armed:" << e.what();
        }
    }
}

void CronRestart::arm()
{
    ServerStore *server = &m_server;
    m_schedule.start(m_pattern, [server] { return server->restartServer(); });
}

} // namespace skein
