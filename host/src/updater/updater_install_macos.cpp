#include "updaterinstall.h"

#include "host.h"
#include "updaterfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace skein::updater {

bool isPackageManaged(const QString &programFolder)
{
    // Homebrew and Nix keep their programs in their own trees; an .app dragged anywhere else is the user's.
    const QString folder = QDir::cleanPath(QDir(programFolder).absolutePath());
    for (const char *prefix : {"/System", "/usr", "/nix/store", "/opt/homebrew", "/usr/local/Caskroom"}) {
        const QString p = QString::fromLatin1(prefix);
        if (folder == p || folder.startsWith(p + QLatin1Char('/')))
            return true;
    }
    return false;
}

void checkInstallable(const QString &installDir)
{
    refusePackageManaged(installDir);
    // The bundle is swapped whole, so the folder holding it (often /Applications, shared by the
    // administrators) must take the renames too.
    checkFolderUpdatable(installDir);
    checkFolderUpdatable(QFileInfo(QFileInfo(installDir).canonicalFilePath()).path(), false);
}

QString stagingParent(const QString &installDir)
{
    return QFileInfo(QFileInfo(installDir).canonicalFilePath()).path();
}

QString versionFileInPackage()
{
    // The package holds the bundle's contents (Contents/...). Its version sits inside the bundle, where the
    // code signature's seal covers it; a file at the bundle's root would break that seal.
    return QStringLiteral("Contents/Resources/") + versionFileName;
}

void installPackage(const QString &packageFile, const QString &stagingDir, const QString &installDir,
                    const std::function<void(const QString &)> &beforeStep)
{
    Q_UNUSED(packageFile)
    if (beforeStep)
        beforeStep(QString());
    // A bundle holds only the program's own files: it is replaced whole.
    UnpackedTree tree;
    tree.root = unpackedTreeDir(stagingDir);
    replaceWholeFolder(tree, installDir, stagingDir);
}

QString defaultInstallDir()
{
    // <bundle>.app/Contents/MacOS/<program>
    QDir dir(QCoreApplication::applicationDirPath());
    dir.cdUp();
    dir.cdUp();
    return dir.absolutePath();
}

} // namespace skein::updater
