/*
 * Moves an unpacked release into the program folder so that a failure can be undone, and checks
 * beforehand that the folder is fit for it. installFiles first compares the new tree with what is
 * on disk and with the previous install's list, without changing the program folder, and then
 * carries out the steps through a journal. FolderHandles opens and keeps the folders under each
 * root, and Journal records each change after it succeeded, so that rolling back means walking the
 * record in reverse. Removing emptied folders comes after that and is not undone.
 * replaceWholeFolder is the simpler way, with two renames and no journal.
 */
#include "updaterfolder.h"

#include "hostlog.h"
#include "updaterfs_posix.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

// Putting unpacked files into the program folder. Every step acts on open folder handles, each folder
// reached name by name without following a link: the folders checked are the folders changed, even if a
// name in the program folder is swapped for a link meanwhile.

namespace skein::updater {

using namespace fs;

namespace {

// O_NOFOLLOW makes the open fail if the last name is a link, and O_DIRECTORY if it is not a
// folder. O_CLOEXEC keeps the handles from being inherited by a program started meanwhile.
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// "lib/qt/a.so" gives "lib/qt" and "a.so" gives "". The empty string stands for the root
// throughout, which is also how FolderHandles reads it.
QString parentOf(const QString &relative)
{
    const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : relative.left(slash);
}

// Without a slash lastIndexOf gives -1, so the cut starts at 0 and the whole name is returned.
QString nameOf(const QString &relative)
{
    return relative.mid(relative.lastIndexOf(QLatin1Char('/')) + 1);
}

// What stands at a name inside a folder: the name itself, never what a link leads to.
struct Entry {
    // When exists is true and the other two are false, a link or a special file such as a socket
    // stands there.
    bool exists = false;
    bool isDir = false;
    bool isFile = false;
};

// A negative dirFd gives an entry that does not exist, so the result of FolderHandles::open can be
// passed in without a check.
Entry entryAt(int dirFd, const QString &name)
{
    struct stat st {};
    Entry e;
    if (dirFd < 0 || ::fstatat(dirFd, encoded(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return e;
    e.exists = true;
    e.isDir = S_ISDIR(st.st_mode);
    e.isFile = S_ISREG(st.st_mode);
    return e;
}

// The reason goes into the readable text and, together with its key and values, into the "why"
// value, so each failure of this kind carries the same outer code.
HostError failed(const QString &why, const char *key = nullptr, const QVariantMap &values = {})
{
    return HostError(QStringLiteral("Cannot update: %1").arg(why), QStringLiteral("host_update_refused"),
                     {{QStringLiteral("why"), reasonValue(why, key, values)}});
}

// The system's reason for the last failed call, as values of a failure.
QVariantMap systemReason(const QString &path)
{
    // errno is copied before the other calls here can change it.
    const int error = errno;
    return {{QStringLiteral("path"), path}, {QStringLiteral("why"), lastError()}, {QStringLiteral("errno"), error}};
}

HostError folderMissing(const QString &folder)
{
    return HostError(QStringLiteral("Cannot update: the program folder %1 does not exist").arg(native(folder)),
                     QStringLiteral("host_update_folder_missing"), {{QStringLiteral("path"), native(folder)}});
}

// The open folders below one root, each opened once and kept open while the install runs.
class FolderHandles {
public:
    // Opens nothing yet; the root is opened on the first request for it or for a folder below it.
    explicit FolderHandles(QString root) : m_root(std::move(root)) {}
    ~FolderHandles()
    {
        for (const int fd : std::as_const(m_fds))
            ::close(fd);
    }
    FolderHandles(const FolderHandles &) = delete;
    FolderHandles &operator=(const FolderHandles &) = delete;

    // Joins text only and proves nothing about the disk. It serves messages and the writing of the
    // new list; the steps themselves use handles.
    QString path(const QString &relative) const
    {
        return relative.isEmpty() ? m_root : m_root + QLatin1Char('/') + relative;
    }

    // The folder \a relative ("" the root), or -1 when it is missing, a link, or not a folder.
    int open(const QString &relative)
    {
        // A folder opened once is answered from here, so later steps reach the same folder even if
        // its name has since been given to another one.
        if (const auto it = m_fds.constFind(relative); it != m_fds.constEnd())
            return *it;
        int fd = -1;
        if (relative.isEmpty()) {
            // Only the last name of this path is protected against being a link. For the program
            // folder the path is already canonical, so a link in the user's own path does not
            // cause a refusal.
            fd = ::open(encoded(m_root).constData(), folderFlags);
        } else {
            // Recursion opens each level from the one above: "a/b/c" needs the root, "a" and "a/b"
            // first. Opening "a/b/c" in one call would follow a link at "a" or "b", because
            // O_NOFOLLOW looks at the last name only.
            const int parent = open(parentOf(relative));
            if (parent < 0)
                return -1;
            fd = ::openat(parent, encoded(nameOf(relative)).constData(), folderFlags);
        }
        // Failures are not remembered. A folder that is missing during the checks can therefore be
        // opened once the install has created it.
        if (fd >= 0)
            m_fds.insert(relative, fd);
        return fd;
    }

    // For callers that cannot go on without the folder: it returns a usable handle or throws. The
    // handle stays owned by this object and must not be closed by the caller.
    int require(const QString &relative)
    {
        const int fd = open(relative);
        if (fd < 0)
            throw failed(QStringLiteral("the folder %1 cannot be opened: %2").arg(native(path(relative)), lastError()),
                         "host_update_folder_unopened", systemReason(native(path(relative))));
        return fd;
    }

private:
    QString m_root;
    QHash<QString, int> m_fds;
};

// The previous install's list, or nothing when there is none; lines that are not plain relative paths
// are ignored.
std::optional<QSet<QString>> readInstalledList(FolderHandles &program)
{
    const int fd =
        ::openat(program.require(QString()), encoded(installedListName).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    // Only a list that is not there counts as none. A list that is a link or cannot be read must
    // stop the install, because without it the protection of the user's own files would be off.
    if (fd < 0 && errno == ENOENT)
        return std::nullopt;
    QFile list;
    if (fd < 0 || !list.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        const QString why = fd < 0 ? lastError() : list.errorString();
        // QFile takes over the handle only when its open succeeds, so after a failure it has to be
        // closed here.
        if (fd >= 0)
            ::close(fd);
        throw failed(QStringLiteral("the list of installed files %1 cannot be read: %2")
                         .arg(native(program.path(installedListName)), why),
                     "host_update_list_unreadable",
                     {{QStringLiteral("path"), native(program.path(installedListName))}, {QStringLiteral("why"), why}});
    }
    QSet<QString> files;
    while (!list.atEnd()) {
        const QString line = QString::fromUtf8(list.readLine()).trimmed();
        // The list's own name is skipped so that it can never be taken for a dropped file and
        // moved away after the new list is written.
        if (line.isEmpty() || line.startsWith(QLatin1Char('/')) || line == installedListName)
            continue;
        // Refuses lines such as "lib//a", "./a" and "../a". A damaged list thus cannot make the
        // install remove something outside the program folder.
        const QStringList parts = line.split(QLatin1Char('/'));
        if (std::any_of(parts.begin(), parts.end(), [](const QString &p) {
                return p.isEmpty() || p == QLatin1String(".") || p == QLatin1String("..");
            }))
            continue;
        files.insert(line);
    }
    return files;
}

// One undoable step of an install.
struct Step {
    // The kind decides the undoing: a created folder is removed, a placed file is deleted or
    // overwritten by its old copy, and a file moved aside is moved back.
    enum Kind { CreatedFolder, Placed, MovedAside } kind;
    QString target; // relative to the program folder
    QString aside;  // the name under which the old one waits in the aside folder; empty when there was none
};

// Carries out the changes of one install and remembers them. A step is recorded only after its
// system call succeeded, so rollBack undoes what happened and nothing else. The three folder sets
// are held by reference and must outlive the journal.
class Journal {
public:
    Journal(FolderHandles &program, FolderHandles &tree, FolderHandles &aside)
        : m_program(program), m_tree(tree), m_aside(aside)
    {}

    // mkdirat fails if the name is taken, so a recorded folder is one this install made and
    // rollBack may remove. The parent must exist already, hence parents before children.
    void createFolder(const QString &relative)
    {
        const int parent = m_program.require(parentOf(relative));
        if (::mkdirat(parent, encoded(nameOf(relative)).constData(), 0755) != 0)
            throw failed(QStringLiteral("the folder %1 could not be created: %2")
                             .arg(native(m_program.path(relative)), lastError()),
                         "host_update_folder_not_made", systemReason(native(m_program.path(relative))));
        m_steps.append({Step::CreatedFolder, relative, {}});
        touched(parentOf(relative));
    }

    // Puts the unpacked \a source at \a relative; an old file there waits aside. A hard link keeps the
    // old name in place until the new file replaces it in one rename; where links are impossible it
    // moves first.
    void place(const QString &source, const QString &relative)
    {
        const int from = m_tree.require(parentOf(source));
        const int parent = m_program.require(parentOf(relative));
        const QByteArray name = encoded(nameOf(relative));
        QString aside;
        // Without an old file the aside name stays empty, which tells rollBack to delete the new
        // file.
        if (entryAt(parent, nameOf(relative)).exists) {
            aside = nextAside();
            const QByteArray asideName = encoded(aside);
            // link and rename work only within one file system, so the aside folder has to be on
            // the same one as the program folder.
            if (::linkat(parent, name.constData(), asideFd(), asideName.constData(), 0) != 0) {
                if (::renameat(parent, name.constData(), asideFd(), asideName.constData()) != 0)
                    throw failed(QStringLiteral("%1 could not be replaced: %2")
                                     .arg(native(m_program.path(relative)), lastError()),
                                 "host_update_not_replaced", systemReason(native(m_program.path(relative))));
                // Recorded at once, before the new file is placed: should the next rename fail,
                // the old file must still be brought back.
                m_steps.append({Step::MovedAside, relative, aside});
                // Two steps now describe this file, for example MovedAside with "3" and Placed
                // with no aside name. Undone newest first, the new file is deleted and then "3"
                // moves back. Left filled, the name would be used by both steps and the second
                // would find it gone.
                aside.clear();
            }
        }
        // The rename swaps the name in one go, so with a linked old copy the name is at no moment
        // missing. A process that has the old file open keeps reading the old content.
        if (::renameat(from, encoded(nameOf(source)).constData(), parent, name.constData()) != 0)
            throw failed(
                QStringLiteral("%1 could not be put in place: %2").arg(native(m_program.path(relative)), lastError()),
                "host_update_not_placed", systemReason(native(m_program.path(relative))));
        m_steps.append({Step::Placed, relative, aside});
        touched(parentOf(relative));
    }

    // Takes a file out of the program folder without a successor, either because the new version
    // dropped it or because a folder takes its name. It stays in the aside folder, so it can be
    // brought back.
    void moveAside(const QString &relative)
    {
        const int parent = m_program.require(parentOf(relative));
        const QString aside = nextAside();
        if (::renameat(parent, encoded(nameOf(relative)).constData(), asideFd(), encoded(aside).constData()) != 0)
            throw failed(
                QStringLiteral("%1 could not be removed: %2").arg(native(m_program.path(relative)), lastError()),
                "host_update_not_removed", systemReason(native(m_program.path(relative))));
        m_steps.append({Step::MovedAside, relative, aside});
        touched(parentOf(relative));
    }

    // Undoes every step, newest first. False when something could not be put back.
    bool rollBack()
    {
        // One failure does not end the loop; the remaining steps are still undone, so that as much
        // as possible of the old version is back.
        bool ok = true;
        for (qsizetype i = m_steps.size() - 1; i >= 0; --i) {
            const Step &s = m_steps[i];
            // open is used and not require, because a throw here would leave the older steps in
            // place.
            const int parent = m_program.open(parentOf(s.target));
            const QByteArray name = encoded(nameOf(s.target));
            bool done = parent >= 0;
            if (done) {
                switch (s.kind) {
                case Step::CreatedFolder:
                    // Only an empty folder can be removed this way. Going newest first means the
                    // files placed in it are already gone.
                    done = ::unlinkat(parent, name.constData(), AT_REMOVEDIR) == 0;
                    break;
                case Step::Placed:
                    // With an aside name, the old copy is renamed over the new file, which
                    // restores it and removes the new one in the same call.
                    done = s.aside.isEmpty()
                               ? ::unlinkat(parent, name.constData(), 0) == 0
                               : ::renameat(asideFd(), encoded(s.aside).constData(), parent, name.constData()) == 0;
                    break;
                case Step::MovedAside:
                    done = ::renameat(asideFd(), encoded(s.aside).constData(), parent, name.constData()) == 0;
                    break;
                }
            }
            if (!done) {
                qCCritical(lcHost) << "update: could not restore" << m_program.path(s.target) << ":" << lastError();
                ok = false;
            }
        }
        // Makes a second call harmless: it would find no steps left to undo.
        m_steps.clear();
        syncTouched();
        return ok;
    }

    // Flushes the folders whose names changed, since syncing a file does not save its directory
    // entry. A failure is only logged: the files are in place by then, and undoing them would gain
    // nothing.
    void syncTouched() const
    {
        for (const QString &relative : m_touched) {
            const int fd = m_program.open(relative);
            if (fd < 0 || ::fsync(fd) != 0)
                qCWarning(lcHost) << "update: could not flush the folder" << m_program.path(relative);
        }
    }

    // A set, so a folder that received a hundred files is flushed once.
    void touched(const QString &relativeFolder) { m_touched.insert(relativeFolder); }

private:
    // installFiles opens the aside root before its first step, so this answers from the kept
    // handles and does not throw during a rollback.
    int asideFd() const { return m_aside.require(QString()); }
    // Counts "0", "1", "2" and so on, so old files with the same name from different folders do
    // not collide in the flat aside folder.
    QString nextAside() { return QString::number(m_asideCount++); }

    FolderHandles &m_program;
    FolderHandles &m_tree;
    FolderHandles &m_aside;
    int m_asideCount = 0;
    QList<Step> m_steps;
    QSet<QString> m_touched;
};

// Resolves the links in the path once, at the start. A program folder reached through a link is
// accepted, and what follows works on the real one.
QString canonicalFolder(const QString &folder)
{
    const QFileInfo info(folder);
    if (!info.isDir())
        throw folderMissing(folder);
    return info.canonicalFilePath();
}

// The first folder, \a dirFd itself or one below it, that others than its owner may write to; empty
// when there is none. Links are not followed: what they lead to is not in the folder.
QString firstWritableByOthers(int dirFd, const QString &path)
{
    // Searches depth first and tests a folder before its contents, so the path returned is the
    // outermost one on that branch.
    struct stat st {};
    if (::fstat(dirFd, &st) != 0)
        return {};
    // Mode 0775 is a hit through the group bit and 0777 through both; 0755 is not. Only folders
    // are tested, since write permission on a folder is what allows files in it to be replaced.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return path;
    // closedir closes the handle given to fdopendir, but dirFd belongs to the caller and is still
    // needed to open the children. So the listing gets a duplicate.
    const int listFd = ::dup(dirFd);
    DIR *dir = listFd < 0 ? nullptr : ::fdopendir(listFd);
    if (!dir) {
        if (listFd >= 0)
            ::close(listFd);
        return {};
    }
    QString found;
    while (found.isEmpty()) {
        const dirent *entry = ::readdir(dir);
        if (!entry)
            break;
        // Some file systems do not report the type and give DT_UNKNOWN. Such entries go on to the
        // open below, which then decides whether they are folders.
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
            (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN))
            continue;
        // A link or a plain file of unknown type fails to open with these flags and is passed
        // over.
        const int child = ::openat(dirFd, name, folderFlags);
        if (child < 0)
            continue;
        // The path is carried along for the message only; the descent itself goes from handle to
        // handle. One handle per level is open at a time, plus the listing's own.
        found = firstWritableByOthers(child, path + QLatin1Char('/') + QFile::decodeName(name));
        ::close(child);
    }
    ::closedir(dir);
    return found;
}

} // namespace

HostError notWritable(const QString &folder)
{
    return HostError(QStringLiteral("Cannot update: the program folder %1 is not writable. "
                                    "A system package is updated by its package manager.")
                         .arg(native(folder)),
                     QStringLiteral("host_update_folder_read_only"), {{QStringLiteral("path"), native(folder)}});
}

// The tests run from the most specific reason to the most general, so the user is told the real
// cause. A read-only file system, for example, would also fail the last test, but with advice that
// does not help.
void checkFolderUpdatable(const QString &folderPath, bool mustOwn)
{
    const QString folder = canonicalFolder(folderPath);
    struct stat st {};
    if (::stat(encoded(folder).constData(), &st) != 0)
        throw folderMissing(folder);
    // Compares with the effective user, the one whose rights the file changes will use.
    if (mustOwn && st.st_uid != ::geteuid())
        throw HostError(QStringLiteral("Cannot update: the program folder %1 belongs to another user. "
                                       "Update it as that user or with the installer that put it there.")
                            .arg(native(folder)),
                        QStringLiteral("host_update_folder_foreign"), {{QStringLiteral("path"), native(folder)}});
    struct statvfs fs {};
    // If the file system cannot be queried this is no refusal; the access test below still
    // decides.
    if (::statvfs(encoded(folder).constData(), &fs) == 0 && (fs.f_flag & ST_RDONLY))
        throw HostError(
            QStringLiteral("Cannot update: the program folder %1 is on a read-only file system.").arg(native(folder)),
            QStringLiteral("host_update_read_only_system"), {{QStringLiteral("path"), native(folder)}});
    if (::access(encoded(folder).constData(), W_OK) != 0)
        throw notWritable(folder);
}

// Opens the folder once and walks everything below that handle. This can take a while in a large
// tree, as each subfolder is listed.
void checkOnlyOwnerWrites(const QString &folderPath)
{
    const QString folder = canonicalFolder(folderPath);
    const int fd = ::open(encoded(folder).constData(), folderFlags);
    if (fd < 0)
        throw failed(QStringLiteral("the program folder %1 cannot be opened: %2").arg(native(folder), lastError()),
                     "host_update_folder_unopened", systemReason(native(folder)));
    const QString open = firstWritableByOthers(fd, folder);
    ::close(fd);
    if (!open.isEmpty())
        throw HostError(QStringLiteral("Cannot update: other users may write to the folder %1, so the program's "
                                       "files could be changed under it. Remove their write permission (chmod go-w) "
                                       "and try again.")
                            .arg(native(open)),
                        QStringLiteral("host_update_folder_shared"), {{QStringLiteral("path"), native(open)}});
}

// Works in phases: open the roots, check for conflicts, write the new list into the unpacked tree,
// carry out the steps, then tidy up. A throw from the first three leaves the program folder
// unchanged. The unpacked tree is used up, because its files are moved and not copied, so another
// attempt needs a fresh one.
void installFiles(const UnpackedTree &tree, const QString &folderPath, const QString &asideDir, const StepHook &hook)
{
    FolderHandles program(canonicalFolder(folderPath));
    FolderHandles unpacked(tree.root);
    FolderHandles aside(asideDir);
    // Opening all three roots now makes a bad folder fail before any change, and gives the
    // rollback handles that are already open.
    program.require(QString());
    unpacked.require(QString());
    aside.require(QString());
    // No list and an empty list differ. Without one, existing files at the package's paths are
    // replaced; with an empty one, each of them counts as the user's and stops the install.
    const std::optional<QSet<QString>> previous = readInstalledList(program);
    const QSet<QString> newFiles(tree.files.begin(), tree.files.end());
    const QSet<QString> newFolders(tree.folders.begin(), tree.folders.end());
    Journal journal(program, unpacked, aside);

    // Everything is checked before anything changes, on the handles the steps then use.
    QSet<QString> missing;   // package folders not there yet (parents come before their children)
    QStringList folderSwaps; // our old files standing where the package now has a folder
    for (const QString &relative : tree.folders) {
        const QString parent = parentOf(relative);
        // Inside a folder that does not exist there is nothing to look up, and require would throw
        // for it. So the state passes down: with "lib" missing, "lib/qt" is missing too.
        if (missing.contains(parent)) {
            missing.insert(relative);
            continue;
        }
        const Entry e = entryAt(program.require(parent), nameOf(relative));
        if (!e.exists) {
            missing.insert(relative);
            continue;
        }
        if (e.isDir) {
            // The handle is wanted as much as the test: a folder that cannot be opened is found
            // out now, and the later steps reuse this handle.
            program.require(relative);
            continue;
        }
        // For example, the old version had a file "plugins" and the new one has a folder "plugins"
        // with files in it. The file is ours by the list, so it may step aside, and the folder is
        // then created like any missing one.
        if (e.isFile && previous && previous->contains(relative)) {
            folderSwaps.append(relative);
            missing.insert(relative);
            continue;
        }
        // Reached by links, even ones that lead to a folder, by special files, by files the list
        // does not name, and by any file when there is no list.
        throw failed(QStringLiteral("%1 is in the way of the new version's folder of that name")
                         .arg(native(program.path(relative))),
                     "host_update_in_way_of_folder", {{QStringLiteral("path"), native(program.path(relative))}});
    }
    for (const QString &relative : tree.files) {
        const QString parent = parentOf(relative);
        // The parent will be created by the install, so nothing can stand in the way there.
        if (missing.contains(parent))
            continue;
        const Entry e = entryAt(program.require(parent), nameOf(relative));
        // A folder is never replaced by a file, list or no list, since it may hold things that are
        // not the program's.
        if (e.isDir)
            throw failed(QStringLiteral("the folder %1 is in the way of the new version's file")
                             .arg(native(program.path(relative))),
                         "host_update_in_way_of_file", {{QStringLiteral("path"), native(program.path(relative))}});
        // With a list, what it does not name is the user's: the update would take it away.
        if (e.exists && previous && !previous->contains(relative))
            throw failed(QStringLiteral("%1 is not one of the program's files, and the new version has a file of "
                                        "that name. Move it elsewhere and try again.")
                             .arg(native(program.path(relative))),
                         "host_update_users_file", {{QStringLiteral("path"), native(program.path(relative))}});
    }
    QStringList dropped;
    // Without a previous list nothing is dropped, so files left by an older version stay.
    for (const QString &relative : previous.value_or(QSet<QString>())) {
        // A name that is now a folder is left out here because the folder steps already move the
        // old file aside. Moving it a second time would take away the new folder.
        if (newFiles.contains(relative) || newFolders.contains(relative))
            continue;
        // Only a regular file, reached through real folders: whatever else stands there is not ours.
        if (entryAt(program.open(parentOf(relative)), nameOf(relative)).isFile)
            dropped.append(relative);
    }
    // A set has no fixed order; sorting makes the steps, and so the calls of the hook, the same on
    // each run.
    std::sort(dropped.begin(), dropped.end());

    // The new list goes in with the package's files.
    {
        // Written into the unpacked tree so that it can be placed by a rename like the other
        // files. Nothing in the program folder has changed yet, so a failure here needs no
        // rollback.
        QFile list(unpacked.path(installedListName));
        if (!list.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            throw failed(QStringLiteral("the list of installed files could not be written: %1").arg(list.errorString()),
                         "host_update_list_not_written", {{QStringLiteral("why"), list.errorString()}});
        // The list does not name itself. A package with "lib/b" and "bin/a" gives the two lines
        // "bin/a" and "lib/b".
        QStringList sorted = tree.files;
        std::sort(sorted.begin(), sorted.end());
        const QByteArray text = sorted.join(QLatin1Char('\n')).toUtf8() + '\n';
        if (list.write(text) != text.size() || !list.flush() || ::fsync(list.handle()) != 0)
            throw failed(QStringLiteral("the list of installed files could not be written: %1").arg(list.errorString()),
                         "host_update_list_not_written", {{QStringLiteral("why"), list.errorString()}});
        ::fchmod(list.handle(), 0644);
    }

    // The order matters: folders before the files in them, and the list at the very end. Each step
    // is preceded by the hook, whose exception is handled like a failed step.
    try {
        for (const QString &relative : tree.folders) {
            if (folderSwaps.contains(relative)) {
                if (hook)
                    hook(relative);
                // The old file has to leave its name before the folder can be created. folderSwaps
                // entries are also in missing, so the creation follows right below.
                journal.moveAside(relative);
            }
            if (missing.contains(relative))
                journal.createFolder(relative);
        }
        for (const QString &relative : tree.files) {
            if (hook)
                hook(relative);
            // Source and target have the same relative path, one under the unpacked root and one
            // under the program folder.
            journal.place(relative, relative);
        }
        for (const QString &relative : dropped) {
            if (hook)
                hook(relative);
            journal.moveAside(relative);
        }
        if (hook)
            hook(installedListName);
        // Last, so that an install broken off earlier still has the old list in place next to the
        // files.
        journal.place(installedListName, installedListName);
    } catch (const HostError &e) {
        // After a complete rollback the original error goes on unchanged. Otherwise
        // RestoreIncomplete replaces it, which tells the caller to keep the aside folder, as it
        // holds the only copies of some old files.
        if (!journal.rollBack())
            throw RestoreIncomplete(
                QStringLiteral("%1. The previous version could not be fully restored; its files are kept in %2")
                    .arg(e.text(), native(asideDir)));
        throw;
    } catch (...) {
        // Covers what is not a HostError, such as another exception from the hook or a lack of
        // memory. The program folder must be restored then too.
        if (!journal.rollBack())
            throw RestoreIncomplete(
                QStringLiteral("Cannot update. The previous version could not be fully restored; its files are "
                               "kept in %1")
                    .arg(native(asideDir)));
        throw;
    }
    // Only now are the folder entries flushed, once per folder and not after each file.
    journal.syncTouched();

    // Folders that held only dropped files go too; a folder with anything else in it stays.
    QSet<QString> emptied;
    // The install already counts as done, so failures here are ignored and nothing is recorded for
    // undoing.
    for (const QString &relative : dropped) {
        // Climbs from the dropped file's folder towards the root: for "lib/old/x.so" it tries
        // "lib/old" and then "lib". The root itself is the empty string, which ends the loop.
        for (QString parent = parentOf(relative); !parent.isEmpty(); parent = parentOf(parent)) {
            const int grandParent = program.open(parentOf(parent));
            // Removing a folder that is not empty fails, and that failure is the test for other
            // contents. A folder of the new version is kept even if it is empty.
            if (newFolders.contains(parent) || grandParent < 0 ||
                ::unlinkat(grandParent, encoded(nameOf(parent)).constData(), AT_REMOVEDIR) != 0)
                break;
            // The folder that lost an entry is the one to flush. It is held in a set because
            // several removals can share it.
            emptied.insert(parentOf(parent));
        }
    }
    for (const QString &relative : emptied) {
        const int fd = program.open(relative);
        if (fd >= 0)
            ::fsync(fd);
    }
}

// Suits a folder that holds nothing of the user's, because all of it is exchanged. The unpacked
// root, the program folder and asideDir must be on one file system for the renames to work, and
// asideDir must not yet hold a filled "previous".
void replaceWholeFolder(const UnpackedTree &tree, const QString &folderPath, const QString &asideDir)
{
    const QString target = canonicalFolder(folderPath);
    const QString parent = QFileInfo(target).path();
    const QString aside = asideDir + QStringLiteral("/previous");
    struct stat st {};
    // The new root takes over the permission bits of the old folder, for example 0755 where
    // staging had 0700. It happens before the swap, so the program folder never appears with the
    // staging permissions.
    if (::stat(encoded(target).constData(), &st) == 0)
        ::chmod(encoded(tree.root).constData(), st.st_mode & 0777);
    // Between this rename and the next the program folder does not exist under its name. If this
    // one fails, nothing has moved yet.
    if (::rename(encoded(target).constData(), encoded(aside).constData()) != 0)
        throw notWritable(target);
    if (::rename(encoded(tree.root).constData(), encoded(target).constData()) != 0) {
        // Puts the old folder back under its name. Only if that fails as well is the program left
        // without its folder, and the exception then names where the old one is.
        if (::rename(encoded(aside).constData(), encoded(target).constData()) != 0)
            throw RestoreIncomplete(QStringLiteral("Cannot update: the new version could not be moved into %1, and "
                                                   "the previous one is kept in %2")
                                        .arg(native(target), native(aside)));
        throw HostError(QStringLiteral("Cannot update: the new version could not be moved into %1; "
                                       "the installed version was kept")
                            .arg(native(target)),
                        QStringLiteral("host_update_not_moved"), {{QStringLiteral("path"), native(target)}});
    }
    // Both folders changed: the parent has the new entry and asideDir received the old folder. The
    // results are not checked, since the swap itself is complete.
    syncPath(parent, true);
    syncPath(asideDir, true);
}

} // namespace skein::updater
