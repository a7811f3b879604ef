/*
 * Keeps a mount's log and what is read out of it, makes mount ids and prints records for
 * debugging. Lines pass through appendLog, which masks and bounds them and feeds the upload queue
 * and the last error line. pendingUploads then weighs that queue against the remote control's
 * figures.
 */
#include "mountrecord.h"

#include <QRandomGenerator>

#include <algorithm>
#include <array>

namespace skein {

namespace {
bool isErrorLine(const QString &line)
{
    // rclone's levels: "ERROR : ", "CRITICAL: ", and Go's own "Fatal error: ".
    return line.contains(QLatin1String(" ERROR : ")) || line.contains(QLatin1String("CRITICAL")) ||
           line.contains(QLatin1String("Fatal error")) || line.startsWith(QLatin1String("Error: "));
}
} // namespace

QString MountRuntime::appendLog(const QString &given)
{
    QString line = given;
    if (remote) {
        line = maskRemoteCredentials(given, *remote);
        // Once raised, the flag stays raised for this remote; later lines cannot lower it.
        remote->announced = remote->announced || announcesRemoteControl(line, remote->port);
    }
    logs.append(line);
    if (logs.size() > mountLogLimit) {
        logs.removeFirst(); // constant time: the list keeps free space at its front
        ++droppedLines;
    }
    uploads.read(line);
    if (isErrorLine(line))
        lastErrorLine = line;
    return line;
}

int MountRuntime::pendingUploads() const
{
    // With 2 files queued in the log and 5 in the figures the answer is 5; without figures it is
    // 2.
    const int logged = uploads.size();
    return figures ? std::max(logged, int(figures->pendingUploads())) : logged;
}

QStringList MountRuntime::keptLog() const
{
    if (droppedLines == 0)
        return logs;
    // Made on each call and not kept in logs, so a full log comes back as 10001 lines.
    return QStringList{QStringLiteral("... %1 earlier lines dropped").arg(droppedLines)} + logs;
}

QChar mountIdChar(quint8 value)
{
    // 64 characters, so the mask fits the table exactly: 10 gives 'a', 36 gives 'A', and 255 is
    // masked to 63, which gives '-'.
    static constexpr char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_-";
    return QLatin1Char(alphabet[value & 63]);
}

QString newMountId()
{
    std::array<quint32, 21> words;
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    QString id;
    id.reserve(int(words.size()));
    // Each word gives its low byte, of which 6 bits count: 21 characters carry 126 random bits.
    for (quint32 word : words)
        id += mountIdChar(quint8(word));
    return id;
}

QDebug operator<<(QDebug debug, const MountSettings &settings)
{
    // Puts the caller's spacing back on return, as nospace() below changes the stream itself.
    QDebugStateSaver saver(debug);
    debug.nospace() << "src=" << settings.src << ", dst=" << settings.dst << ", mountOnStart=" << settings.mountOnStart
                    << ", networkMode=" << settings.networkMode << ", cacheMode=" << settings.cacheMode
                    << ", customArgs=" << settings.customArgs << ", bwLimit=" << settings.bwLimit;
    return debug;
}

QDebug operator<<(QDebug debug, const MountRecord &record)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "MountRecord(id=" << record.id << ", " << record.settings << ", pid=" << record.runtime.pid
                    << ")";
    return debug;
}

} // namespace skein
