#include "core/storedvalue.h"

#include "host.h"

#include <algorithm>

namespace skein {

bool storageFileDamaged(Files &files)
{
    const QList<UnreadableValue> unreadable = files.unreadableStorage();
    return std::any_of(unreadable.cbegin(), unreadable.cend(),
                       [](const UnreadableValue &value) { return value.key.isEmpty(); });
}

} // namespace skein
