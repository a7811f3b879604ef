#include "platform.h"

#include <QProcess>

#include <csignal>
#include <sys/prctl.h>

namespace skein::platform {

OsType osType()
{
    return OsType::Linux;
}

void prepareChild(QProcess &process, int outputFd, int errorFd)
{
    // Children end with the program even when it dies without its clean-up (a crash, SIGKILL):
    // an orphaned server would keep its port, an orphaned rclone its mount.
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent, outputFd, errorFd] {
        if (outputFd >= 0)
            ::dup2(outputFd, STDOUT_FILENO);
        if (errorFd >= 0)
            ::dup2(errorFd, STDERR_FILENO);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent that died before the signal was asked for sends none: end before exec instead.
        if (::getppid() != parent)
            ::_exit(127);
    });
}

std::pair<std::optional<int>, std::optional<int>> crashEnd(int exitCode)
{
    return {std::nullopt, exitCode}; // Qt reports the ending signal as the code of a crash
}

} // namespace skein::platform
