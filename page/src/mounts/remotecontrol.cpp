/*
 * Text helpers without state of their own: they build rclone's remote control flags, find such
 * flags in custom arguments, and mask or recognise its log lines.
 */
#include "remotecontrol.h"

#include <algorithm>

namespace skein {

QStringList remoteControlArguments(quint16 port)
{
    return {QStringLiteral("--rc"), QStringLiteral("--rc-addr"), QStringLiteral("127.0.0.1:%1").arg(port)};
}

bool choosesRemoteControl(const QString &customArgs)
{
    const QStringList args = customArgs.split(QLatin1Char(' '));
    // Related flags do not count: "--rc-addr" alone gives false.
    return std::any_of(args.cbegin(), args.cend(), [](const QString &arg) {
        return arg == QLatin1String("--rc") || arg.startsWith(QLatin1String("--rc="));
    });
}

QString maskControlCredentials(QString line, const RcloneControl &remote)
{
    // An empty secret would match at every position and scatter XXXX through the line.
    for (const QString &secret : {remote.password, remote.user})
        if (!secret.isEmpty())
            line.replace(secret, QStringLiteral("XXXX"));
    return line;
}

bool announcesRemoteControl(const QString &line, quint16 port)
{
    // The slash after the port keeps 557 from matching a line about 5572.
    return line.contains(QStringLiteral("Serving remote control on http://127.0.0.1:%1/").arg(port));
}

} // namespace skein
