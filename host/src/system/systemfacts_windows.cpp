#include "systemfacts.h"

namespace skein {

// Notifications go through the system's own centre, and mounts through WinFsp: nothing more to ask.
QCoro::Task<SystemFacts> systemFacts()
{
    co_return commonSystemFacts();
}

} // namespace skein
