// Children on Linux: started by a clone that shares our memory until the child runs its program
// (as posix_spawn does: no copy of the program's page tables, which costs milliseconds per child at
// our size), watched through a process file descriptor and reaped by it alone, so that nobody else's
// children (QProcess's) are touched and ours are reaped by nobody else. We do not wait for the child
// to reach its program (posix_spawn does, and on a busy machine a child placed on another processor
// waits there for its turn): it tells through a pipe that closes when its program runs, and until then
// it touches nothing of ours but its own stack and start data, with system calls that leave errno
// (the starting thread's, in shared memory) alone.

#include "childrun.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QtGlobal>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/close_range.h>
#include <linux/sched.h>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

namespace skein {

namespace {

constexpr idtype_t kByPidfd = static_cast<idtype_t>(3); // P_PIDFD
constexpr std::size_t kStackBytes = 64 * 1024;

// A pipe nobody writes to whose write end only this process holds (close-on-exec, never closed): it
// reads as ended once the last of our threads is gone and the kernel has closed all our files. Both
// ends sit above the standard descriptors, which a child's own set-up or our output would reuse.
int lifeline()
{
    static const int readEnd = [] {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return -1;
        const int readCopy = ::fcntl(ends[0], F_DUPFD_CLOEXEC, 3);
        const int writeCopy = ::fcntl(ends[1], F_DUPFD_CLOEXEC, 3);
        ::close(ends[0]);
        ::close(ends[1]);
        if (writeCopy < 0 && readCopy >= 0)
            ::close(readCopy);
        return writeCopy < 0 ? -1 : readCopy;
    }();
    return readEnd;
}

// What the new child needs, prepared before it exists: it may not allocate, lock or call into
// anything but the kernel, for it runs in our memory while our other threads go on.
struct Launch {
    const char *path = nullptr;
    char *const *argv = nullptr;
    char *const *envp = nullptr;
    std::array<int, 3> standard{-1, -1, -1}; // become the child's 0, 1, 2
    pid_t parent = 0;
    sigset_t mask{};
    int lifelineFd = -1;
    char *watchStackTop = nullptr;
    std::array<char, 24> childPid{};
    std::array<char *, 7> watchArgv{};
    char *const *watchEnvp = nullptr;
    int watchError = 0;
    int reportFd = -1; // the child writes its error here; it closes when the program runs
};

// The kernel's struct sigaction, for reading and resetting handlers without the C library.
struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};

#define SKEIN_CHILD_SIDE __attribute__((no_sanitize("address", "undefined"), noinline))

// A system call that returns -errno instead of setting errno.
#if defined(__x86_64__)
constexpr int kStartFlags = 0;
SKEIN_CHILD_SIDE long sys(long number, long a = 0, long b = 0, long c = 0, long d = 0)
{
    long result;
    register long r10 asm("r10") = d;
    asm volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10) : "rcx", "r11", "memory");
    return result;
}
#elif defined(__aarch64__)
constexpr int kStartFlags = 0;
SKEIN_CHILD_SIDE long sys(long number, long a = 0, long b = 0, long c = 0, long d = 0)
{
    register long x8 asm("x8") = number;
    register long x0 asm("x0") = a;
    register long x1 asm("x1") = b;
    register long x2 asm("x2") = c;
    register long x3 asm("x3") = d;
    asm volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3) : "memory");
    return x0;
}
#else
// Elsewhere through the C library, which sets errno: we wait for the child's program instead.
constexpr int kStartFlags = CLONE_VFORK;
SKEIN_CHILD_SIDE long sys(long number, long a = 0, long b = 0, long c = 0, long d = 0)
{
    const long result = ::syscall(number, a, b, c, d);
    return result < 0 ? -errno : result;
}
#endif

