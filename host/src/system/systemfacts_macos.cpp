#include "systemfacts.h"

namespace skein {

// Notifications go through the system's own centre; FUSE for macOS has no device to look for.
QCoro::Task<SystemFacts> systemFacts()
{
    co_return commonSystemFacts();
}

} // namespace skein
