#pragma once

#include <QString>

#include <QCoroTask>

namespace skein {

class Host;
class ServerStore;

/*! \brief Frees the mount point \a dst with the system's unmount command (nothing on Windows).
    Its exit code is not looked at; only a command that cannot run fails. */
QCoro::Task<> unmountMountPoint(Host &host, QString dst);

/*! \brief Writes mount.conf in dataDir for a fresh admin token and the server's port (owner-only,
    replaced atomically); resolves with its path. */
QCoro::Task<QString> writeRcloneConfig(ServerStore &server);

} // namespace skein