// Valgrind runs a clone that shares memory only as a thread, or as the vfork of posix_spawn.
int startFlags()
{
#if __has_include(<valgrind/valgrind.h>)
    static const int flags = RUNNING_ON_VALGRIND ? CLONE_VFORK : kStartFlags;
    return flags;
#else
    return kStartFlags;
#endif
}

SKEIN_CHILD_SIDE void restoreMask(const sigset_t &mask)
{
    sys(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&mask), 0, _NSIG / 8);
}

// Our handlers live in our memory; the child must not run them before its program replaces it.
// Ignored signals stay ignored, as across any exec, but for SIGPIPE, which a child expects at its default.
SKEIN_CHILD_SIDE void resetHandlers()
{
    for (int sig = 1; sig < _NSIG; ++sig) {
        KernelSigaction old{};
        if (sys(SYS_rt_sigaction, sig, 0, reinterpret_cast<long>(&old), _NSIG / 8) != 0)
            continue;
        if (old.handler == SIG_DFL || (old.handler == SIG_IGN && sig != SIGPIPE))
            continue;
        KernelSigaction fresh{};
        fresh.handler = SIG_DFL;
        sys(SYS_rt_sigaction, sig, reinterpret_cast<long>(&fresh), 0, _NSIG / 8);
    }
}

// The watcher of a child that cleans up after us: a shell whose standard input is the lifeline. It
// ends with the child, and asks it to end once when we have wholly ended.
SKEIN_CHILD_SIDE int watchOverChild(void *data)
{
    auto *launch = static_cast<Launch *>(data);
    sys(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL);
    sys(SYS_dup3, launch->lifelineFd, STDIN_FILENO, 0);
    // Nothing else of ours stays open here: not the pipes, not the terminals, not the lifeline's copy.
    sys(SYS_close_range, STDOUT_FILENO, ~0U, 0);
    restoreMask(launch->mask);
    launch->watchError =
        int(-sys(SYS_execve, reinterpret_cast<long>("/bin/sh"), reinterpret_cast<long>(launch->watchArgv.data()),
                 reinterpret_cast<long>(launch->watchEnvp)));
    sys(SYS_exit, 0);
    return 0;
}

SKEIN_CHILD_SIDE void writeNumber(std::array<char, 24> &into, long value)
{
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < 23);
    for (int i = 0; i < n; ++i)
        into[std::size_t(i)] = digits[n - 1 - i];
    into[std::size_t(n)] = '\0';
}

SKEIN_CHILD_SIDE int runChild(void *data)
{
    auto *launch = static_cast<Launch *>(data);
    resetHandlers();
    // Children end with the program even when it dies without its clean-up (a crash, SIGKILL): an
    // orphaned server would keep its port, an orphaned rclone its mount. PR_SET_PDEATHSIG fires when
    // the thread that started the child ends, and again each time the child passes on to another of
    // our threads: a child that cleans up after us (rclone unmounting) would hear it while our other
    // threads still hold its mount busy, and die of the next one halfway through its unmount, leaving
    // a dead mount point. It hears it once, after our very end, from its watcher instead.
    bool watched = false;
    if (launch->lifelineFd >= 0) {
        writeNumber(launch->childPid, sys(SYS_getpid));
        const int watcher = ::clone(watchOverChild, launch->watchStackTop, CLONE_VM | CLONE_VFORK | SIGCHLD, launch);
        watched = watcher > 0 && launch->watchError == 0;
        if (watcher > 0 && !watched)
            sys(SYS_wait4, watcher, 0, 0, 0);
    }
    if (!watched)
        sys(SYS_prctl, PR_SET_PDEATHSIG, SIGTERM);
    for (int target = 0; target < 3; ++target) // every source lies above them (start())
        if (launch->standard[std::size_t(target)] >= 0)
            sys(SYS_dup3, launch->standard[std::size_t(target)], target, 0);
    sys(SYS_close_range, 3, ~0U, CLOSE_RANGE_CLOEXEC);
    // A parent that died before we were watched over sends nothing: end before exec instead.
    if (sys(SYS_getppid) != launch->parent)
        sys(SYS_exit, 127);
    restoreMask(launch->mask);
    const int error = int(-sys(SYS_execve, reinterpret_cast<long>(launch->path), reinterpret_cast<long>(launch->argv),
                               reinterpret_cast<long>(launch->envp)));
    sys(SYS_write, launch->reportFd, reinterpret_cast<long>(&error), sizeof error);
    sys(SYS_exit, 127);
    return 0;
}

