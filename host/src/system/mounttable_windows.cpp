#include "mounttable.h"

namespace skein {

// Drive letters have no mount table to read; the probe alone tells whether a mount answers.
std::optional<QList<MountTableEntry>> readMountTable()
{
    return std::nullopt;
}

} // namespace skein
