#include "platform.h"

#include <QProcess>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace skein::platform {

OsType osType()
{
    return OsType::Linux;
}

namespace {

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

// Runs in a bare copy of the child made before it starts the program: system calls only. It asks its
// parent, the child, to end once when we have ended, and ends with the child whatever happens.
[[noreturn]] void watchOverChild(pid_t child, int lifelineFd)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != child)
        ::_exit(0);
    ::dup2(lifelineFd, STDIN_FILENO);
    // Nothing else of ours stays open here: not Qt's start pipe, not the terminals, not the lifeline.
    ::close_range(STDOUT_FILENO, ~0U, 0);
    char buffer[64];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EINTR))
            break;
    }
    if (::getppid() == child)
        ::kill(child, SIGTERM);
    ::_exit(0);
}

} // namespace

void prepareChild(QProcess &process, int outputFd, int errorFd, bool cleansUpAfterUs)
{
    // Children end with the program even when it dies without its clean-up (a crash, SIGKILL):
    // an orphaned server would keep its port, an orphaned rclone its mount.
    const pid_t parent = ::getpid();
    // PR_SET_PDEATHSIG fires when the thread that started the child ends, and again each time the
    // child passes on to another of our threads: a child that cleans up after us (rclone unmounting)
    // would hear it while our other threads still hold its mount busy, and die of the next one halfway
    // through its unmount, leaving a dead mount point. It hears it once, after our very end, instead.
    const int lifelineFd = cleansUpAfterUs ? lifeline() : -1;
    process.setChildProcessModifier([parent, outputFd, errorFd, lifelineFd] {
        if (outputFd >= 0)
            ::dup2(outputFd, STDOUT_FILENO);
        if (errorFd >= 0)
            ::dup2(errorFd, STDERR_FILENO);
        const pid_t child = ::getpid();
        const pid_t watcher = lifelineFd >= 0 ? ::_Fork() : -1;
        if (watcher == 0)
            watchOverChild(child, lifelineFd);
        if (watcher < 0)
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent that died before we were watched over sends nothing: end before exec instead.
        if (::getppid() != parent)
            ::_exit(127);
    });
}

std::pair<std::optional<int>, std::optional<int>> crashEnd(int exitCode)
{
    return {std::nullopt, exitCode}; // Qt reports the ending signal as the code of a crash
}

QString trayMenuText(QString text, bool platformMenu)
{
    text.replace(u'&', QStringLiteral("&&")).replace(u'\t', u' ');
    // Qt hands the label to com.canonical.dbusmenu with only its first '&' turned into '_'.
    if (platformMenu)
        text.replace(u'_', QStringLiteral("__"));
    return text;
}

} // namespace skein::platform
