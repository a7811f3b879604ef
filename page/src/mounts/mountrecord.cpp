/*
 * Makes the random ids of mounts and prints settings and records to the debug stream, a record's
 * text including that of its settings.
 */
#include "mountrecord.h"

#include <QRandomGenerator>

#include <algorithm>
#include <array>

namespace skein {

QChar mountIdChar(quint8 value)
{
    static constexpr char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_-";
    // The alphabet has 64 characters, so the mask keeps the index in range and favours none: 75 &
    // 63 is 11, which gives 'b'.
    return QLatin1Char(alphabet[value & 63]);
}

QString newMountId()
{
    // One word per character, of which 6 bits count: 126 random bits in an id.
    std::array<quint32, 21> words;
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    QString id;
    id.reserve(int(words.size()));
    for (quint32 word : words)
        id += mountIdChar(quint8(word));
    return id;
}

QDebug operator<<(QDebug debug, const MountSettings &settings)
{
    // Restores the caller's spacing on return, which nospace() would otherwise leave changed.
    QDebugStateSaver saver(debug);
    debug.nospace() << "src=" << settings.src << ", dst=" << settings.dst << ", mountOnStart=" << settings.mountOnStart
                    << ", networkMode=" << settings.networkMode << ", cacheMode=" << settings.cacheMode
                    << ", customArgs=" << settings.customArgs << ", bwLimit=" << settings.bwLimit
                    << ", allowNonEmpty=" << settings.allowNonEmpty;
    return debug;
}

QDebug operator<<(QDebug debug, const MountRecord &record)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "MountRecord(id=" << record.id << ", " << record.settings << ")";
    return debug;
}

} // namespace skein
