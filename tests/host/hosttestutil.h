#pragma once

// Awaiting host tasks in tests: failures are caught inside the task (QCoro::waitFor never returns
// when the awaited task throws).

#include "host.h"

#include <QCoroTask>

#include <optional>
#include <type_traits>

namespace skein::test {

template <typename T> struct Outcome {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::optional<QString> error;
};

template <typename T> QCoro::Task<Outcome<T>> capture(QCoro::Task<T> task)
{
    Outcome<T> outcome;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome.value = true;
        } else {
            outcome.value = co_await std::move(task);
        }
    } catch (const HostError &e) {
        outcome.error = e.text();
    }
    co_return outcome;
}

template <typename T> Outcome<T> settle(QCoro::Task<T> task)
{
    return QCoro::waitFor(capture(std::move(task)));
}

} // namespace skein::test
