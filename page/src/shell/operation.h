#pragma once

#include "shell/busybutton.h"
#include "shell/toasts.h"

#include <QPointer>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace skein {

namespace detail {
/*! Shows \a failure as an error toast (or logs it when no toast area is left). */
void reportFailure(Toasts *toasts, std::exception_ptr failure);

template <typename T, typename OnOk>
QCoro::Task<> guardedOperation(QPointer<QObject> context, QPointer<BusyButton> busy, QPointer<Toasts> toasts,
                               QCoro::Task<T> task, OnOk onOk)
{
    if (busy)
        busy->setBusy(true);
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
        try {
            co_await task;
        } catch (...) {
            failure = std::current_exception();
        }
        if (busy)
            busy->setBusy(false);
        if (!context)
            co_return; // the view went away while the operation ran
        try {
            if (failure)
                std::rethrow_exception(failure);
            onOk();
        } catch (...) {
            reportFailure(toasts, std::current_exception());
        }
    } else {
        std::optional<T> result;
        try {
            result.emplace(co_await task);
        } catch (...) {
            failure = std::current_exception();
        }
        if (busy)
            busy->setBusy(false);
        if (!context)
            co_return;
        try {
            if (failure)
                std::rethrow_exception(failure);
            onOk(std::move(*result));
        } catch (...) {
            reportFailure(toasts, std::current_exception());
        }
    }
}

struct Ignore {
    template <typename... A> void operator()(A &&...) const {}
};
} // namespace detail

/*! \brief Runs \a task for a control of \a context: \a busy (may be null) shows the busy look while
    it runs; a failure becomes an error toast with its display text; \a onOk gets the result, and
    only while \a context still exists. Returns at once; the task goes on by itself. */
template <typename T, typename OnOk = detail::Ignore>
void runOperation(QObject *context, BusyButton *busy, Toasts *toasts, QCoro::Task<T> task, OnOk onOk = {})
{
    detail::guardedOperation<T, OnOk>(QPointer<QObject>(context), QPointer<BusyButton>(busy), QPointer<Toasts>(toasts),
                                      std::move(task), std::move(onOk));
}

/*! \brief Runs \a action of a control at once; a failure becomes an error toast with its display
    text instead of reaching the error page. Returns whether it succeeded. */
bool runAction(Toasts *toasts, const std::function<void()> &action);

/*! \brief Lets \a task run unobserved; a failure goes to the diagnostic log, marked with \a what. */
void runDetached(QCoro::Task<> task, const QString &what);

} // namespace skein
