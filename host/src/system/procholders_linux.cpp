/*
 * Finds the processes that keep a folder in use by comparing the link texts under /proc with its
 * path. folderHolders() first brings the path into the form the kernel writes, then holdersOf()
 * walks the processes, testing each link with liesInside().
 */
#include "procholders_linux.h"

#include "platform.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <unistd.h>

namespace skein::procholders {

namespace {

QByteArray readLink(const QByteArray &path)
{
    char target[4096];
    const ssize_t n = ::readlink(path.constData(), target, sizeof target);
    // readlink() cuts long targets silently, so a full buffer is dropped as possibly cut. A
    // failure gives an empty text, which lies inside no absolute folder.
    return n > 0 && size_t(n) < sizeof target ? QByteArray(target, int(n)) : QByteArray();
}

QString commandOf(const QByteArray &processDir)
{
    QFile comm(QFile::decodeName(processDir + "/comm"));
    return comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll()).trimmed() : QString();
}

} // namespace

bool liesInside(const QByteArray &target, const QByteArray &folder)
{
    // The general test below would look for a slash at position 1 and refuse "/home".
    if (folder == "/")
        return target.startsWith('/');
    // The next character must be a slash: "/mnt/a" contains "/mnt/a/x" but not "/mnt/ab".
    return target.startsWith(folder) && (target.size() == folder.size() || target.at(folder.size()) == '/');
}

QList<FolderHolder> holdersOf(const QString &folder, qint64 selfPid, const QString &procRoot, int timeLimitMs,
                              int entryLimit)
{
    const QDeadlineTimer deadline(timeLimitMs);
    const QByteArray wanted = QFile::encodeName(folder);
    QList<FolderHolder> holders;
    DIR *processes = ::opendir(QFile::encodeName(procRoot).constData());
    if (!processes)
        return holders;
    int entries = 0;
    while (const dirent *process = ::readdir(processes)) {
        // Processes and their open files count towards the same limit.
        if (deadline.hasExpired() || entries >= entryLimit)
            break;
        bool isPid = false;
        const qint64 pid = QByteArray(process->d_name).toLongLong(&isPid);
        if (!isPid || pid == selfPid)
            continue;
        const QByteArray dir = QFile::encodeName(procRoot) + '/' + process->d_name;
        ++entries;
        // The open files are listed only when the working folder does not already settle it.
        bool holds = liesInside(readLink(dir + "/cwd"), wanted);
        if (DIR *files = holds ? nullptr : ::opendir((dir + "/fd").constData())) {
            while (const dirent *file = ::readdir(files)) {
                if (file->d_name[0] == '.')
                    continue;
                // Leaves only the inner loop; the same test at the top of the outer loop then ends
                // the walk.
                if (++entries >= entryLimit || deadline.hasExpired())
                    break;
                if (liesInside(readLink(dir + "/fd/" + file->d_name), wanted)) {
                    holds = true;
                    break;
                }
            }
            ::closedir(files);
        }
        if (holds)
            holders.append(FolderHolder{pid, commandOf(dir)});
    }
    ::closedir(processes);
    return holders;
}

} // namespace skein::procholders

namespace skein::platform {

QList<FolderHolder> folderHolders(const QString &path)
{
    // The links name the real path: resolve the parent's links (never the folder itself, which
    // may be a mount that no longer answers).
    const QFileInfo info(QDir::cleanPath(QDir(path).absolutePath()));
    // Empty when the parent does not exist, and the cleaned path is used as it is. With /home/link
    // leading to /data, /home/link/m becomes /data/m.
    const QString parent = QFileInfo(info.path()).canonicalFilePath();
    const QString folder = parent.isEmpty() ? info.filePath() : QDir(parent).filePath(info.fileName());
    return procholders::holdersOf(folder, qint64(::getpid()), QStringLiteral("/proc"), 1000, 200000);
}

} // namespace skein::platform
