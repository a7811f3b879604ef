#include "core/storedvalue.h"

#include "host.h"

#include <algorithm>

namespace skein {

bool readStoredSwitch(Host &host, const QString &key)
{
    const auto stored = host.storageGet(key);
    if (stored && *stored != QStringLiteral("true") && *stored != QStringLiteral("false"))
        host.keepUnreadable(key, false, 0);
    return stored == QStringLiteral("true");
}

bool storageFileDamaged(Host &host)
{
    const QList<UnreadableValue> unreadable = host.unreadableStorage();
    return std::any_of(unreadable.cbegin(), unreadable.cend(),
                       [](const UnreadableValue &value) { return value.key.isEmpty(); });
}

} // namespace skein
