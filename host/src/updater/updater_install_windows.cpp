#include "updaterinstall.h"

#include "host.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <iterator>

namespace skein::updater {

namespace {

// The ProductVersion property of an .msi, read from its database (covered by the package's signature).
QString msiProductVersion(const QString &packageFile)
{
    MSIHANDLE database = 0;
    const std::wstring path = QDir::toNativeSeparators(packageFile).toStdWString();
    if (MsiOpenDatabaseW(path.c_str(), MSIDBOPEN_READONLY, &database) != ERROR_SUCCESS)
        throw HostError(
            QStringLiteral("The update package cannot be installed: it is not a Windows Installer package"));
    MSIHANDLE view = 0;
    MSIHANDLE record = 0;
    QString version;
    if (MsiDatabaseOpenViewW(database, L"SELECT `Value` FROM `Property` WHERE `Property`='ProductVersion'", &view) ==
            ERROR_SUCCESS &&
        MsiViewExecute(view, 0) == ERROR_SUCCESS && MsiViewFetch(view, &record) == ERROR_SUCCESS) {
        wchar_t buffer[64] = {};
        DWORD size = DWORD(std::size(buffer));
        if (MsiRecordGetStringW(record, 1, buffer, &size) == ERROR_SUCCESS)
            version = QString::fromWCharArray(buffer, int(size));
    }
    if (record)
        MsiCloseHandle(record);
    if (view)
        MsiCloseHandle(view);
    MsiCloseHandle(database);
    if (version.isEmpty())
        throw HostError(QStringLiteral("The update package cannot be installed: it does not name its version"));
    // Windows Installer versions are MAJOR.MINOR.BUILD[.REVISION]; the fourth field is not part of ours.
    return version.section(QLatin1Char('.'), 0, 2);
}

} // namespace

bool isPackageManaged(const QString &programFolder)
{
    Q_UNUSED(programFolder) // the program's own installer owns it, and the update runs that installer
    return false;
}

void checkInstallable(const QString &installDir)
{
    Q_UNUSED(installDir) // Windows Installer decides where the files go and asks for rights itself
}

QString stagingParent(const QString &installDir)
{
    Q_UNUSED(installDir)
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
}

QString packageFileName()
{
    return QStringLiteral("package.msi");
}

QString unpackPackage(const QString &packageFile, const QString &stagingDir)
{
    Q_UNUSED(stagingDir)
    return msiProductVersion(packageFile);
}

void installPackage(const QString &packageFile, const QString &stagingDir, const QString &installDir,
                    const std::function<void(const QString &)> &beforeStep)
{
    Q_UNUSED(stagingDir)
    Q_UNUSED(installDir) // the installer knows where the program lives
    if (beforeStep)
        beforeStep(QString());
    // The staging folder goes when this returns, but the installer reads the package after that.
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    const QString path =
        QDir(dir).filePath(QStringLiteral("skein-desktop-update-%1.msi").arg(QCoreApplication::applicationPid()));
    QFile::remove(path);
    if (!QFile::rename(packageFile, path))
        throw HostError(QStringLiteral("The update could not be saved to %1").arg(QDir::toNativeSeparators(path)));
    // Windows Installer replaces the files it installed, showing progress and asking nothing.
    const QStringList args = {QStringLiteral("/i"), QDir::toNativeSeparators(path), QStringLiteral("/passive")};
    if (!QProcess::startDetached(QStringLiteral("msiexec.exe"), args))
        throw HostError(QStringLiteral("The update installer could not be started"));
}

QString defaultInstallDir()
{
    return QCoreApplication::applicationDirPath();
}

} // namespace skein::updater