// Texts and their pointer array, kept alive for the start.
struct CStrings {
    std::vector<QByteArray> texts;
    std::vector<char *> pointers;
    explicit CStrings(const QStringList &list)
    {
        texts.reserve(std::size_t(list.size()));
        for (const QString &s : list)
            texts.push_back(s.toLocal8Bit());
        for (QByteArray &t : texts)
            pointers.push_back(t.data());
        pointers.push_back(nullptr);
    }
};

// What the child reads until its program runs: freed only then.
struct StartData {
    Launch launch;
    QByteArray path;
    CStrings argv;
    CStrings envp;
    void *stack = MAP_FAILED;
    StartData(const QStringList &args, const QStringList &env) : argv(args), envp(env) {}
    ~StartData()
    {
        if (stack != MAP_FAILED)
            ::munmap(stack, kStackBytes);
    }
    StartData(const StartData &) = delete;
    StartData &operator=(const StartData &) = delete;
};

class LinuxChildRun : public ChildRun {
public:
    explicit LinuxChildRun(Setup setup) : m_setup(std::move(setup)) {}
    ~LinuxChildRun() override
    {
        // The child may still run in our memory: its start data go only once its program runs.
        if (m_reportFd >= 0)
            takeReport(false);
        for (int &fd : m_ours)
            closeFd(fd);
        closeFd(m_input);
        closeFd(m_pidfd);
    }

    void start() override;
    bool isRunning() const override { return m_pidfd >= 0 && !m_ended; }
    qint64 processId() const override { return m_pid; }
    QString errorText() const override { return m_errorText; }
    void terminate() override { sendSignal(SIGTERM); }
    void kill() override { sendSignal(SIGKILL); }
    bool waitEnded(int ms) override;
    QByteArray readAvailable(Channel channel) override;

private:
    static void closeFd(int &fd)
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    void fail(int error, const char *what);
    void sendSignal(int sig);
    bool reap();
    // The child's word on its start: its error, or nothing once its program runs (waits for either).
    // A child that failed is reaped here unless \a reaped already.
    std::optional<int> takeReport(bool reaped);
    void onReport();
    void tellStart();

    Setup m_setup;
    std::unique_ptr<StartData> m_start;
    int m_reportFd = -1;
    QSocketNotifier *m_reportNotifier = nullptr;
    pid_t m_pid = 0;
    int m_pidfd = -1;
    int m_input = -1; // the write end of the child's standard input, which nobody writes to
    int m_ours[2] = {-1, -1};
    QSocketNotifier *m_notifier[2] = {};
    QSocketNotifier *m_endNotifier = nullptr;
    bool m_ended = false;
    QString m_errorText;
};

void LinuxChildRun::fail(int error, const char *what)
{
    m_errorText = QStringLiteral("%1: %2").arg(QLatin1String(what), qt_error_string(error));
    for (int &fd : m_ours)
        closeFd(fd);
    closeFd(m_input);
}

