#pragma once

// Waiting a while inside a coroutine. QCoro::sleepFor() passes QTimer's private signal argument on
// by reference, which is a null reference (undefined behaviour, caught by UBSan); this timer's slot
// takes no argument.

#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <coroutine>
#include <memory>
#include <utility>

namespace skein {

/*! \brief Resumes the awaiting coroutine after \a duration, on its thread's event loop. The timer
    lives in the awaiting frame: a frame destroyed meanwhile is never resumed. */
struct PauseAwaiter {
    std::chrono::milliseconds duration;
    std::unique_ptr<QTimer> timer;

    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        timer = std::make_unique<QTimer>();
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer.get(), &QTimer::timeout, [waiter] { waiter.resume(); });
        timer->start(duration);
    }
    void await_resume() const {}
};

/*! \brief Resumes the awaiting coroutine after \a duration or at the first \a signal of \a sender,
    whichever comes first. The timer is the connection's context: a frame destroyed meanwhile is never
    resumed. */
template <typename Sender, typename Signal> struct PauseOrSignalAwaiter {
    const Sender *sender;
    Signal signal;
    std::chrono::milliseconds duration;
    std::unique_ptr<QTimer> timer;
    QMetaObject::Connection connection;

    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        timer = std::make_unique<QTimer>();
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [this, waiter] {
            QObject::disconnect(connection);
            waiter.resume();
        });
        connection = QObject::connect(sender, signal, timer.get(), [this, waiter] {
            QObject::disconnect(connection);
            timer->stop();
            waiter.resume();
        });
        timer->start(duration);
    }
    void await_resume() const {}
};

/*! \brief Waits \a duration, or less when \a sender emits \a signal meanwhile. */
template <typename Sender, typename Signal>
QCoro::Task<> pauseOrSignal(const Sender *sender, Signal signal, std::chrono::milliseconds duration)
{
    PauseOrSignalAwaiter<Sender, Signal> awaiter{sender, signal, duration, {}, {}};
    co_await std::move(awaiter);
}

/*! \brief Waits \a duration. */
inline QCoro::Task<> pause(std::chrono::milliseconds duration)
{
    PauseAwaiter awaiter{duration, {}};
    co_await std::move(awaiter);
}

} // namespace skein
