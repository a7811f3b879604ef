#include "folderprobe.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <cerrno>
#include <coroutine>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace skein {

namespace {

FolderState lookAt(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return info.isSymLink() ? FolderState::NotAFolder : FolderState::Missing;
    if (!info.isDir())
        return FolderState::NotAFolder;
#ifdef Q_OS_WIN
    QDirIterator entries(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    const bool any = entries.hasNext();
    if (!QDir(path).isReadable())
        return FolderState::Unanswered;
    return any ? FolderState::NotEmpty : FolderState::Empty;
#else
    // Reading the listing goes through whatever serves the folder, unlike the cached attributes; a
    // listing that fails (a mount whose server refuses it answers EIO) is no answer.
    DIR *dir = ::opendir(QFile::encodeName(path).constData());
    if (!dir)
        return FolderState::Unanswered;
    FolderState state = FolderState::Empty;
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            state = FolderState::NotEmpty;
            break;
        }
    }
    if (state == FolderState::Empty && errno != 0)
        state = FolderState::Unanswered;
    ::closedir(dir);
    return state;
#endif
}

// Shared by the waiting coroutine and the probing thread, which may outlive it.
struct ProbeState {
    std::mutex mutex;
    QObject *relay = nullptr; // on the event thread; the probing thread posts its answer through it
    std::optional<FolderState> answer;
    std::coroutine_handle<> waiter;

    void finish(FolderState ok)
    {
        if (answer)
            return;
        answer = ok;
        if (auto resume = std::exchange(waiter, {}))
            resume.resume();
    }
};

struct ProbeAwaiter {
    std::shared_ptr<ProbeState> state;
    int timeoutMs;

    bool await_ready() const { return state->answer.has_value(); }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        state->waiter = waiter;
        if (timeoutMs >= 0)
            QTimer::singleShot(timeoutMs, state->relay, [state = state] { state->finish(FolderState::Unanswered); });
    }
    FolderState await_resume() const { return state->answer.value_or(FolderState::Unanswered); }
};

} // namespace

QCoro::Task<bool> probeFolder(QString path, int timeoutMs)
{
    const FolderState state = co_await folderState(path, timeoutMs);
    co_return state == FolderState::Empty || state == FolderState::NotEmpty;
}

QCoro::Task<FolderState> folderState(QString path, int timeoutMs)
{
    auto state = std::make_shared<ProbeState>();
    state->relay = new QObject;
    std::thread([state, path] {
        const FolderState ok = lookAt(path);
        // Posting under the lock: the relay is only deleted after it was taken away under it.
        std::lock_guard lock(state->mutex);
        if (state->relay)
            QMetaObject::invokeMethod(
                state->relay, [state, ok] { state->finish(ok); }, Qt::QueuedConnection);
    }).detach();
    // Named, not a braced temporary: g++ 12 mishandles those inside a co_await expression.
    ProbeAwaiter answer{state, timeoutMs};
    const FolderState ok = co_await answer;
    QObject *relay = nullptr;
    {
        std::lock_guard lock(state->mutex);
        relay = std::exchange(state->relay, nullptr);
    }
    relay->deleteLater();
    co_return ok;
}

} // namespace skein
