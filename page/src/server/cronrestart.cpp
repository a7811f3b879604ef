#include "server/cronrestart.h"

#include "core/pagelog.h"
#include "server/serverstore.h"
#include "settings/preferences.h"

namespace skein {

CronCheck checkCronPattern(const QString &text, const QDateTime &now)
{
    try {
        const std::optional<QDateTime> next = CronPattern::parse(text).nextFire(now);
        if (!next)
            return {true, QStringLiteral("cron_never"), {}};
        return {true,
                QStringLiteral("cron_next_restart"),
                {{QStringLiteral("time"), next->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))}}};
    } catch (const CronError &e) {
        return {false, e.reasonKey(), e.values()};
    }
}

CronRestart::CronRestart(Preferences &prefs, ServerStore &server, QObject *parent)
    : QObject(parent), m_prefs(prefs), m_server(server), m_pattern(prefs.restartSchedule().value_or(defaultPattern))
{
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
    m_prefs.setRestartSchedule(m_pattern);
    arm();
    return true;
}

void CronRestart::disable()
{
    // Removed first: a key left behind would arm the schedule again at the next start.
    m_prefs.setRestartSchedule(std::nullopt);
    m_schedule.stop();
}

void CronRestart::setPattern(const QString &text)
{
    m_pattern = text;
    disable();
}

void CronRestart::restore()
{
    if (const auto stored = m_prefs.restartSchedule()) {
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
