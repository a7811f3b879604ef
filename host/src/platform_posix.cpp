#include "platform.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <unistd.h>

// What Linux and macOS do alike.

namespace skein::platform {

QString executableSuffix()
{
    return {};
}
bool terminatesPolitely()
{
    return true;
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
