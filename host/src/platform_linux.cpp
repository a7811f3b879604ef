#include "platform.h"

#include <QProcess>

#include <csignal>
#include <sys/prctl.h>

namespace skein::platform {

OsType osType()
{
    return OsType::Linux;
}

void prepareChild(QProcess &process)
{
    // Children end with the program even when it dies without its clean-up (a crash, SIGKILL):
    // an orphaned server would keep its port, an orphaned rclone its mount.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

std::pair<std::optional<int>, std::optional<int>> crashEnd(int exitCode)
{
    return {std::nullopt, exitCode}; // Qt reports the ending signal as the code of a crash
}

} // namespace skein::platform
