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

/*! \brief Waits \a duration. */
inline QCoro::Task<> pause(std::chrono::milliseconds duration)
{
    PauseAwaiter awaiter{duration, {}};
    co_await std::move(awaiter);
}

} // namespace skein
