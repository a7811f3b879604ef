/*
 * Unpacks an update's .tar.gz into a staging folder and swaps the result into the installed
 * program by renames. extractTarGz reads the archive through libarchive, refuses entries that lead
 * outside the destination and returns what it made as an UnpackedTree. installFiles checks that
 * tree against the program folder, then makes its changes through a Journal that can undo them.
 * The list of files one install writes tells the next which old files it may remove.
 * replaceWholeFolder exchanges the entire folder instead. Staging and program folder must share a
 * file system, because rename cannot cross one.
 */
#include "updaterfolder.h"

#include "hostlog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <archive.h>
#include <archive_entry.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <type_traits>

namespace skein::updater {

namespace {

HostError badPackage(const QString &why)
{
    return HostError(QStringLiteral("The update package cannot be installed: %1").arg(why));
}

// libarchive is loaded when a package is unpacked, not at every start: with the libraries it brings
// (nettle, libxml2, acl, the compressors) it costs every run about half a MiB and their relocations.
// The header gives the types; the calls go through these pointers.
struct ArchiveApi {
    // decltype takes each signature from archive.h, so a call with the wrong arguments still fails
    // to compile although nothing is linked.
    decltype(&::archive_read_new) read_new;
    decltype(&::archive_read_free) read_free;
    decltype(&::archive_read_support_filter_gzip) support_filter_gzip;
    decltype(&::archive_read_support_format_tar) support_format_tar;
    decltype(&::archive_read_open_filename) open_filename;
    decltype(&::archive_read_next_header) next_header;
    decltype(&::archive_read_data_block) data_block;
    decltype(&::archive_error_string) error_string;
    decltype(&::archive_entry_pathname_utf8) entry_pathname_utf8;
    decltype(&::archive_entry_pathname) entry_pathname;
    decltype(&::archive_entry_filetype) entry_filetype;
    decltype(&::archive_entry_hardlink) entry_hardlink;
    decltype(&::archive_entry_perm) entry_perm;
};

const ArchiveApi &archiveApi()
{
    // A failed load throws, and the next install tries again.
    static const ArchiveApi api = [] {
        // RTLD_NOW makes unresolved symbols fail here and not in the middle of an unpacking. The
        // handle is not closed after a successful load, because the pointers stay in use until the
        // program ends.
        void *library = ::dlopen(SKEIN_LIBARCHIVE_NAME, RTLD_NOW | RTLD_LOCAL);
        if (!library)
            throw HostError(QStringLiteral("Cannot update: %1 could not be loaded (%2)")
                                .arg(QStringLiteral(SKEIN_LIBARCHIVE_NAME), QString::fromLocal8Bit(::dlerror())));
        // The cast takes its type from the pointer passed in. A missing symbol throws, so whoever
        // gets the finished table can call through it without checking for null.
        const auto resolve = [library](auto &pointer, const char *name) {
            pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(::dlsym(library, name));
            if (!pointer)
                throw HostError(QStringLiteral("Cannot update: %1 has no %2")
                                    .arg(QStringLiteral(SKEIN_LIBARCHIVE_NAME), QString::fromLatin1(name)));
        };
        ArchiveApi a;
        resolve(a.read_new, "archive_read_new");
        resolve(a.read_free, "archive_read_free");
        resolve(a.support_filter_gzip, "archive_read_support_filter_gzip");
        resolve(a.support_format_tar, "archive_read_support_format_tar");
        resolve(a.open_filename, "archive_read_open_filename");
        resolve(a.next_header, "archive_read_next_header");
        resolve(a.data_block, "archive_read_data_block");
        resolve(a.error_string, "archive_error_string");
        resolve(a.entry_pathname_utf8, "archive_entry_pathname_utf8");
        resolve(a.entry_pathname, "archive_entry_pathname");
        resolve(a.entry_filetype, "archive_entry_filetype");
        resolve(a.entry_hardlink, "archive_entry_hardlink");
        resolve(a.entry_perm, "archive_entry_perm");
        return a;
    }();
    return api;
}

using ArchivePtr = std::unique_ptr<archive, decltype(&::archive_read_free)>;

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

QString lastError()
{
    // Reads errno, so it has to run before any other call that could change it.
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Flushes a file or folder to the disk, so that a power cut cannot leave it empty or half-renamed.
bool syncPath(const QString &path, bool folder)
{
    // O_DIRECTORY makes the open fail when a supposed folder is something else, and O_CLOEXEC
    // keeps the descriptor out of programs started meanwhile.
    const int fd = ::open(encoded(path).constData(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// The entry's path as components below the destination, or a refusal.
QStringList safeComponents(const QString &path)
{
    if (path.isEmpty())
        throw badPackage(QStringLiteral("it holds an entry without a name"));
    // Backslash and drive forms such as "C:/x" are refused here too, although Linux and macOS
    // would take them as plain names.
    if (path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\')) ||
        (path.size() > 1 && path[1] == QLatin1Char(':')))
        throw badPackage(QStringLiteral("the entry \"%1\" has an absolute path").arg(path));
    QStringList components;
    // Empty and "." steps are dropped: "./bin//app" becomes "bin", "app", and "./" becomes an
    // empty list, which extractTarGz handles itself.
    for (const QString &c : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (c == QLatin1String("."))
            continue;
        if (c == QLatin1String("..") || c.contains(QLatin1Char('\\')))
            throw badPackage(QStringLiteral("the entry \"%1\" leads outside the program folder").arg(path));
        components.append(c);
    }
    return components;
}

// Writes the data of the entry whose header was read last, so it must run before the next
// next_header call. A failure leaves a partial file behind; the thrown error ends the whole
// unpacking.
void writeEntry(archive *a, const QString &target, mode_t mode, const QString &name)
{
    QFile out(target);
    // NewOnly refuses a name that already exists, so an entry cannot overwrite an earlier one even
    // where the file system treats two spellings as the same name.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw badPackage(QStringLiteral("\"%1\" could not be written: %2").arg(name, out.errorString()));
    const void *block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int rc;
    // Each block lies in a buffer libarchive owns and may reuse, so it is written out before the
    // next call.
    while ((rc = archiveApi().data_block(a, &block, &size, &offset)) == ARCHIVE_OK) {
        // Sparse entries report holes through the offset.
        if (out.pos() != offset && !out.seek(offset))
            throw badPackage(QStringLiteral("\"%1\" could not be written: %2").arg(name, out.errorString()));
        if (out.write(static_cast<const char *>(block), qint64(size)) != qint64(size))
            throw badPackage(QStringLiteral("\"%1\" could not be written: %2").arg(name, out.errorString()));
    }
    // The loop also stops on a warning or an error. Only ARCHIVE_EOF means the entry's data is
    // complete.
    if (rc != ARCHIVE_EOF)
        throw badPackage(QString::fromUtf8(archiveApi().error_string(a)));
    // flush hands Qt's buffer to the system and fsync then brings it to the disk; the other way
    // round, the buffered rest would be missed.
    if (!out.flush() || ::fsync(out.handle()) != 0)
        throw badPackage(QStringLiteral("\"%1\" could not be written: %2").arg(name, out.errorString()));
    // Keep only the executable bit from the package: no set-id bits, no write for others.
    const bool executable = mode & 0111;
    // fchmod ignores the umask, so the result is exact: 0640 becomes 0644, and 04750 becomes 0755.
    if (::fchmod(out.handle(), executable ? 0755 : 0644) != 0)
        throw badPackage(QStringLiteral("\"%1\" could not be written: %2").arg(name, lastError()));
    out.close();
}

// What stands at a path, without following a link there: a link to a folder has isLink set and
// isDir clear. When lstat fails for whatever reason all four stay false, which callers read as
// nothing being there.
struct Lstat {
    bool exists = false;
    bool isDir = false;
    bool isFile = false;
    bool isLink = false;
};

Lstat lstatOf(const QString &path)
{
    struct stat st {};
    Lstat r;
    if (::lstat(encoded(path).constData(), &st) != 0)
        return r;
    r.exists = true;
    r.isDir = S_ISDIR(st.st_mode);
    r.isFile = S_ISREG(st.st_mode);
    r.isLink = S_ISLNK(st.st_mode);
    return r;
}

// True when every folder on the way from \a folder to \a relative is a real folder, not a link out.
bool realFoldersOnTheWay(const QString &folder, const QString &relative)
{
    const QStringList parts = relative.split(QLatin1Char('/'));
    QString at = folder;
    // The last part is left out, since it is the file itself: for "a/b/c" the loop checks "a" and
    // "a/b".
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        at += QLatin1Char('/') + parts[i];
        const Lstat s = lstatOf(at);
        if (!s.isDir || s.isLink)
            return false;
    }
    return true;
}

// The previous install's list; lines that are not plain relative paths are ignored.
QSet<QString> readInstalledList(const QString &folder)
{
    QSet<QString> files;
    QFile list(folder + QLatin1Char('/') + installedListName);
    // Without a list the set is empty, and installFiles then treats no existing file as one it may
    // drop or swap for a folder.
    if (!list.open(QIODevice::ReadOnly))
        return files;
    while (!list.atEnd()) {
        const QString line = QString::fromUtf8(list.readLine()).trimmed();
        // The list's own name is skipped because installFiles replaces that file in a step of its
        // own.
        if (line.isEmpty() || line.startsWith(QLatin1Char('/')) || line == installedListName)
            continue;
        const QStringList parts = line.split(QLatin1Char('/'));
        // An empty, "." or ".." step could make a line name something outside the folder, or one
        // file under two spellings.
        if (std::any_of(parts.begin(), parts.end(), [](const QString &p) {
                return p.isEmpty() || p == QLatin1String(".") || p == QLatin1String("..");
            }))
            continue;
        files.insert(line);
    }
    return files;
}

QString parentOf(const QString &relative)
{
    // "lib/x.so" gives "lib"; "app" gives an empty string, which stands for the program folder
    // itself.
    const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : relative.left(slash);
}

// One undoable step of an install.
struct Step {
    // The kind selects the undo: a created folder is removed, a placed file is deleted or
    // overwritten by its old one, and a file moved aside is renamed back.
    enum Kind { CreatedFolder, Placed, MovedAside } kind;
    QString target; // absolute path in the program folder
    QString aside;  // where the old one waits; empty when there was none
};

// Changes the program folder and remembers how to undo it. A step is recorded only after its
// system call succeeded, so rollBack never tries to undo something that did not happen. Relative
// paths are taken from the program folder, and the aside folder must exist and be on the same file
// system.
class Journal {
public:
    Journal(QString folder, QString asideDir) : m_folder(std::move(folder)), m_asideDir(std::move(asideDir)) {}

    QString path(const QString &relative) const { return m_folder + QLatin1Char('/') + relative; }

    void createFolder(const QString &relative)
    {
        const QString target = path(relative);
        // mkdir makes one level and fails on an existing name, so parents come first and the
        // caller checks that the name is free.
        if (::mkdir(encoded(target).constData(), 0755) != 0)
            throw failed(QStringLiteral("the folder %1 could not be created: %2").arg(native(target), lastError()));
        m_steps.append({Step::CreatedFolder, target, {}});
        touched(parentOf(relative));
    }

    // Puts \a source at \a relative; an old file there waits aside. A hard link keeps the old name in
    // place until the new file replaces it in one rename; where links are impossible it moves first.
    void place(const QString &source, const QString &relative)
    {
        const QString target = path(relative);
        QString aside;
        if (lstatOf(target).exists) {
            aside = nextAside();
            // After a successful link the old file has two names, and the rename below replaces
            // only the one in the program folder.
            if (::link(encoded(target).constData(), encoded(aside).constData()) != 0) {
                if (::rename(encoded(target).constData(), encoded(aside).constData()) != 0)
                    throw failed(QStringLiteral("%1 could not be replaced: %2").arg(native(target), lastError()));
                // Recorded before the new file goes in, so that the old one comes back even if the
                // next rename fails.
                m_steps.append({Step::MovedAside, target, aside});
                // With the aside cleared, undoing takes two steps: Placed deletes the new file,
                // then MovedAside renames the old one back.
                aside.clear();
            }
        }
        if (::rename(encoded(source).constData(), encoded(target).constData()) != 0)
            throw failed(QStringLiteral("%1 could not be put in place: %2").arg(native(target), lastError()));
        m_steps.append({Step::Placed, target, aside});
        touched(parentOf(relative));
    }

    void moveAside(const QString &relative)
    {
        const QString target = path(relative);
        const QString aside = nextAside();
        if (::rename(encoded(target).constData(), encoded(aside).constData()) != 0)
            throw failed(QStringLiteral("%1 could not be removed: %2").arg(native(target), lastError()));
        m_steps.append({Step::MovedAside, target, aside});
        touched(parentOf(relative));
    }

    // Undoes every step, newest first. False when something could not be put back.
    bool rollBack()
    {
        bool ok = true;
        // The order matters: rmdir works only on an empty folder, so files placed in a created
        // folder must be gone before the folder's own step is undone.
        for (qsizetype i = m_steps.size() - 1; i >= 0; --i) {
            const Step &s = m_steps[i];
            const QByteArray target = encoded(s.target);
            bool done = true;
            switch (s.kind) {
            case Step::CreatedFolder:
                done = ::rmdir(target.constData()) == 0;
                break;
            case Step::Placed:
                done = s.aside.isEmpty() ? ::unlink(target.constData()) == 0
                                         : ::rename(encoded(s.aside).constData(), target.constData()) == 0;
                break;
            case Step::MovedAside:
                done = ::rename(encoded(s.aside).constData(), target.constData()) == 0;
                break;
            }
            // A failed step does not stop the loop, so that as much as possible of the old version
            // returns.
            if (!done) {
                qCCritical(lcHost) << "update: could not restore" << s.target << ":" << lastError();
                ok = false;
            }
        }
        // With the steps gone a second call undoes nothing. The touched folders are kept, because
        // the undoing changed them as well and they are flushed next.
        m_steps.clear();
        syncTouched();
        return ok;
    }

    void syncTouched() const
    {
        // Being a set, it flushes a folder once however many of its files changed. A failed flush
        // is only logged, since the files are already in place.
        for (const QString &relative : m_touched) {
            const QString dir = relative.isEmpty() ? m_folder : path(relative);
            if (!syncPath(dir, true))
                qCWarning(lcHost) << "update: could not flush the folder" << dir;
        }
    }

    void touched(const QString &relativeFolder) { m_touched.insert(relativeFolder); }

private:
    HostError failed(const QString &why) const { return HostError(QStringLiteral("Cannot update: %1").arg(why)); }

    // Plain numbers keep the aside folder flat: "a/x" and "b/x" wait there as "0" and "1" without
    // clashing.
    QString nextAside() { return m_asideDir + QStringLiteral("/%1").arg(m_asideCount++); }

    QString m_folder;
    QString m_asideDir;
    int m_asideCount = 0;
    // In the order the steps were made, which rollBack walks backwards.
    QList<Step> m_steps;
    // Folders whose entries changed, relative to the program folder; an empty string is the
    // program folder itself.
    QSet<QString> m_touched;
};

QString canonicalFolder(const QString &folder)
{
    const QFileInfo info(folder);
    if (!info.isDir())
        throw HostError(QStringLiteral("Cannot update: the program folder %1 does not exist").arg(native(folder)));
    // The path with its links resolved, so that later renames act on the real folder and not on a
    // link to it.
    return info.canonicalFilePath();
}

} // namespace

QString notWritableText(const QString &folder)
{
    return QStringLiteral("Cannot update: the program folder %1 is not writable. "
                          "A system package is updated by its package manager.")
        .arg(native(folder));
}

// Works in one pass: each header is checked before anything is written for it, so a refused entry
// leaves nothing of its own, though earlier entries remain in the destination. The returned
// folders are listed parents first, which installFiles relies on.
UnpackedTree extractTarGz(const QString &archiveFile, const QString &destDir)
{
    const ArchiveApi &api = archiveApi();
    // The loaded read_free is the deleter, so the reader is released on every throw below as well.
    ArchivePtr a(api.read_new(), api.read_free);
    // Only gzip and tar are registered, so other formats libarchive knows, such as zip, are not
    // recognised.
    archiveApi().support_filter_gzip(a.get());
    archiveApi().support_format_tar(a.get());
    if (archiveApi().open_filename(a.get(), encoded(archiveFile).constData(), 64 * 1024) != ARCHIVE_OK)
        throw badPackage(QStringLiteral("it is not a .tar.gz archive (%1)")
                             .arg(QString::fromUtf8(archiveApi().error_string(a.get()))));
    const QDir dest(destDir);
    UnpackedTree tree;
    tree.root = dest.absolutePath();
    // The two sets find duplicates and clashes; the lists in the tree keep the order.
    QSet<QString> folders;
    QSet<QString> files;
    // Creates the first count levels of a path, as an archive may leave out entries for its
    // folders. For "a/b/c.so" with count 2 it adds "a", then "a/b". A level already known as a
    // file is refused.
    const auto addFolders = [&](const QStringList &components, qsizetype count) {
        for (qsizetype i = 1; i <= count; ++i) {
            const QString relative = components.mid(0, i).join(QLatin1Char('/'));
            if (files.contains(relative))
                throw badPackage(QStringLiteral("the entry \"%1\" is both a file and a folder").arg(relative));
            if (folders.contains(relative))
                continue;
            if (!dest.mkpath(relative))
                throw badPackage(QStringLiteral("the folder \"%1\" could not be created").arg(relative));
            folders.insert(relative);
            tree.folders.append(relative);
        }
    };
    archive_entry *entry = nullptr;
    int rc;
    while ((rc = archiveApi().next_header(a.get(), &entry)) == ARCHIVE_OK) {
        const char *utf8 = archiveApi().entry_pathname_utf8(entry);
        // The UTF-8 name is null when the stored name cannot be converted; the raw bytes are used
        // then.
        const QString path = QString::fromUtf8(utf8 ? utf8 : archiveApi().entry_pathname(entry));
        const QStringList components = safeComponents(path);
        const auto type = archiveApi().entry_filetype(entry);
        // A hard link is asked for separately, because its file type alone need not give it away.
        if (archiveApi().entry_hardlink(entry) || type == AE_IFLNK)
            throw badPackage(QStringLiteral("the entry \"%1\" is a link").arg(path));
        if (type != AE_IFDIR && type != AE_IFREG)
            throw badPackage(QStringLiteral("the entry \"%1\" is not a file or folder").arg(path));
        if (components.isEmpty()) {
            if (type == AE_IFDIR)
                continue; // "./" itself
            throw badPackage(QStringLiteral("the entry \"%1\" has no file name").arg(path));
        }
        const QString relative = components.join(QLatin1Char('/'));
        if (type == AE_IFDIR) {
            addFolders(components, components.size());
            continue;
        }
        // installFiles creates this file in the unpacked tree itself and insists that it is new.
        if (relative == installedListName)
            throw badPackage(QStringLiteral("it holds \"%1\", which only the install writes").arg(relative));
        addFolders(components, components.size() - 1);
        // Covers a repeated file and a file named like an earlier folder; addFolders catches the
        // reverse, a folder named like an earlier file.
        if (folders.contains(relative) || files.contains(relative))
            throw badPackage(QStringLiteral("the entry \"%1\" is there twice").arg(path));
        writeEntry(a.get(), dest.filePath(relative), archiveApi().entry_perm(entry), path);
        files.insert(relative);
        tree.files.append(relative);
    }
    // Anything but the regular end refuses the package, including a mere warning from libarchive
    // about a header.
    if (rc != ARCHIVE_EOF)
        throw badPackage(QStringLiteral("it is not a valid .tar.gz archive (%1)")
                             .arg(QString::fromUtf8(archiveApi().error_string(a.get()))));
    // An empty package would leave nothing to run.
    if (files.isEmpty())
        throw badPackage(QStringLiteral("it holds no files"));
    // Children first, so that each folder's entries are on the disk before the folder is.
    for (qsizetype i = tree.folders.size() - 1; i >= 0; --i) {
        if (!syncPath(dest.filePath(tree.folders[i]), true))
            throw badPackage(QStringLiteral("the folder \"%1\" could not be written").arg(tree.folders[i]));
    }
    if (!syncPath(tree.root, true))
        throw badPackage(QStringLiteral("its folder could not be written"));
    return tree;
}

QString readVersionFile(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        throw badPackage(QStringLiteral("it does not name its version (%1)").arg(QFileInfo(file).fileName()));
    // At most 256 bytes are read and only the first line counts: "1.4.0\nextra" gives "1.4.0".
    // Whether that is a well-formed version is not checked here.
    const QString version = QString::fromUtf8(f.read(256)).section(QLatin1Char('\n'), 0, 0).trimmed();
    if (version.isEmpty())
        throw badPackage(QStringLiteral("its version file is empty"));
    return version;
}

void checkFolderUpdatable(const QString &folderPath, bool mustOwn)
{
    const QString folder = canonicalFolder(folderPath);
    struct stat st {};
    if (::stat(encoded(folder).constData(), &st) != 0)
        throw HostError(QStringLiteral("Cannot update: the program folder %1 does not exist").arg(native(folder)));
    // The effective user is compared, since that is the identity the renames will run under.
    if (mustOwn && st.st_uid != ::geteuid())
        throw HostError(QStringLiteral("Cannot update: the program folder %1 belongs to another user. "
                                       "Update it as that user or with the installer that put it there.")
                            .arg(native(folder)));
    struct statvfs fs {};
    // A failing statvfs is no reason to refuse; the check only gives a clearer message than the
    // access test below.
    if (::statvfs(encoded(folder).constData(), &fs) == 0 && (fs.f_flag & ST_RDONLY))
        throw HostError(
            QStringLiteral("Cannot update: the program folder %1 is on a read-only file system.").arg(native(folder)));
    if (::access(encoded(folder).constData(), W_OK) != 0)
        throw HostError(notWritableText(folder));
}

// Runs in three stages: checks that change nothing, swaps that the journal can undo, and a
// clean-up of empty folders once the new version is in. The hook runs before each file is swapped,
// and an exception from it rolls the install back like any other failure.
void installFiles(const UnpackedTree &tree, const QString &folderPath, const QString &asideDir, const StepHook &hook)
{
    const QString folder = canonicalFolder(folderPath);
    const QSet<QString> previous = readInstalledList(folder);
    const QSet<QString> newFiles(tree.files.begin(), tree.files.end());
    const QSet<QString> newFolders(tree.folders.begin(), tree.folders.end());
    Journal journal(folder, asideDir);

    // Everything is checked before anything changes.
    QStringList folderSwaps; // our old files standing where the package now has a folder
    for (const QString &relative : tree.folders) {
        const Lstat s = lstatOf(journal.path(relative));
        // A link to a folder does not pass as a folder, otherwise the new files would be written
        // wherever it leads.
        if (!s.exists || (s.isDir && !s.isLink))
            continue;
        // A regular file from the previous list may give way to a folder; a file the user put
        // there may not.
        if (s.isFile && previous.contains(relative)) {
            folderSwaps.append(relative);
            continue;
        }
        throw HostError(QStringLiteral("Cannot update: %1 is in the way of the new version's folder of that name")
                            .arg(native(journal.path(relative))));
    }
    for (const QString &relative : tree.files) {
        // Only a real folder blocks a file. An existing file or link is replaced by the rename,
        // which acts on the link and not on its target.
        if (lstatOf(journal.path(relative)).isDir)
            throw HostError(QStringLiteral("Cannot update: the folder %1 is in the way of the new version's file")
                                .arg(native(journal.path(relative))));
    }
    QStringList dropped;
    for (const QString &relative : previous) {
        // An old file whose name is now a folder is already in folderSwaps and must not be moved
        // aside twice.
        if (newFiles.contains(relative) || newFolders.contains(relative))
            continue;
        const Lstat s = lstatOf(journal.path(relative));
        // Only a regular file, reached through real folders: whatever else stands there is not ours.
        if (s.isFile && realFoldersOnTheWay(folder, relative))
            dropped.append(relative);
    }
    // A set has no fixed order, so sorting makes the removals and hook calls run the same way each
    // time.
    std::sort(dropped.begin(), dropped.end());

    // The new list goes in with the package's files.
    const QString listSource = tree.root + QLatin1Char('/') + installedListName;
    {
        // Written in the staging tree so that it can go in by rename like the other files. It is
        // not added to tree.files, hence does not list itself.
        QFile list(listSource);
        if (!list.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            throw HostError(QStringLiteral("Cannot update: %1").arg(list.errorString()));
        QStringList sorted = tree.files;
        std::sort(sorted.begin(), sorted.end());
        const QByteArray text = sorted.join(QLatin1Char('\n')).toUtf8() + '\n';
        if (list.write(text) != text.size() || !list.flush() || ::fsync(list.handle()) != 0)
            throw HostError(QStringLiteral("Cannot update: %1").arg(list.errorString()));
        ::fchmod(list.handle(), 0644);
    }

    try {
        // Folders come before files, because a rename into a missing folder fails.
        for (const QString &relative : tree.folders) {
            if (folderSwaps.contains(relative)) {
                if (hook)
                    hook(relative);
                journal.moveAside(relative);
            }
            // Looked up again after the swap: a file moved aside has just freed the name, while an
            // existing folder is kept as it is.
            if (!lstatOf(journal.path(relative)).exists)
                journal.createFolder(relative);
        }
        for (const QString &relative : tree.files) {
            if (hook)
                hook(relative);
            journal.place(tree.root + QLatin1Char('/') + relative, relative);
        }
        // Old files leave only after all the new ones are in place.
        for (const QString &relative : dropped) {
            if (hook)
                hook(relative);
            journal.moveAside(relative);
        }
        if (hook)
            hook(installedListName);
        // The list goes in last, so the previous list stands until every other change has
        // succeeded.
        journal.place(listSource, installedListName);
    } catch (const HostError &e) {
        // RestoreIncomplete is thrown in place of the original error to say that the aside folder
        // still holds files of the old version. If everything was put back, the original error
        // goes on.
        if (!journal.rollBack())
            throw RestoreIncomplete(
                QStringLiteral("%1. The previous version could not be fully restored; its files are kept in %2")
                    .arg(e.text(), native(asideDir)));
        throw;
    } catch (...) {
        if (!journal.rollBack())
            throw RestoreIncomplete(
                QStringLiteral("Cannot update. The previous version could not be fully restored; its files are "
                               "kept in %1")
                    .arg(native(asideDir)));
        throw;
    }
    // From here on nothing is undone, and what fails below leaves the new version installed.
    journal.syncTouched();

    // Folders that held only dropped files go too; a folder with anything else in it stays.
    QSet<QString> emptied;
    for (const QString &relative : dropped) {
        // Climbs from the dropped file's folder towards the program folder, which is never removed
        // itself. With "lib/x/1" and "lib/y/2" dropped, the first pass removes "lib/x" and stops
        // at "lib"; the second removes "lib/y" and then "lib".
        for (QString parent = parentOf(relative); !parent.isEmpty(); parent = parentOf(parent)) {
            if (newFolders.contains(parent) || ::rmdir(encoded(journal.path(parent)).constData()) != 0)
                break;
            // Removing a folder changes its parent, so the parent is what needs flushing. One that
            // was itself removed later simply fails to open, and that result is ignored.
            emptied.insert(parentOf(parent));
        }
    }
    for (const QString &relative : emptied)
        syncPath(relative.isEmpty() ? folder : journal.path(relative), true);
}

// Swaps in the new tree as a whole, so files the user added to the old folder move aside with it.
// The aside folder must exist and have no filled "previous" folder in it.
void replaceWholeFolder(const UnpackedTree &tree, const QString &folderPath, const QString &asideDir)
{
    const QString target = canonicalFolder(folderPath);
    const QString parent = QFileInfo(target).path();
    const QString aside = asideDir + QStringLiteral("/previous");
    struct stat st {};
    // The unpacked root takes over the installed folder's permission bits, so the same users can
    // enter it after the swap.
    if (::stat(encoded(target).constData(), &st) == 0)
        ::chmod(encoded(tree.root).constData(), st.st_mode & 0777);
    if (::rename(encoded(target).constData(), encoded(aside).constData()) != 0)
        throw HostError(notWritableText(target));
    if (::rename(encoded(tree.root).constData(), encoded(target).constData()) != 0) {
        // The old folder is renamed back at once; only if that fails too does it stay in the aside
        // folder, and the error names the place.
        if (::rename(encoded(aside).constData(), encoded(target).constData()) != 0)
            throw RestoreIncomplete(QStringLiteral("Cannot update: the new version could not be moved into %1, and "
                                                   "the previous one is kept in %2")
                                        .arg(native(target), native(aside)));
        throw HostError(QStringLiteral("Cannot update: the new version could not be moved into %1; "
                                       "the installed version was kept")
                            .arg(native(target)));
    }
    // Both folders had an entry added or removed by the renames, so each is flushed; a failure
    // here no longer changes the outcome.
    syncPath(parent, true);
    syncPath(asideDir, true);
}

} // namespace skein::updater
