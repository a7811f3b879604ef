#include "platform.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

bool makePrivateFolder(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno == ENOENT) {
        QDir().mkpath(QFileInfo(folder).path());
        ::mkdir(path.constData(), 0700);
    }
    struct stat st {};
    if (::stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // A folder someone else owns (an administrator's choice) is left as it is.
    if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        ::chmod(path.constData(), st.st_mode & 07700);
    return true;
}

QString instanceSocketName(const QString &identifier)
{
    // The runtime dir is the user's own (0700), so nobody else can reach or squat the socket.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation))
        .filePath(identifier + QStringLiteral(".sock"));
}

} // namespace skein::platform
