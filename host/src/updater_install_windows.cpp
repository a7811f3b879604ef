#include "updaterinstall.h"

#include "host.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace skein::updater {

void installPackage(const QByteArray &package, const QString &installDir)
{
    Q_UNUSED(installDir) // the installer knows where the program lives
    // The package is an .msi; Windows Installer replaces the files, showing progress and asking nothing.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    const QString path =
        QDir(dir).filePath(QStringLiteral("skein-desktop-update-%1.msi").arg(QCoreApplication::applicationPid()));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(package) != package.size() ||
        !file.flush())
        throw HostError(QStringLiteral("The update could not be saved: %1").arg(file.errorString()));
    file.close();
    const QStringList args = {QStringLiteral("/i"), QDir::toNativeSeparators(path), QStringLiteral("/passive")};
    if (!QProcess::startDetached(QStringLiteral("msiexec.exe"), args))
        throw HostError(QStringLiteral("The update installer could not be started"));
}

QString defaultInstallDir()
{
    return QCoreApplication::applicationDirPath();
}

} // namespace skein::updater
