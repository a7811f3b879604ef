#include "core/startup.h"

#include "host.h"
#include "mounts/mountstore.h"
#include "server/serverstore.h"

namespace skein {

QCoro::Task<> runStartupSequence(Host *host, ServerStore *server, MountStore *mounts)
{
    server->setDataDir(host->dataDir());
    co_await server->initVersionInfo();

    if (mounts) {
        mounts->resetRuntimeState();
        // Before anything mounts: no dead mount point from an earlier run is left in the way.
        co_await mounts->clearDeadMounts();
    }
}

} // namespace skein