void LinuxChildRun::start()
{
    QString program = m_setup.program;
    if (!program.contains(u'/')) {
        const QString found = QStandardPaths::findExecutable(program);
        if (!found.isEmpty())
            program = found;
    }
    auto data = std::make_unique<StartData>(QStringList{m_setup.program} + m_setup.args, m_setup.env.toStringList());
    data->path = program.toLocal8Bit();
    Launch &launch = data->launch;
    launch.path = data->path.constData();
    launch.argv = data->argv.pointers.data();
    launch.envp = data->envp.pointers.data();
    launch.parent = ::getpid();
    launch.lifelineFd = m_setup.cleansUpAfterUs ? lifeline() : -1;

    // A start that fails here is told from the event loop too, as every answer of start().
    const auto failSoon = [this](int error, const char *what) {
        fail(error, what);
        QMetaObject::invokeMethod(this, &LinuxChildRun::tellStart, Qt::QueuedConnection);
    };
    int theirs[4] = {-1, -1, -1, -1}; // standard input, output, error; the report's write end
    const auto closeTheirs = qScopeGuard([&theirs] {
        for (int &fd : theirs)
            closeFd(fd);
    });
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0)
        return failSoon(errno, "pipe");
    theirs[0] = input[0];
    m_input = input[1];
    const int given[2] = {m_setup.outputFd, m_setup.errorFd};
    for (std::size_t channel = 0; channel < 2; ++channel) {
        if (given[channel] >= 0) {
            launch.standard[channel + 1] = given[channel];
            continue;
        }
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
            return failSoon(errno, "pipe");
        m_ours[channel] = ends[0];
        theirs[channel + 1] = ends[1];
        // Only our end reads without waiting.
        ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) & ~O_NONBLOCK);
        launch.standard[channel + 1] = ends[1];
    }
    launch.standard[0] = theirs[0];
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return failSoon(errno, "pipe");
    m_reportFd = report[0];
    theirs[3] = report[1];
    launch.reportFd = report[1];
    // With a standard descriptor of ours closed, a pipe may have got its number: the child's first
    // dup2 would overwrite the source of another. It gets copies above them instead.
    int copies[4] = {-1, -1, -1, -1};
    const auto closeCopies = qScopeGuard([&copies] {
        for (int &fd : copies)
            closeFd(fd);
    });
    int *const sources[4] = {&launch.standard[0], &launch.standard[1], &launch.standard[2], &launch.reportFd};
    for (std::size_t i = 0; i < 4; ++i) {
        if (*sources[i] < 0 || *sources[i] > STDERR_FILENO)
            continue;
        copies[i] = ::fcntl(*sources[i], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (copies[i] < 0) {
            closeFd(m_reportFd);
            return failSoon(errno, "fcntl");
        }
        *sources[i] = copies[i];
    }

    static char watchName[] = "skein-watch";
    static char shellName[] = "sh";
    static char dashC[] = "-c";
    // $1 is the child: the watcher ends at once when its parent is already someone else.
    static char script[] = "[ \"$PPID\" = \"$1\" ] || exit 0; while read -r _; do :; done; kill -TERM \"$1\"";
    static char *noEnvironment[] = {nullptr};
    launch.watchArgv = {shellName, dashC, script, watchName, launch.childPid.data(), nullptr, nullptr};
    launch.watchEnvp = noEnvironment;

    data->stack = ::mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (data->stack == MAP_FAILED) {
        closeFd(m_reportFd);
        return failSoon(errno, "mmap");
    }
    char *const base = static_cast<char *>(data->stack);
    launch.watchStackTop = base + kStackBytes / 2;

    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &launch.mask);
    int pidfd = -1;
    const pid_t pid =
        ::clone(runChild, base + kStackBytes, CLONE_VM | CLONE_PIDFD | SIGCHLD | startFlags(), &launch, &pidfd);
    const int cloneError = errno;
    ::pthread_sigmask(SIG_SETMASK, &launch.mask, nullptr);
    if (pid < 0) {
        closeFd(m_reportFd);
        return failSoon(cloneError, "clone");
    }
    m_pid = pid;
    m_pidfd = pidfd;
    m_start = std::move(data);
    m_reportNotifier = new QSocketNotifier(m_reportFd, QSocketNotifier::Read, this);
    connect(m_reportNotifier, &QSocketNotifier::activated, this, &LinuxChildRun::onReport);
}

