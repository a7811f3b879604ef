/*
 * Unpacks a .tar.gz into a destination folder with libarchive, whose functions are looked up at
 * run time, and reads the version from an unpacked file. extractTarGz walks the archive once: each
 * entry's name is split and checked, its type is checked, missing parent folders are made, and the
 * content is streamed to a new file. What has been made so far is held in two sets of relative
 * paths, which catch duplicates and names used as both file and folder. After the last entry the
 * folders are flushed to disk and the paths are returned as a tree. A failure throws and leaves
 * what was already unpacked in the destination.
 */
#include "updaterfolder.h"

#include "updaterfs_posix.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <archive.h>
#include <archive_entry.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <type_traits>

// Unpacking a release archive into the staging folder: only plain files and folders, below it.

namespace skein::updater {

using namespace fs;

namespace {

// libarchive is loaded when a package is unpacked, not at every start: with the libraries it brings
// (nettle, libxml2, acl, the compressors) it costs every run about half a MiB and their relocations.
// The header gives the types; the calls go through these pointers.
struct ArchiveApi {
    // The types come from decltype on the header's declarations, so the compiler checks the
    // arguments of each call. decltype does not evaluate its operand, so naming the functions here
    // does not make the program need the library at start.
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

// The table is filled on the first call and shared from then on. A local static whose initializer
// throws counts as not initialized, so a later call runs the lambda again.
const ArchiveApi &archiveApi()
{
    // A failed load throws, and the next install tries again.
    static const ArchiveApi api = [] {
        // RTLD_NOW makes missing symbols in the library show up here as a failed load and not in
        // the middle of an archive. RTLD_LOCAL keeps its symbols out of the lookup of libraries
        // loaded later. The handle is not closed after a successful load, because the pointers in
        // the table must stay valid.
        void *library = ::dlopen(SKEIN_LIBARCHIVE_NAME, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            // dlerror describes the latest failure and is cleared by being read, so the text is
            // taken once and used for both the message and the values.
            const QString why = QString::fromLocal8Bit(::dlerror());
            throw HostError(
                QStringLiteral("Cannot update: %1 could not be loaded (%2)")
                    .arg(QStringLiteral(SKEIN_LIBARCHIVE_NAME), why),
                QStringLiteral("host_update_library_missing"),
                {{QStringLiteral("library"), QStringLiteral(SKEIN_LIBARCHIVE_NAME)}, {QStringLiteral("why"), why}});
        }
        // The generic parameter deduces the member's function pointer type, and the cast uses that
        // type. A symbol that is not found throws, so callers of archiveApi never have to test a
        // pointer for null.
        const auto resolve = [library](auto &pointer, const char *name) {
            pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(::dlsym(library, name));
            if (!pointer)
                throw HostError(QStringLiteral("Cannot update: %1 has no %2")
                                    .arg(QStringLiteral(SKEIN_LIBARCHIVE_NAME), QString::fromLatin1(name)),
                                QStringLiteral("host_update_library_incomplete"),
                                {{QStringLiteral("library"), QStringLiteral(SKEIN_LIBARCHIVE_NAME)},
                                 {QStringLiteral("name"), QString::fromLatin1(name)}});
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

// Covers 0x00 to 0x1f and 0x7f (DEL). A space, 0x20, is the first character that passes.
bool isControl(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7f;
}

// A name as it can be shown on one line: control characters written as \xNN.
QString printable(const QString &name)
{
    // A line feed, for example, becomes the four characters \x0a: two hexadecimal digits, padded
    // with a zero.
    QString shown;
    for (const QChar c : name)
        shown += isControl(c) ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0')) : QString(c);
    return shown;
}

// The entry's path as components below the destination, or a refusal.
QStringList safeComponents(const QString &path)
{
    // An entry whose name could not be read also arrives here as an empty string, so it is refused
    // as unnamed.
    if (path.isEmpty())
        throw badPackage(QStringLiteral("it holds an entry without a name"), "host_package_unnamed_entry");
    // A line feed would split the installed-files list; no release names a file with any of these.
    if (std::any_of(path.begin(), path.end(), isControl))
        throw badPackage(QStringLiteral("the entry \"%1\" has a control character in its name").arg(printable(path)),
                         "host_package_control_character", {{QStringLiteral("entry"), printable(path)}});
    // The second condition catches drive letters such as "C:/x". It looks only at the second
    // character, so a relative name like "a:b" is refused too.
    if (path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\')) ||
        (path.size() > 1 && path[1] == QLatin1Char(':')))
        throw badPackage(QStringLiteral("the entry \"%1\" has an absolute path").arg(path), "host_package_absolute",
                         {{QStringLiteral("entry"), path}});
    // "./bin//app/" gives the components "bin" and "app": empty parts and "." vanish. "./" alone
    // gives an empty list, which the caller must handle.
    QStringList components;
    for (const QString &c : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (c == QLatin1String("."))
            continue;
        // A ".." is refused even where it would stay inside, as in "a/../b", so no path has to be
        // resolved to judge it. A backslash anywhere in a component is refused as well.
        if (c == QLatin1String("..") || c.contains(QLatin1Char('\\')))
            throw badPackage(QStringLiteral("the entry \"%1\" leads outside the program folder").arg(path),
                             "host_package_outside", {{QStringLiteral("entry"), path}});
        components.append(c);
    }
    return components;
}

// Streams the current entry of the archive into a new file. It must run before the next header is
// read, since libarchive hands out data for the current entry only. The name is used for messages;
// the target is the path on disk.
void writeEntry(archive *a, const QString &target, mode_t mode, const QString &name)
{
    QFile out(target);
    // NewOnly fails if anything already stands at the target, so an existing file is neither
    // overwritten nor, through a link, written elsewhere.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw badPackage(QStringLiteral("\"%1\" could not be written: %2").arg(name, out.errorString()),
                         "host_package_not_written",
                         {{QStringLiteral("entry"), name}, {QStringLiteral("why"), out.errorString()}});
    // libarchive fills these for each block. The block memory belongs to the library and is valid
    // only until the next read, so it is written out at once.
    const void *block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int rc;
    while ((rc = archiveApi().data_block(a, &block, &size, &offset)) == ARCHIVE_OK) {
        // Sparse entries report holes through the offset.
        if (out.pos() != offset && !out.seek(offset))
            throw badPackage(QStringLiteral("\"%1\" could not be written: %2").arg(name, out.errorString()),
                             "host_package_not_written",
                             {{QStringLiteral("entry"), name}, {QStringLiteral("why"), out.errorString()}});
        // A short write, as on a full disk, counts as a failure even when some bytes went through.
        if (out.write(static_cast<const char *>(block), qint64(size)) != qint64(size))
            throw badPackage(QStringLiteral("\"%1\" could not be written: %2").arg(name, out.errorString()),
                             "host_package_not_written",
                             {{QStringLiteral("entry"), name}, {QStringLiteral("why"), out.errorString()}});
    }
    // The loop ends on anything but ARCHIVE_OK. Only the end of the entry's data is accepted; a
    // warning from the library fails the package just as an error does.
    if (rc != ARCHIVE_EOF)
        throw badPackage(QString::fromUtf8(archiveApi().error_string(a)));
    // flush moves what QFile still buffers to the system, and fsync moves it to the disk. The
    // other way round, the buffered bytes would miss the sync.
    if (!out.flush() || ::fsync(out.handle()) != 0)
        throw badPackage(QStringLiteral("\"%1\" could not be written: %2").arg(name, out.errorString()),
                         "host_package_not_written",
                         {{QStringLiteral("entry"), name}, {QStringLiteral("why"), out.errorString()}});
    // Keep only the executable bit from the package: no set-id bits, no write for others.
    const bool executable = mode & 0111;
    // fchmod is not subject to the umask, so the result is exact: an entry with 04755 ends as 0755
    // and one with 0600 as 0644. One executable bit for anyone is enough to get all three.
    if (::fchmod(out.handle(), executable ? 0755 : 0644) != 0)
        throw badPackage(QStringLiteral("\"%1\" could not be written: %2").arg(name, lastError()),
                         "host_package_not_written",
                         {{QStringLiteral("entry"), name}, {QStringLiteral("why"), lastError()}});
    out.close();
}

} // namespace

// destDir must exist and be empty, since files and folders are only ever created, not reused.
// Folders named only through the files in them are added to the result as well, so tree.folders is
// complete and has parents before children.
UnpackedTree extractTarGz(const QString &archiveFile, const QString &destDir)
{
    const ArchiveApi &api = archiveApi();
    ArchivePtr a(api.read_new(), api.read_free);
    // Only the gzip filter and the tar format are enabled, so a zip, for instance, is refused. The
    // smart pointer frees the reader on each way out, including the throws below.
    archiveApi().support_filter_gzip(a.get());
    archiveApi().support_format_tar(a.get());
    // The last argument is the size of the chunks in which the file is read, 64 KiB, so the
    // archive is never held in memory whole.
    if (archiveApi().open_filename(a.get(), encoded(archiveFile).constData(), 64 * 1024) != ARCHIVE_OK)
        throw badPackage(QStringLiteral("it is not a .tar.gz archive (%1)")
                             .arg(QString::fromUtf8(archiveApi().error_string(a.get()))),
                         "host_package_not_archive",
                         {{QStringLiteral("why"), QString::fromUtf8(archiveApi().error_string(a.get()))}});
    const QDir dest(destDir);
    UnpackedTree tree;
    tree.root = dest.absolutePath();
    QSet<QString> folders;
    QSet<QString> files;
    // Makes the first count components as nested folders. For "a/b/c" with a count of 2 it makes
    // "a" and then "a/b"; a count of 0, for a file at the root, does nothing.
    const auto addFolders = [&](const QStringList &components, qsizetype count) {
        for (qsizetype i = 1; i <= count; ++i) {
            const QString relative = components.mid(0, i).join(QLatin1Char('/'));
            if (files.contains(relative))
                throw badPackage(QStringLiteral("the entry \"%1\" is both a file and a folder").arg(relative),
                                 "host_package_file_and_folder", {{QStringLiteral("entry"), relative}});
            // Naming a folder again is fine, since most files repeat their parents. A repeated
            // file is refused further down.
            if (folders.contains(relative))
                continue;
            // Never writable by others, whatever the umask: the install checks every folder for that.
            if (::mkdir(encoded(dest.filePath(relative)).constData(), 0755) != 0)
                throw badPackage(QStringLiteral("the folder \"%1\" could not be created").arg(relative),
                                 "host_package_folder_not_made", {{QStringLiteral("entry"), relative}});
            folders.insert(relative);
            tree.folders.append(relative);
        }
    };
    archive_entry *entry = nullptr;
    int rc;
    while ((rc = archiveApi().next_header(a.get(), &entry)) == ARCHIVE_OK) {
        const char *utf8 = archiveApi().entry_pathname_utf8(entry);
        // The UTF-8 form can be null when the name does not convert; the raw name is then decoded
        // as UTF-8 instead.
        const QString path = QString::fromUtf8(utf8 ? utf8 : archiveApi().entry_pathname(entry));
        const QStringList components = safeComponents(path);
        const auto type = archiveApi().entry_filetype(entry);
        // A hard link need not show in the entry's type, so it is asked for separately. Links are
        // refused because a later entry could be written through one to a place outside the
        // destination.
        if (archiveApi().entry_hardlink(entry) || type == AE_IFLNK)
            throw badPackage(QStringLiteral("the entry \"%1\" is a link").arg(path), "host_package_link",
                             {{QStringLiteral("entry"), path}});
        if (type != AE_IFDIR && type != AE_IFREG)
            throw badPackage(QStringLiteral("the entry \"%1\" is not a file or folder").arg(path),
                             "host_package_odd_entry", {{QStringLiteral("entry"), path}});
        if (components.isEmpty()) {
            if (type == AE_IFDIR)
                continue; // "./" itself
            throw badPackage(QStringLiteral("the entry \"%1\" has no file name").arg(path), "host_package_no_file_name",
                             {{QStringLiteral("entry"), path}});
        }
        const QString relative = components.join(QLatin1Char('/'));
        if (type == AE_IFDIR) {
            addFolders(components, components.size());
            continue;
        }
        // The whole relative path is compared, so a file of that name in a subfolder is accepted.
        if (relative == installedListName)
            throw badPackage(QStringLiteral("it holds \"%1\", which only the install writes").arg(relative),
                             "host_package_holds_list", {{QStringLiteral("entry"), relative}});
        // Makes the parents only; the last component is the file itself. Doing this before the
        // duplicate test lets a parent that is already a file be reported as such.
        addFolders(components, components.size() - 1);
        // With "a" unpacked as a folder, a later file "a" stops here. The reverse case, file "a"
        // and then "a/b", stops in addFolders.
        if (folders.contains(relative) || files.contains(relative))
            throw badPackage(QStringLiteral("the entry \"%1\" is there twice").arg(path), "host_package_twice",
                             {{QStringLiteral("entry"), path}});
        writeEntry(a.get(), dest.filePath(relative), archiveApi().entry_perm(entry), path);
        files.insert(relative);
        tree.files.append(relative);
    }
    // A damaged or cut-off archive ends the loop with another code than the end of the archive.
    // Files unpacked before that stay on disk, but no tree is returned for them.
    if (rc != ARCHIVE_EOF)
        throw badPackage(QStringLiteral("it is not a valid .tar.gz archive (%1)")
                             .arg(QString::fromUtf8(archiveApi().error_string(a.get()))),
                         "host_package_broken_archive",
                         {{QStringLiteral("why"), QString::fromUtf8(archiveApi().error_string(a.get()))}});
    // An empty package would leave nothing to run.
    if (files.isEmpty())
        throw badPackage(QStringLiteral("it holds no files"), "host_package_empty");
    // Children first, so that each folder's entries are on the disk before the folder is.
    for (qsizetype i = tree.folders.size() - 1; i >= 0; --i) {
        if (!syncPath(dest.filePath(tree.folders[i]), true))
            throw badPackage(QStringLiteral("the folder \"%1\" could not be written").arg(tree.folders[i]),
                             "host_package_folder_not_written", {{QStringLiteral("entry"), tree.folders[i]}});
    }
    // The root comes last, after the folders whose names it holds. It is not in tree.folders, so
    // the loop above does not reach it.
    if (!syncPath(tree.root, true))
        throw badPackage(QStringLiteral("its folder could not be written"), "host_package_root_not_written");
    return tree;
}

// Works on any path given and does not check the form of the version, only that there is one.
QString readVersionFile(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        throw badPackage(QStringLiteral("it does not name its version (%1)").arg(QFileInfo(file).fileName()),
                         "host_package_no_version", {{QStringLiteral("name"), QFileInfo(file).fileName()}});
    // At most 256 bytes are read, so a huge file costs nothing. "1.4.2\r\nmore" gives "1.4.2": the
    // cut is at the line feed, and trimming takes the carriage return.
    QString version = QString::fromUtf8(f.read(256)).section(QLatin1Char('\n'), 0, 0).trimmed();
    if (version.isEmpty())
        throw badPackage(QStringLiteral("its version file is empty"), "host_package_version_empty");
    return version;
}

} // namespace skein::updater
