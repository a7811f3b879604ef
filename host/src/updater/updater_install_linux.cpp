/*
 * Decides whether a Linux program folder may be updated in place, and swaps the unpacked files
 * into it one by one. Folders that belong to a package manager are recognised by path or by dpkg's
 * file lists and refused. For the rest, the staging folder lies inside the program folder;
 * installPackage() lists the tree unpacked there and hands it to installFiles(), along with a
 * folder for the files being replaced.
 */
#include "updaterinstall.h"

#include "host.h"
#include "updaterfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace skein::updater {

namespace {

// The added slash keeps the match to whole path parts: /usr/share is under /usr, /usrdata is not.
bool under(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// A dpkg package of ours (skein-desktop, skein-desktop-bin…) that lists the folder.
bool listedByDpkg(const QString &folder)
{
    const QDir info(QStringLiteral("/var/lib/dpkg/info"));
    for (const QString &name : info.entryList({QStringLiteral("skein-desktop*.list")}, QDir::Files)) {
        QFile list(info.filePath(name));
        if (!list.open(QIODevice::ReadOnly))
            continue;
        while (!list.atEnd()) {
            // dpkg writes one absolute path per line; trimming removes the line end, which would
            // spoil the comparison.
            if (QString::fromUtf8(list.readLine()).trimmed() == folder)
                return true;
        }
    }
    return false;
}

} // namespace

bool isPackageManaged(const QString &programFolder)
{
    // Links are resolved first, so a link in a home folder that points into /usr is still
    // recognised. The result is empty for a folder that does not exist, and the cleaned absolute
    // path stands in.
    const QString canonical = QFileInfo(programFolder).canonicalFilePath();
    const QString folder =
        canonical.isEmpty() ? QDir::cleanPath(QFileInfo(programFolder).absoluteFilePath()) : canonical;
    // The root lies under none of the prefixes below, so it needs a test of its own.
    if (folder == QLatin1String("/"))
        return true;
    for (const char *prefix : {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/etc", "/snap",
                               "/var/lib/snapd", "/var/lib/flatpak", "/nix/store", "/gnu/store"}) {
        if (under(folder, QString::fromLatin1(prefix)))
            return true;
    }
    // /app is Flatpak's only inside its sandbox, which the marker file shows; elsewhere it may be
    // an ordinary folder.
    if (under(folder, QStringLiteral("/app")) && QFileInfo::exists(QStringLiteral("/.flatpak-info")))
        return true;
    return listedByDpkg(folder);
}

void checkInstallable(const QString &installDir)
{
    // Asked first, so that a packaged program gets the advice to use its package manager before
    // any other complaint.
    refusePackageManaged(installDir);
    checkFolderUpdatable(installDir);
    checkOnlyOwnerWrites(installDir);
}

QString stagingParent(const QString &installDir)
{
    // Inside the program folder: the one place the update may write, on the same file system as its files.
    return QFileInfo(installDir).canonicalFilePath();
}

QString versionFileInPackage()
{
    return versionFileName;
}

void installPackage(const QString &packageFile, const QString &stagingDir, const QString &installDir,
                    const std::function<void(const QString &)> &beforeStep)
{
    Q_UNUSED(packageFile)
    UnpackedTree tree;
    tree.root = unpackedTreeDir(stagingDir);
    // The unpacked tree as extractTarGz left it: folders before their contents.
    const QDir root(tree.root);
    std::function<void(const QString &)> walk = [&](const QString &relative) {
        const QDir dir(relative.isEmpty() ? tree.root : root.filePath(relative));
        for (const QFileInfo &entry :
             dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
            const QString path = relative.isEmpty() ? entry.fileName() : relative + QLatin1Char('/') + entry.fileName();
            // A link to a folder is recorded as a file and not entered, which keeps the walk
            // inside the tree. For bin/app the lists become folders "bin" and files "bin/app".
            if (entry.isDir() && !entry.isSymLink()) {
                tree.folders.append(path);
                walk(path);
            } else {
                tree.files.append(path);
            }
        }
    };
    walk(QString());
    // removeStaleUpdates() looks for this very name before it deletes a staging folder, so the two
    // must change together.
    const QString aside = stagingDir + QStringLiteral("/previous");
    makeStagingFolder(aside);
    installFiles(tree, installDir, aside, beforeStep);
}

QString defaultInstallDir()
{
    return QCoreApplication::applicationDirPath();
}

} // namespace skein::updater
