#pragma once

// The real DesktopHost in temporary folders; only what cannot run in a test is replaced and
// recorded: opening with the system (a browser or file manager), the native message dialog, and
// the system's colour scheme.

#include "desktophost.h"

#include <QCoroTask>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>
#include <type_traits>

namespace skein::test {

class ShellTestHost : public DesktopHost {
public:
    explicit ShellTestHost(const QString &root, const QString &programDir = QStringLiteral(SKEIN_BIN_DIR))
        : DesktopHost(HostPaths{programDir, root + QStringLiteral("/data"), root + QStringLiteral("/storage.json")})
    {}

    void openWithSystem(const QString &pathOrUrl) override { opened << pathOrUrl; }
    QCoro::Task<> messageDialog(const QString &title, const QString &text) override
    {
        dialogs << QStringList{title, text};
        co_return;
    }
    bool darkScheme() override { return m_dark; }
    void setDark(bool dark)
    {
        m_dark = dark;
        Q_EMIT darkSchemeChanged(dark);
    }

    QStringList opened;
    QList<QStringList> dialogs;

private:
    bool m_dark = false;
};

/*! Runs \a task to its end; a failure comes back as its display text instead of hanging waitFor. */
template <typename T> struct Settled {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::optional<QString> error;
};

template <typename T> QCoro::Task<Settled<T>> settleTask(QCoro::Task<T> task)
{
    Settled<T> out;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            out.value = true;
        } else {
            out.value = co_await task;
        }
    } catch (const std::exception &e) {
        out.error = QString::fromUtf8(e.what());
    }
    co_return out;
}

template <typename T> Settled<T> settle(QCoro::Task<T> task)
{
    return QCoro::waitFor(settleTask(std::move(task)));
}

} // namespace skein::test
