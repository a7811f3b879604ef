#include "updaterinstall.h"

#include "host.h"
#include "updaterfolder.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace skein::updater {

namespace {

// Folders a distribution's package manager owns; replacing one of them would take other programs with it.
bool isSystemFolder(const QString &folder)
{
    for (const char *prefix : {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/etc"}) {
        const QString p = QString::fromLatin1(prefix);
        if (folder == p || folder.startsWith(p + QLatin1Char('/')))
            return true;
    }
    return folder == QLatin1String("/");
}

} // namespace

void installPackage(const QByteArray &package, const QString &installDir)
{
    const QString folder = QFileInfo(installDir).canonicalFilePath();
    if (isSystemFolder(folder))
        throw HostError(notWritableText(folder));
    replaceFolder(package, installDir);
}

QString defaultInstallDir()
{
    return QCoreApplication::applicationDirPath();
}

} // namespace skein::updater
