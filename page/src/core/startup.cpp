#include "core/startup.h"

#include "host.h"
#include "mounts/mountstore.h"
#include "server/serverstore.h"

namespace skein {

QCoro::Task<> runStartupSequence(Host *host, ServerStore *server, MountStore *mounts)
{
    server->setDataDir(host->dataDir());
    co_await server->initVersionInfo();

    if (mounts)
        mounts->resetRuntimeState();
}

} // namespace skein