std::optional<int> LinuxChildRun::takeReport(bool reaped)
{
    int error = 0;
    ssize_t n;
    do {
        n = ::read(m_reportFd, &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    delete std::exchange(m_reportNotifier, nullptr);
    closeFd(m_reportFd);
    const bool failed = n == ssize_t(sizeof error);
    if (failed && !reaped) { // it still runs on its stack until it has ended
        siginfo_t info{};
        ::waitid(kByPidfd, id_t(m_pidfd), &info, WEXITED);
    }
    m_start.reset();
    return failed ? std::optional<int>(error) : std::nullopt;
}

void LinuxChildRun::onReport()
{
    if (const auto error = takeReport(false)) { // it could not run its program, and has ended
        closeFd(m_pidfd);
        fail(*error, "execvp");
    }
    tellStart();
}

void LinuxChildRun::tellStart()
{
    if (m_pidfd < 0) {
        Q_EMIT failedToStart();
        return;
    }
    for (int channel = 0; channel < 2; ++channel) {
        if (m_ours[channel] < 0)
            continue;
        m_notifier[channel] = new QSocketNotifier(m_ours[channel], QSocketNotifier::Read, this);
        connect(m_notifier[channel], &QSocketNotifier::activated, this,
                [this, channel] { Q_EMIT readyRead(Channel(channel)); });
    }
    m_endNotifier = new QSocketNotifier(m_pidfd, QSocketNotifier::Read, this);
    connect(m_endNotifier, &QSocketNotifier::activated, this, &LinuxChildRun::reap);
    Q_EMIT started();
}

QByteArray LinuxChildRun::readAvailable(Channel channel)
{
    QByteArray data;
    const int fd = m_ours[channel];
    if (fd < 0)
        return data;
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            data.append(chunk, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 && m_notifier[channel])
            m_notifier[channel]->setEnabled(false); // no writer is left; it would fire for ever
        return data;
    }
}

void LinuxChildRun::sendSignal(int sig)
{
    if (isRunning())
        ::syscall(SYS_pidfd_send_signal, m_pidfd, sig, nullptr, 0);
}

// True once the child is over; its end is told then.
bool LinuxChildRun::reap()
{
    if (m_ended)
        return true;
    siginfo_t info{};
    if (::waitid(kByPidfd, id_t(m_pidfd), &info, WEXITED | WNOHANG) != 0) {
        if (errno == EINTR)
            return false;
        info.si_code = CLD_KILLED; // reaped by someone else: nothing more can be known
        info.si_status = SIGKILL;
        info.si_pid = m_pid;
    }
    if (info.si_pid == 0)
        return false;
    // Ended before its start was told (killed at once): the start is told first, or its failure alone.
    if (m_reportFd >= 0) {
        if (const auto error = takeReport(true)) {
            m_ended = true;
            closeFd(m_pidfd);
            fail(*error, "execvp");
            Q_EMIT failedToStart();
            return true;
        }
        tellStart();
    }
    m_ended = true;
    if (m_endNotifier)
        m_endNotifier->setEnabled(false);
    closeFd(m_input);
    if (info.si_code == CLD_EXITED)
        Q_EMIT finished(info.si_status, std::nullopt);
    else
        Q_EMIT finished(std::nullopt, info.si_status);
    return true;
}

bool LinuxChildRun::waitEnded(int ms)
{
    if (!isRunning())
        return true;
    QDeadlineTimer deadline(ms);
    for (;;) {
        pollfd end{m_pidfd, POLLIN, 0};
        const int ready = ::poll(&end, 1, int(deadline.remainingTime()));
        if (ready > 0)
            return reap();
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

} // namespace

std::unique_ptr<ChildRun> ChildRun::create(Setup setup)
{
    return std::make_unique<LinuxChildRun>(std::move(setup));
}

} // namespace skein
