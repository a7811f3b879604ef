#pragma once

#include "host.h"
#include <QString>

namespace skein {

/*! \brief True when the storage file could not be read whole at start: whatever it lost is kept
    in a copy, and nothing is to be written at start in its place. */
bool storageFileDamaged(Files &files);

} // namespace skein
