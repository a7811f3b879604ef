#pragma once

// Awaiting a task in a test. QCoro::waitFor never returns when the awaited task throws, so the
// failure is caught inside the task and comes back as the text the user would see.

#include <QCoroTask>
#include <QString>

#include <exception>
#include <optional>
#include <type_traits>

namespace skein::test {

/*! \brief The display text of a caught failure, as the page shows it. */
QString failureText(std::exception_ptr failure);

/*! \brief How a task ended: its value (true for a task without one), or its failure and that
    failure's text. */
template <typename T> struct Settled {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::optional<QString> error;
    std::exception_ptr exception;
    /*! \brief The failure's text; empty when the task succeeded. */
    QString failure() const { return error.value_or(QString()); }
};

/*! \brief Runs \a task to its end inside a task that never throws. */
template <typename T> QCoro::Task<Settled<T>> settleTask(QCoro::Task<T> task)
{
    Settled<T> out;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            out.value = true;
        } else {
            out.value = co_await std::move(task);
        }
    } catch (...) {
        out.exception = std::current_exception();
        out.error = failureText(out.exception);
    }
    co_return out;
}

/*! \brief Waits for \a task to end, running the event loop meanwhile. */
template <typename T> Settled<T> settle(QCoro::Task<T> task)
{
    return QCoro::waitFor(settleTask(std::move(task)));
}

/*! \brief Waits for \a task and hands back its value; its failure is thrown again here, for a test
    that checks the failure's type. */
template <typename T> T await(QCoro::Task<T> task)
{
    Settled<T> out = settle(std::move(task));
    if (out.exception)
        std::rethrow_exception(out.exception);
    if constexpr (!std::is_void_v<T>)
        return std::move(*out.value);
}

} // namespace skein::test
