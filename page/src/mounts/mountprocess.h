#pragma once

#include "mountrecord.h"

#include <QString>

#include <QCoroTask>

namespace skein {

class Host;
class MountStore;
class ServerStore;

/*! \brief Frees the mount point \a dst with the system's unmount command (nothing on Windows).
    Its exit code is not looked at; only a command that cannot run fails. */
QCoro::Task<> unmountMountPoint(Host &host, QString dst);

/*! \brief Writes mount.conf in dataDir for a fresh admin token and the server's port (owner-only,
    replaced atomically); resolves with its path. */
QCoro::Task<QString> writeRcloneConfig(ServerStore &server);

/*! \brief Starts rclone for \a record. Resolves with the record holding the new process and a
    fresh log; the caller stores it. Output that arrives before it is stored is kept for it. */
QCoro::Task<MountRecord> startMountProcess(MountStore &store, MountRecord record);

/*! \brief Kills the record's process (if any) and unmounts its dst. Resolves with the record
    without process; its log is left as it was. */
QCoro::Task<MountRecord> stopMountProcess(MountStore &store, MountRecord record);

} // namespace skein
