#include "platform.h"

#include <QProcess>

#include <unistd.h>

namespace skein::platform {

OsType osType()
{
    return OsType::MacOS;
}

void prepareChild(QProcess &process, int outputFd, int errorFd, bool)
{
    if (outputFd < 0 && errorFd < 0)
        return;
    process.setChildProcessModifier([outputFd, errorFd] {
        if (outputFd >= 0)
            ::dup2(outputFd, STDOUT_FILENO);
        if (errorFd >= 0)
            ::dup2(errorFd, STDERR_FILENO);
    });
}

std::pair<std::optional<int>, std::optional<int>> crashEnd(int exitCode)
{
    return {std::nullopt, exitCode}; // Qt reports the ending signal as the code of a crash
}

PortHolder portHolder(quint16, qint64)
{
    return PortHolder::Unknown;
}

// Not looked up on macOS yet (libproc could tell).
QList<FolderHolder> folderHolders(const QString &)
{
    return {};
}

QString trayMenuText(QString text, bool)
{
    return text.replace(u'&', QStringLiteral("&&")).replace(u'\t', u' ');
}

} // namespace skein::platform
