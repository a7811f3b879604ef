/*
 * Turns exceptions from actions and coroutines into an error toast or a log warning, so none
 * reaches the caller.
 */
#include "shell/operation.h"

#include "core/pageerror.h"
#include "shell/uilog.h"

namespace skein {

namespace detail {

void reportFailure(Toasts *toasts, std::exception_ptr failure)
{
    if (toasts)
        toasts->error(toasts->failureText(failure));
    else
        qCWarning(lcUi).noquote() << errorDisplayText(failure);
}

} // namespace detail

namespace {
// Both parameters are taken by value: the coroutine frame must own them after runDetached has
// returned.
QCoro::Task<> logFailure(QCoro::Task<> task, QString what)
{
    try {
        co_await task;
    } catch (...) {
        qCWarning(lcUi).noquote() << what + QStringLiteral(": ") + errorDisplayText(std::current_exception());
    }
}
} // namespace

bool runAction(Toasts *toasts, const std::function<void()> &action)
{
    try {
        action();
        return true;
    } catch (...) {
        detail::reportFailure(toasts, std::current_exception());
        return false;
    }
}

void runDetached(QCoro::Task<> task, const QString &what)
{
    // The returned task is dropped; a QCoro coroutine starts at once and outlives its task object.
    logFailure(std::move(task), what);
}

} // namespace skein
