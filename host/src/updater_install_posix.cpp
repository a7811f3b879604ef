// What the Linux and macOS installs share: the package is a signed .tar.gz, unpacked in the staging
// folder before anything of the installed program is touched.

#include "updaterinstall.h"

#include "host.h"
#include "updaterfolder.h"

#include <QDir>

namespace skein::updater {

QString unpackedTreeDir(const QString &stagingDir)
{
    return stagingDir + QStringLiteral("/tree");
}

void refusePackageManaged(const QString &installDir)
{
    if (isPackageManaged(installDir))
        throw HostError(QStringLiteral("Cannot update: the program in %1 was installed by a package manager; "
                                       "update it with that package manager.")
                            .arg(QDir::toNativeSeparators(installDir)));
}

QString packageFileName()
{
    return QStringLiteral("package.tar.gz");
}

QString unpackPackage(const QString &packageFile, const QString &stagingDir)
{
    QDir().mkpath(unpackedTreeDir(stagingDir));
    const UnpackedTree tree = extractTarGz(packageFile, unpackedTreeDir(stagingDir));
    return readVersionFile(tree.root + QLatin1Char('/') + versionFileInPackage());
}

} // namespace skein::updater
