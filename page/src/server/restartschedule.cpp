#include "restartschedule.h"

#include "core/pagelog.h"

#include <QPointer>

#include <algorithm>

namespace skein {

namespace {
// Sleep and clock changes do not move a running timer, so never wait longer than this.
constexpr qint64 recheckMs = 60 * 1000;
} // namespace

RestartSchedule::RestartSchedule(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &RestartSchedule::check);
}

void RestartSchedule::start(const QString &pattern, Callback callback)
{
    CronPattern parsed = CronPattern::parse(pattern);
    const bool wasActive = isActive();
    m_pattern = std::move(parsed);
    m_callback = std::move(callback);
    m_since = QDateTime::currentDateTime();
    check();
    if (!wasActive)
        Q_EMIT activeChanged(true);
}

void RestartSchedule::stop()
{
    if (!isActive())
        return;
    m_timer.stop();
    m_pattern.reset();
    m_callback = nullptr;
    Q_EMIT activeChanged(false);
}

std::optional<QDateTime> RestartSchedule::nextFire() const
{
    return m_pattern ? m_pattern->nextFire(m_since) : std::nullopt;
}

void RestartSchedule::check()
{
    if (!m_pattern)
        return;
    const QDateTime now = QDateTime::currentDateTime();
    // Computed afresh each time so that a changed clock or time zone is taken into account.
    std::optional<QDateTime> next = m_pattern->nextFire(m_since);
    if (next && *next <= now) {
        m_since = now;
        if (m_running) {
            qCWarning(lcPage) << "scheduled restart skipped: the previous one is still running";
        } else {
            Q_EMIT fired(now);
            // The callback may stop or re-arm this schedule; it is run from its own coroutine.
            runCallback(m_callback);
        }
        if (!m_pattern)
            return;
        next = m_pattern->nextFire(m_since);
    }
    if (!next) {
        m_timer.start(int(recheckMs));
        return;
    }
    const qint64 wait = std::clamp<qint64>(now.msecsTo(*next), 0, recheckMs);
    m_timer.start(int(wait));
}

QCoro::Task<> RestartSchedule::runCallback(Callback callback)
{
    if (!callback)
        co_return;
    QPointer<RestartSchedule> self(this);
    m_running = true;
    try {
        co_await callback();
    } catch (const std::exception &e) {
        qCWarning(lcPage) << "scheduled restart failed:" << e.what();
    } catch (...) {
        qCWarning(lcPage) << "scheduled restart failed";
    }
    if (self)
        self->m_running = false;
}

} // namespace skein
