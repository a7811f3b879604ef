/*
 * Decides whether the program's folder may be updated in place on Linux, then drives the unpacking
 * and the install. Inside the staging folder, unpackPackage fills "tree" and installPackage adds
 * "previous" for the files it replaces. The two share nothing but these folders on disk, so
 * unpackPackage has to run first with the same staging folder.
 */
#include "updaterinstall.h"

#include "host.h"
#include "updaterfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace skein::updater {

namespace {

bool under(const QString &path, const QString &folder)
{
    // The added slash keeps the match on whole path steps: "/usr/lib/skein" is under "/usr",
    // "/usrdata" is not.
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
            // The whole line must equal the folder; readLine keeps the line break, so it is
            // trimmed first.
            if (QString::fromUtf8(list.readLine()).trimmed() == folder)
                return true;
        }
    }
    return false;
}

// A folder of the update's own, inside the staging folder; nobody else needs to enter it.
void makeStagingFolder(const QString &path)
{
    // mkdir also fails when the folder already exists, so a staging folder cannot be unpacked into
    // or installed from twice.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0)
        throw HostError(QStringLiteral("Cannot update: the folder %1 could not be created: %2")
                            .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(errno))));
}

QString treeDir(const QString &stagingDir)
{
    return stagingDir + QStringLiteral("/tree");
}

} // namespace

bool isPackageManaged(const QString &programFolder)
{
    // Links are resolved first, so a link in the home folder that leads to /usr/lib is judged by
    // where it leads. A path that does not exist has no canonical form and is compared as a
    // cleaned absolute path.
    const QString canonical = QFileInfo(programFolder).canonicalFilePath();
    const QString folder =
        canonical.isEmpty() ? QDir::cleanPath(QFileInfo(programFolder).absoluteFilePath()) : canonical;
    if (folder == QLatin1String("/"))
        return true;
    for (const char *prefix : {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/etc", "/snap",
                               "/var/lib/snapd", "/var/lib/flatpak", "/nix/store", "/gnu/store"}) {
        if (under(folder, QString::fromLatin1(prefix)))
            return true;
    }
    // /app alone proves nothing, as it may be an ordinary folder; it counts only where Flatpak's
    // own marker file exists.
    if (under(folder, QStringLiteral("/app")) && QFileInfo::exists(QStringLiteral("/.flatpak-info")))
        return true;
    return listedByDpkg(folder);
}

void checkInstallable(const QString &installDir)
{
    // Asked first, so that a system install gets the advice to use its package manager and not a
    // permission error.
    if (isPackageManaged(installDir))
        throw HostError(QStringLiteral("Cannot update: the program in %1 was installed by a package manager; "
                                       "update it with that package manager.")
                            .arg(QDir::toNativeSeparators(installDir)));
    checkFolderUpdatable(installDir);
    checkOnlyOwnerWrites(installDir);
}

QString stagingParent(const QString &installDir)
{
    // Inside the program folder: the one place the update may write, on the same file system as its files.
    return QFileInfo(installDir).canonicalFilePath();
}

QString packageFileName()
{
    return QStringLiteral("package.tar.gz");
}

QString unpackPackage(const QString &packageFile, const QString &stagingDir)
{
    makeStagingFolder(treeDir(stagingDir));
    const UnpackedTree tree = extractTarGz(packageFile, treeDir(stagingDir));
    // The version file must lie at the top of the archive; a package that wraps everything in one
    // more folder fails here.
    return readVersionFile(tree.root + QLatin1Char('/') + versionFileName);
}

void installPackage(const QString &packageFile, const QString &stagingDir, const QString &installDir,
                    const std::function<void(const QString &)> &beforeStep)
{
    Q_UNUSED(packageFile)
    UnpackedTree tree;
    tree.root = treeDir(stagingDir);
    // The unpacked tree as extractTarGz left it: folders before their contents.
    const QDir root(tree.root);
    // Lists a folder before walking into it, so "lib" precedes "lib/plugins" and installFiles can
    // create them one level at a time.
    std::function<void(const QString &)> walk = [&](const QString &relative) {
        const QDir dir(relative.isEmpty() ? tree.root : root.filePath(relative));
        for (const QFileInfo &entry :
             dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
            const QString path = relative.isEmpty() ? entry.fileName() : relative + QLatin1Char('/') + entry.fileName();
            // A link to a folder would be listed as a file and not followed, which keeps the walk
            // inside the tree.
            if (entry.isDir() && !entry.isSymLink()) {
                tree.folders.append(path);
                walk(path);
            } else {
                tree.files.append(path);
            }
        }
    };
    walk(QString());
    const QString aside = stagingDir + QStringLiteral("/previous");
    // Made beside the tree and not in it, so the files set aside never mix with the new ones.
    makeStagingFolder(aside);
    installFiles(tree, installDir, aside, beforeStep);
}

QString defaultInstallDir()
{
    return QCoreApplication::applicationDirPath();
}

} // namespace skein::updater
