#include "folderprobe.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <cstring>
#include <deque>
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

// Shared by the waiting coroutine and the probing thread, which may outlive it. The look's own
// fields are guarded by the workers' lock.
struct ProbeState {
    QString path;
    std::mutex mutex;
    QObject *relay = nullptr; // on the event thread; the probing thread posts its answer through it
    std::optional<FolderState> answer;
    std::coroutine_handle<> waiter;
    bool started = false;
    bool done = false;
    bool stuck = false; // counted among the workers' stuck looks
    std::chrono::steady_clock::time_point startedAt;

    void finish(FolderState ok)
    {
        if (answer)
            return;
        answer = ok;
        if (auto resume = std::exchange(waiter, {}))
            resume.resume();
    }
};

// The threads that look at folders. One waits for work and takes the looks one after another; a
// look that hangs (a dead mount) keeps its thread, and once it is past its time limit another thread
// takes over the rest. A thread whose look came back while another waits for work ends.
struct Workers {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<ProbeState>> queue;
    int threads = 0;
    int waiting = 0;
    int stuck = 0;

    // Under the lock.
    void startThreadIfNone(const std::shared_ptr<Workers> &self)
    {
        if (threads - stuck > 0)
            return;
        ++threads;
        std::thread([self] { self->work(); }).detach();
    }

    void work()
    {
        std::unique_lock lock(mutex);
        while (true) {
            ++waiting;
            wake.wait(lock, [this] { return !queue.empty(); });
            --waiting;
            const std::shared_ptr<ProbeState> look = queue.front();
            queue.pop_front();
            look->started = true;
            look->startedAt = std::chrono::steady_clock::now();
            lock.unlock();
            const FolderState ok = lookAt(look->path);
            {
                // Posting under the lock: the relay is only deleted after it was taken away under it.
                std::lock_guard posting(look->mutex);
                if (look->relay)
                    QMetaObject::invokeMethod(
                        look->relay, [look, ok] { look->finish(ok); }, Qt::QueuedConnection);
            }
            lock.lock();
            look->done = true;
            if (std::exchange(look->stuck, false))
                --stuck;
            if (queue.empty() && waiting > 0) {
                --threads;
                return;
            }
        }
    }

    // On the event thread, when a look's time limit came: resolves with how much longer it may take,
    // or nothing when it is past its limit.
    std::optional<std::chrono::milliseconds> timeLeft(const std::shared_ptr<Workers> &self,
                                                      const std::shared_ptr<ProbeState> &look,
                                                      std::chrono::milliseconds limit)
    {
        std::lock_guard lock(mutex);
        if (!look->started) // behind a look that hangs: its time has not begun
            return limit;
        if (look->done)
            return std::chrono::milliseconds(0);
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - look->startedAt);
        if (spent < limit)
            return limit - spent;
        if (!std::exchange(look->stuck, true)) {
            ++stuck;
            if (!queue.empty())
                startThreadIfNone(self);
        }
        return std::nullopt;
    }
};

const std::shared_ptr<Workers> &workers()
{
    // The threads hold it too: one hung at the program's end keeps it.
    static const std::shared_ptr<Workers> shared = std::make_shared<Workers>();
    return shared;
}

void armTimeLimit(const std::shared_ptr<ProbeState> &state, std::chrono::milliseconds wait,
                  std::chrono::milliseconds limit)
{
    QTimer::singleShot(wait, state->relay, [state, limit] {
        if (state->answer)
            return;
        const auto left = workers()->timeLeft(workers(), state, limit);
        if (!left)
            state->finish(FolderState::Unanswered);
        else if (left->count() > 0)
            armTimeLimit(state, *left, limit);
    });
}

struct ProbeAwaiter {
    std::shared_ptr<ProbeState> state;
    int timeoutMs;

    bool await_ready() const { return state->answer.has_value(); }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        state->waiter = waiter;
        if (timeoutMs >= 0)
            armTimeLimit(state, std::chrono::milliseconds(timeoutMs), std::chrono::milliseconds(timeoutMs));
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
    state->path = path;
    state->relay = new QObject;
    if (timeoutMs < 0) {
        // A look with no limit may wait for a dead mount forever: not in the way of the others.
        std::thread([state] {
            const FolderState ok = lookAt(state->path);
            std::lock_guard lock(state->mutex);
            if (state->relay)
                QMetaObject::invokeMethod(
                    state->relay, [state, ok] { state->finish(ok); }, Qt::QueuedConnection);
        }).detach();
    } else {
        const std::shared_ptr<Workers> &pool = workers();
        std::lock_guard lock(pool->mutex);
        pool->queue.push_back(state);
        pool->startThreadIfNone(pool);
        pool->wake.notify_one();
    }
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
