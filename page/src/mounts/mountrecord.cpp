#include "mountrecord.h"

#include <QRandomGenerator>

#include <array>

namespace skein {

bool MountRecord::sameSettings(const MountRecord &other) const
{
    return id == other.id && src == other.src && dst == other.dst && mountOnStart == other.mountOnStart &&
           networkMode == other.networkMode && cacheMode == other.cacheMode && customArgs == other.customArgs;
}

QChar mountIdChar(quint8 value)
{
    static constexpr char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_-";
    return QLatin1Char(alphabet[value & 63]);
}

QString newMountId()
{
    std::array<quint32, 21> words;
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    QString id;
    id.reserve(int(words.size()));
    for (quint32 word : words)
        id += mountIdChar(quint8(word));
    return id;
}

QDebug operator<<(QDebug debug, const MountRecord &record)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "MountRecord(id=" << record.id << ", src=" << record.src << ", dst=" << record.dst
                    << ", mountOnStart=" << record.mountOnStart << ", networkMode=" << record.networkMode
                    << ", cacheMode=" << record.cacheMode << ", customArgs=" << record.customArgs
                    << ", pid=" << record.pid << ")";
    return debug;
}

} // namespace skein
