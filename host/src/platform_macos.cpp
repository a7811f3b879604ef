#include "platform.h"

#include <QProcess>

#include <unistd.h>

namespace skein::platform {

OsType osType()
{
    return OsType::MacOS;
}

void prepareChild(QProcess &process, int outputFd, int errorFd)
{
    if (outputFd < 0 && errorFd < 0)
        return;
    process.setChildProcessModifier([outputFd, errorFd] {
        if (outputFd >= 0)
            ::dup2(outputFd, STDOUT_FILENO);
        if (errorFd >= 0)
            ::dup2(errorFd, STDERR_FILENO);
    });
}

} // namespace skein::platform
