#include "platform.h"

#include <QDir>
#include <QProcess>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

namespace skein::platform {

OsType osType()
{
    return OsType::Windows;
}
QString executableSuffix()
{
    return QStringLiteral(".exe");
}
// Console programs ignore a polite close; they are killed outright.
bool terminatesPolitely()
{
    return false;
}

void prepareChild(QProcess &process, int, int, bool)
{
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments *args) { args->flags |= CREATE_NO_WINDOW; });
}

// A killed child ends with exit code 1 and no signal: Windows has no signals.
std::pair<std::optional<int>, std::optional<int>> crashEnd(int)
{
    return {1, std::nullopt};
}

PortHolder portHolder(quint16, qint64)
{
    return PortHolder::Unknown;
}

// Windows refuses to take a drive away while a file on it is open; nothing to name here.
QList<FolderHolder> folderHolders(const QString &)
{
    return {};
}

int openForReading(const QString &path)
{
    return ::_wopen(reinterpret_cast<const wchar_t *>(path.utf16()), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

bool isRegularFile(int handle)
{
    struct _stat64 st {};
    return ::_fstat64(handle, &st) == 0 && (st.st_mode & _S_IFREG) != 0;
}

void closeHandle(int handle)
{
    ::_close(handle);
}

bool syncFile(int handle)
{
    return FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(handle)));
}

void syncDirectory(const QString &) {} // NTFS journals the rename itself

bool makePrivateFolder(const QString &folder)
{
    // Folders in the user's profile inherit its access list, which keeps other users out.
    return QDir().mkpath(folder);
}

QString instanceFolder(std::optional<HostError> *problem)
{
    // Named pipes are the user's: nothing to place.
    problem->reset();
    return {};
}

QString instanceSocketName(const QString &, const QString &identifier)
{
    return identifier + QLatin1Char('-') + qEnvironmentVariable("USERNAME");
}

QString trayMenuText(QString text, bool)
{
    return text.replace(u'&', QStringLiteral("&&")).replace(u'\t', u' ');
}

} // namespace skein::platform
