/*
 * Covers file handles, syncing to disk, private folders and the place of the single-instance
 * socket with plain POSIX calls. Handles are file descriptors: openForReading() gives one or -1,
 * and closeHandle() gives it back. instanceFolder() tries the session's runtime folder, then one
 * in the user's cache, and accepts either only after privacyProblem() finds nothing against it;
 * instanceSocketName() then builds on the folder it returned.
 */
#include "platform.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

int openForReading(const QString &path)
{
    // O_CLOEXEC keeps the descriptor out of programs started later. The open also succeeds on a
    // folder or a FIFO, hence isRegularFile().
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

bool isRegularFile(int handle)
{
    struct stat st {};
    // Asks about the open handle, not a path, so a rename in between cannot change the answer; a
    // handle of -1 gives false.
    return ::fstat(handle, &st) == 0 && S_ISREG(st.st_mode);
}

void closeHandle(int handle)
{
    ::close(handle);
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
    // The folder itself is made with 0700 from the start; mkpath() makes only the parents, and
    // only when ENOENT says one is missing.
    if (::mkdir(path.constData(), 0700) != 0 && errno == ENOENT) {
        QDir().mkpath(QFileInfo(folder).path());
        ::mkdir(path.constData(), 0700);
    }
    struct stat st {};
    // stat() follows links, so a link to a folder counts as one. Below, a mode of 0755 has 055 in
    // common with 077 and becomes 0700.
    if (::stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // A folder someone else owns (an administrator's choice) is left as it is.
    if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        ::chmod(path.constData(), st.st_mode & 07700);
    return true;
}

namespace {
// What keeps \a folder from being this user's alone; nothing when nothing does.
std::optional<HostError> privacyProblem(const QString &folder)
{
    struct stat st {};
    const QVariantMap named{{QStringLiteral("folder"), folder}};
    // lstat() looks at a link itself, so a link to a folder is refused as "not a folder".
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0) {
        // Kept at once, since later calls may overwrite errno.
        const int error = errno;
        const QString why = QString::fromLocal8Bit(::strerror(error));
        return HostError(
            QStringLiteral("%1 cannot be read: %2").arg(folder, why), QStringLiteral("host_instance_unreadable"),
            {{QStringLiteral("folder"), folder}, {QStringLiteral("why"), why}, {QStringLiteral("errno"), error}});
    }
    if (!S_ISDIR(st.st_mode))
        return HostError(QStringLiteral("%1 is not a folder").arg(folder), QStringLiteral("host_instance_not_folder"),
                         named);
    if (st.st_uid != ::geteuid())
        return HostError(QStringLiteral("%1 belongs to another user").arg(folder),
                         QStringLiteral("host_instance_foreign"), named);
    if ((st.st_mode & 077) != 0) {
        // Octal digits as chmod takes them: 040750 is masked to 0750 and shown as "750".
        const QString mode = QString::number(st.st_mode & 0777, 8);
        return HostError(
            QStringLiteral("%1 is open to other users (mode %2); only its owner may use it").arg(folder, mode),
            QStringLiteral("host_instance_open"), {{QStringLiteral("folder"), folder}, {QStringLiteral("mode"), mode}});
    }
    return std::nullopt;
}
} // namespace

QString instanceFolder(std::optional<HostError> *problem)
{
    // The session's runtime folder, when it is what it should be.
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // What is wrong with the runtime folder is not reported; it only leads on to the cache folder.
    if (!runtime.isEmpty() && QFileInfo(runtime).isAbsolute() && !privacyProblem(runtime))
        return runtime;
    // Else a folder of the user's own: in the cache folder, which is theirs and local.
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    // A relative path would depend on the working directory, and two launches could then look in
    // different places.
    if (cache.isEmpty() || !QFileInfo(cache).isAbsolute())
        cache = QDir::homePath() + QStringLiteral("/.cache");
    const QString folder = cache + QStringLiteral("/skein-desktop-run");
    QDir().mkpath(cache);
    // An existing folder is fine here, because privacyProblem() judges it next whoever made it.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST) {
        const int error = errno;
        const QString why = QString::fromLocal8Bit(::strerror(error));
        *problem = HostError(
            QStringLiteral("cannot make %1: %2").arg(folder, why), QStringLiteral("host_instance_not_made"),
            {{QStringLiteral("folder"), folder}, {QStringLiteral("why"), why}, {QStringLiteral("errno"), error}});
        return {};
    }
    *problem = privacyProblem(folder);
    return *problem ? QString() : folder;
}

// Needs a folder that was accepted: with an empty text QDir means the current directory.
QString instanceSocketName(const QString &folder, const QString &identifier)
{
    // The folder is the user's own (0700), so nobody else can reach or squat the socket.
    return QDir(folder).filePath(identifier + QStringLiteral(".sock"));
}

} // namespace skein::platform
