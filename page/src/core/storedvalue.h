#pragma once

#include <QString>

namespace skein {

class Host;

/*! \brief A stored switch, "true" or "false". Any other text cannot be read: it is kept
    (Host::keepUnreadable()) and reads as false. */
bool readStoredSwitch(Host &host, const QString &key);

/*! \brief True when the storage file could not be read whole at start: whatever it lost is kept
    in a copy, and nothing is to be written at start in its place. */
bool storageFileDamaged(Host &host);

} // namespace skein
