#pragma once

// Unpacking a verified release archive and putting its files into the program folder, one rename each,
// with every step undone when one fails. Used where the package is a .tar.gz (Linux, macOS).

#include "host.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace skein::updater {

/*! \brief The file at the package's root that names its version; the signature covers it. */
inline const QString versionFileName = QStringLiteral("skein-desktop.version");
/*! \brief The list of the files an install put into the program folder, written there by the install. */
inline const QString installedListName = QStringLiteral("skein-desktop.installed");

/*! \brief Called with a file's relative path before each step of a swap; a test makes it throw to
    interrupt the install half-way. */
using StepHook = std::function<void(const QString &relativePath)>;

/*! \brief What an archive unpacked to: relative '/'-separated paths, parents before children. */
struct UnpackedTree {
    QString root;
    QStringList folders;
    QStringList files;
};

/*! \brief Unpacks the .tar.gz \a archiveFile, streaming, into the existing empty folder \a destDir and
    fsyncs every file and folder. Only folders and regular files are accepted; an entry with an absolute
    path, a ".." step, a control character in its name, a link or a special file, or one named like the
    installed-files list, fails the whole package with HostError. */
UnpackedTree extractTarGz(const QString &archiveFile, const QString &destDir);

/*! \brief The version named by \a file of an unpacked package (its first line), or HostError. */
QString readVersionFile(const QString &file);

/*! \brief Refuses (HostError) a program folder this user cannot update in place: missing, owned by
    someone else (unless \a mustOwn is false), on a read-only file system, or not writable. */
void checkFolderUpdatable(const QString &folder, bool mustOwn = true);

/*! \brief Refuses (HostError) a program folder that other users than its owner may write to, or that has
    such a folder anywhere below it: they could change the program's files under the install. */
void checkOnlyOwnerWrites(const QString &folder);

/*! \brief Puts the files of \a tree into \a folder: each file replaced by a rename, its old copy kept in
    \a asideDir (same file system) until all are in place; folders created where missing; files of the
    previous install's list that \a tree no longer holds removed; the new list written. Nothing else in
    \a folder is touched: with a previous list, a file or link the list does not name standing where \a tree
    has a file refuses the install before anything changes. Every step acts on folder handles opened
    without following links. On any failure every step is undone and HostError says why; RestoreIncomplete
    when even that failed, and \a asideDir must then be kept. */
void installFiles(const UnpackedTree &tree, const QString &folder, const QString &asideDir, const StepHook &hook = {});

/*! \brief The undoing of a failed install failed too; the old files are still in the aside folder. */
class RestoreIncomplete : public HostError {
public:
    using HostError::HostError;
};

/*! \brief Replaces the whole folder \a folder by \a tree's root (an application bundle, which holds
    only the program's own files), keeping the old one in \a asideDir until the new one is in place. */
void replaceWholeFolder(const UnpackedTree &tree, const QString &folder, const QString &asideDir);

/*! \brief The refusal for a folder this program cannot write. */
HostError notWritable(const QString &folder);

/*! \brief Makes \a path, a folder of the update's own inside the staging folder, open to this user
    alone (nobody else needs to enter it); HostError when it cannot. */
void makeStagingFolder(const QString &path);

/*! \brief The folder inside \a stagingDir that the package is unpacked into. */
QString unpackedTreeDir(const QString &stagingDir);

/*! \brief Refuses (HostError, nothing changed) a program in \a installDir that a package manager owns. */
void refusePackageManaged(const QString &installDir);

/*! \brief Where this system's package carries its version file, relative to the package's root. */
QString versionFileInPackage();

} // namespace skein::updater
