#pragma once

#include <QList>
#include <QString>

#include <optional>

#include <QCoroTask>

namespace skein {

class Host;
class ServerStore;
struct FolderHolder;

/*! \brief The processes holding a folder as the log and the toasts name them: "1234 (bash), 99 (less)". */
QString holdersText(const QList<FolderHolder> &holders);

/*! \brief Frees the mount point \a dst with the system's unmount command (nothing on Windows),
    detaching it while still in use when \a lazy. Its exit code is not looked at; only a command
    that cannot run fails. */
QCoro::Task<> unmountMountPoint(Host &host, QString dst, bool lazy = false);

/*! \brief Whether the system's mount table has an rclone mount at \a dst; nothing when the system
    cannot tell. */
std::optional<bool> rcloneMountedAt(Host &host, const QString &dst);

/*! \brief Frees \a dst of an rclone mount that no process of ours serves (the caller knows none
    does): a dead one left by a killed rclone, or one whose rclone outlived an earlier run. Lazily
    when it is in use. Resolves with the line for the record's log, or nothing when none was there. */
QCoro::Task<QString> clearDeadMount(Host &host, QString dst);

/*! \brief Writes mount.conf in dataDir for a fresh admin token and the server's port (owner-only,
    replaced atomically); resolves with its path. */
QCoro::Task<QString> writeRcloneConfig(ServerStore &server);

} // namespace skein
