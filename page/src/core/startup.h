#pragma once

#include <QCoroTask>

namespace skein {

class Host;
class ServerStore;
class MountStore;

/*! \brief The page's start-up sequence, each step after the previous one: resolve dataDir, build
    the version text, reset the mounts' runtime state. Fails with the first step that fails. */
QCoro::Task<> runStartupSequence(Host *host, ServerStore *server, MountStore *mounts);

} // namespace skein
