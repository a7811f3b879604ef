// What the Linux and macOS installs share: the package is a signed .tar.gz, unpacked in a folder of
// the update's own inside the staging folder before anything of the installed program is touched.

#include "updaterinstall.h"

#include "host.h"
#include "updaterfolder.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace skein::updater {

void makeStagingFolder(const QString &path)
{
    // Mode 0700 keeps other users out from the moment the folder exists. mkdir also fails if the
    // path is already there, so a leftover folder or link is not reused.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0) {
        // Saved at once, because the calls that build the message may change errno.
        const int error = errno;
        const QString why = QString::fromLocal8Bit(std::strerror(error));
        throw HostError(QStringLiteral("Cannot update: the folder %1 could not be created: %2")
                            .arg(QDir::toNativeSeparators(path), why),
                        QStringLiteral("host_update_no_folder"),
                        {{QStringLiteral("path"), QDir::toNativeSeparators(path)},
                         {QStringLiteral("why"), why},
                         {QStringLiteral("errno"), error}});
    }
}

// unpackPackage() fills this folder and installPackage() reads it later, so both take the path
// from here.
QString unpackedTreeDir(const QString &stagingDir)
{
    return stagingDir + QStringLiteral("/tree");
}

void refusePackageManaged(const QString &installDir)
{
    if (isPackageManaged(installDir))
        throw HostError(QStringLiteral("Cannot update: the program in %1 was installed by a package manager; "
                                       "update it with that package manager.")
                            .arg(QDir::toNativeSeparators(installDir)),
                        QStringLiteral("host_update_package_managed"),
                        {{QStringLiteral("path"), QDir::toNativeSeparators(installDir)}});
}

QString packageFileName()
{
    return QStringLiteral("package.tar.gz");
}

// Expects a package whose signature has been verified. It returns the version found inside, which
// the caller compares with the announced and the running one before installing.
QString unpackPackage(const QString &packageFile, const QString &stagingDir)
{
    makeStagingFolder(unpackedTreeDir(stagingDir));
    const UnpackedTree tree = extractTarGz(packageFile, unpackedTreeDir(stagingDir));
    // The place of the version file depends on the platform: the root of the tree on Linux,
    // Contents/Resources on macOS.
    return readVersionFile(tree.root + QLatin1Char('/') + versionFileInPackage());
}

} // namespace skein::updater
