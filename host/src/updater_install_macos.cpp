#include "updaterinstall.h"

#include "updaterfolder.h"

#include <QCoreApplication>
#include <QDir>

namespace skein::updater {

void installPackage(const QByteArray &package, const QString &installDir)
{
    // The package holds the bundle's contents (Contents/...), like the Linux one holds the folder's.
    replaceFolder(package, installDir);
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
