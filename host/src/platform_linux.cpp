#include "platform.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace skein::platform {

OsType osType()
{
    return OsType::Linux;
}
QString executableSuffix()
{
    return {};
}
bool terminatesPolitely()
{
    return true;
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

bool syncFile(int handle)
{
    return ::fsync(handle) == 0;
}

void syncDirectory(const QString &dir)
{
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

QString instanceSocketName(const QString &identifier)
{
    // The runtime dir is the user's own (0700), so nobody else can reach or squat the socket.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation))
        .filePath(identifier + QStringLiteral(".sock"));
}

} // namespace skein::platform
