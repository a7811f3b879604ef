#include "server/cronrestart.h"

#include "core/pagelog.h"
#include "host.h"
#include "server/serverstore.h"

namespace skein {

CronRestart::CronRestart(Host &host, ServerStore &server, QObject *parent)
    : QObject(parent), m_host(host), m_server(server), m_pattern(host.storageGet(storageKey).value_or(defaultPattern))
{
    connect(&m_schedule, &RestartSchedule::activeChanged, this, &CronRestart::enabledChanged);
}

bool CronRestart::enable()
{
    ServerStore *server = &m_server;
    try {
        m_schedule.start(m_pattern, [server] { return server->restartServer(); });
    } catch (const CronError &e) {
        // Pressing Enable on a pattern that does not parse is meant to do nothing visible.
        qCDebug(lcPage) << "scheduled restart not armed:" << e.what();
        return false;
    }
    m_host.storageSet(storageKey, m_pattern);
    return true;
}

void CronRestart::disable()
{
    m_schedule.stop();
    m_host.storageRemove(storageKey);
}

void CronRestart::setPattern(const QString &text)
{
    disable();
    m_pattern = text;
}

void CronRestart::restore()
{
    if (const auto stored = m_host.storageGet(storageKey)) {
        m_pattern = *stored;
        enable();
    }
}

} // namespace skein
