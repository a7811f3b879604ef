#include "rclone.h"

#include "rclonecontrol.h"
#include "uploadqueue.h"

#include "core/pageerror.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>

namespace skein {

QStringList rcloneArguments(const MountSettings &settings, const QString &configPath, bool *addedReferer,
                            quint16 controlPort)
{
    QStringList args{QStringLiteral("mount"),
                     QStringLiteral("skein:") + settings.src,
                     settings.dst,
                     QStringLiteral("--config"),
                     configPath,
                     QStringLiteral("--vfs-cache-mode"),
                     settings.cacheMode.isEmpty() ? QStringLiteral("off") : settings.cacheMode,
                     QStringLiteral("--timeout"),
                     QStringLiteral("2h")};
    if (settings.networkMode)
        args << QStringLiteral("--network-mode");
    // Before the custom arguments: a limit the user wrote there has the last word at start.
    if (!settings.bwLimit.isEmpty())
        args << QStringLiteral("--bwlimit") << settings.bwLimit;
    // No quoting, nothing dropped: two spaces in a row give an empty argument, as the user typed it.
    if (!settings.customArgs.isEmpty())
        args << settings.customArgs.split(QLatin1Char(' '));
    const bool hasReferer = std::any_of(args.cbegin(), args.cend(), [](const QString &arg) {
        return arg.toLower().contains(QLatin1String("referer:"));
    });
    // A Referer the user set (or one in a path) stands; otherwise send an empty one.
    if (!hasReferer)
        args << QStringLiteral("--header") << QStringLiteral("Referer:");
    // Queued uploads are followed in the log, which tells of them at the INFO level.
    const bool cachesWrites =
        settings.cacheMode == QLatin1String("writes") || settings.cacheMode == QLatin1String("full");
    if (cachesWrites && !choosesLogLevel(settings.customArgs))
        args << QStringLiteral("-v");
    if (controlPort != 0 && !choosesRemoteControl(settings.customArgs))
        args << remoteControlArguments(controlPort);
    if (addedReferer)
        *addedReferer = !hasReferer;
    return args;
}

bool logShowsUploads(const MountSettings &settings)
{
    const bool cachesWrites =
        settings.cacheMode == QLatin1String("writes") || settings.cacheMode == QLatin1String("full");
    if (!cachesWrites || !choosesLogLevel(settings.customArgs))
        return true;
    // The queue is told at the INFO level: -v and more, or a level named INFO or DEBUG.
    static const QRegularExpression shows(
        QStringLiteral(R"(^(?:-v+|--verbose(?:=.*)?|--log-level(?:=(?:INFO|DEBUG))?)$)"));
    const QStringList args = settings.customArgs.split(QLatin1Char(' '));
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--log-level"))
            return i + 1 < args.size() &&
                   (args.at(i + 1) == QLatin1String("INFO") || args.at(i + 1) == QLatin1String("DEBUG"));
        if (shows.match(args.at(i)).hasMatch())
            return true;
    }
    return false;
}

void checkBandwidthLimit(const QString &rate)
{
    if (rate.isEmpty())
        return;
    static const QRegularExpression oneRate(QStringLiteral(R"(^(\d+(?:\.\d+)?)(?:[bB]|[kKmMgGtTpP](?:i[bB]?)?)?$)"));
    const QStringList sides = rate.split(QLatin1Char(':'));
    const bool understood = sides.size() <= 2 && std::all_of(sides.cbegin(), sides.cend(), [](const QString &side) {
                                const QRegularExpressionMatch match = oneRate.match(side);
                                return match.hasMatch() && match.captured(1).toDouble() > 0;
                            });
    if (!understood)
        throw PageError(QStringLiteral("the bandwidth limit \"%1\" is not understood: give bytes per second above 0 "
                                       "such as 512k or 1M (units B, K, M, G, T, P), or upload:download such as "
                                       "1M:4M; leave it empty for no limit")
                            .arg(rate),
                        QStringLiteral("error_bw_limit"), {{QStringLiteral("limit"), rate}});
}

QString rcloneConfigText(const QString &port, OsType os)
{
    // The command prints the variable of rclone's own environment: the credential is neither in the
    // file nor on any command line.
    const QString printCredential =
        os == OsType::Windows ? QStringLiteral("cmd.exe /d /c echo %%1%").arg(QLatin1String(rcloneCredentialVariable))
                              : QStringLiteral("printenv %1").arg(QLatin1String(rcloneCredentialVariable));
    return QStringLiteral("[skein]\n"
                          "  type = webdav\n"
                          "  url = http://127.0.0.1:%1/dav\n"
                          "  vendor = other\n"
                          "  bearer_token_command = %2")
        .arg(port, printCredential);
}

void checkMountTarget(OsType os, const QString &dst)
{
    if (dst.isEmpty())
        return;
    static const QRegularExpression windowsTarget(QStringLiteral("^([A-Za-z]:[\\\\/]?|[\\\\/]{2}[^\\\\/]).*"));
    const bool full = os == OsType::Windows ? windowsTarget.match(dst).hasMatch() : dst.startsWith(QLatin1Char('/'));
    if (!full) {
        const QString example =
            os == OsType::Windows ? QStringLiteral("S: or C:\\Skein") : QStringLiteral("/home/you/skein");
        throw PageError(QStringLiteral("\"%1\" is not a full path: the mount folder is named from the top, "
                                       "like %2")
                            .arg(dst, example),
                        os == OsType::Windows ? QStringLiteral("error_not_full_path_windows")
                                              : QStringLiteral("error_not_full_path"),
                        {{QStringLiteral("path"), dst}});
    }
}

std::optional<SystemCommand> unmountCommand(OsType os, const QString &dst, bool lazy)
{
    // "--" first: whatever the folder is named, it is never taken for an option.
    const QString end = QStringLiteral("--");
    switch (os) {
    case OsType::MacOS:
        return SystemCommand{Program::Umount,
                             lazy ? QStringList{QStringLiteral("-f"), end, dst} : QStringList{end, dst}};
    case OsType::Linux:
        return SystemCommand{Program::Fusermount,
                             lazy ? QStringList{QStringLiteral("-u"), QStringLiteral("-z"), end, dst}
                                  : QStringList{QStringLiteral("-u"), end, dst}};
    case OsType::Windows:
        break;
    }
    return std::nullopt;
}

bool isRcloneMount(const MountTableEntry &entry, const QString &dst)
{
    if (dst.isEmpty() || QDir::cleanPath(entry.path) != QDir::cleanPath(dst))
        return false;
    // Linux names the type "fuse.rclone"; every system keeps rclone's source, our remote "skein:".
    return entry.type.endsWith(QLatin1String("rclone")) || entry.source.startsWith(QLatin1String("skein:"));
}

} // namespace skein
