#pragma once

#include "host.h"
#include "mountrecord.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace skein {

/*! \brief The rclone command line for \a settings; \a addedReferer tells whether the empty Referer
    header was appended (no argument before it mentions "referer:"). With a cache mode that queues
    writes, "-v" follows unless the custom arguments choose a log level: the log then tells of each
    queued upload. A \a controlPort (not 0) starts the remote control there, last, unless the custom
    arguments start one themselves. */
/*! \brief Whether rclone's log tells of each upload it queues for a mount with \a settings: at the
    level the program sets for a cache that keeps writes, or at one the user chose that shows them. */
bool logShowsUploads(const MountSettings &settings);

QStringList rcloneArguments(const MountSettings &settings, const QString &configPath, bool *addedReferer = nullptr,
                            quint16 controlPort = 0);

/*! \brief Throws a PageError saying what is wrong unless \a rate is empty (no limit) or a limit
    rclone's --bwlimit takes: bytes per second above 0 with an optional unit B, K, M, G, T or P
    (rclone's default unit is K; "Mi" and "MiB" are the same as "M"), or two of them as
    upload:download. rclone's timetables are not taken: the limit is also set live, which takes one. */
void checkBandwidthLimit(const QString &rate);

/*! \brief Throws a PageError unless \a dst is empty (checked elsewhere) or a full path on \a os: a
    folder named otherwise would depend on the program's working folder, and one starting with '-'
    would reach rclone and fusermount as an option. */
void checkMountTarget(OsType os, const QString &dst);

/*! \brief The five lines of mount.conf, pointing rclone at the server's WebDAV share. */
QString rcloneConfigText(const QString &port, OsType os = OsType::Linux);

/*! \brief The variable of rclone's environment that holds the credential it presents to the token
    gate. rclone reads it with the remote's `bearer_token_command` (see rcloneConfigText), and again
    after a 401. Not an RCLONE_CONFIG_ variable on purpose: rclone names the cache of a remote whose
    options come from the environment after those options, so a new credential at every start would
    leave the uploads queued by the last run behind in a cache nobody reads. */
inline constexpr char rcloneCredentialVariable[] = "SKEIN_GATE_CREDENTIAL";

/*! \brief A system command run to completion. */
struct SystemCommand {
    Program program;
    QStringList args;
    friend bool operator==(const SystemCommand &, const SystemCommand &) = default;
};

/*! \brief What frees the mount point \a dst on the system \a os; none on Windows. \a lazy detaches a
    mount that is still in use (a shell sitting in it) instead of failing. */
std::optional<SystemCommand> unmountCommand(OsType os, const QString &dst, bool lazy = false);

/*! \brief True when \a entry of the system's mount table is an rclone mount at \a dst. */
bool isRcloneMount(const MountTableEntry &entry, const QString &dst);

} // namespace skein
