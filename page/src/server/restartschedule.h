#pragma once

#include "cron.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace skein {

/*! \brief The page's one restart schedule: runs a callback at every local time a cron pattern matches.

    Fires on the event loop. It looks at the wall clock at least once a minute, so a machine that
    slept or a clock that was set still fires at the right time; times missed while asleep fire
    once on waking. A firing that comes while the previous callback still runs is skipped. */
class RestartSchedule : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<QCoro::Task<>()>;

    explicit RestartSchedule(QObject *parent = nullptr);

    /*! \brief Arms the schedule with \a pattern, replacing any armed one. Throws CronError on a pattern
        that cannot be parsed and then leaves the schedule as it was. */
    void start(const QString &pattern, Callback callback);
    /*! \brief Disarms the schedule; a callback already running finishes. */
    void stop();

    bool isActive() const { return m_pattern.has_value(); }
    QString pattern() const { return m_pattern ? m_pattern->text() : QString(); }
    /*! \brief When the schedule fires next, if armed. */
    std::optional<QDateTime> nextFire() const;

Q_SIGNALS:
    void activeChanged(bool active);
    /*! \brief Emitted at each firing, before the callback runs. */
    void fired(const QDateTime &at);

private:
    void check();
    QCoro::Task<> runCallback(Callback callback);

    std::optional<CronPattern> m_pattern;
    Callback m_callback;
    QDateTime m_since; // firings after this instant are due
    QTimer m_timer;
    bool m_running = false;
};

} // namespace skein
