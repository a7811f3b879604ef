#pragma once

#include "host.h"
#include "mountfigures.h"
#include "rcloneremote.h"
#include "uploadqueue.h"

#include <QDebug>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>

namespace skein {

/*! \brief What the user sets for a mount: a server folder, a local place for it and the rclone options. */
struct MountSettings {
    QString src;
    QString dst;
    bool mountOnStart = false;
    bool networkMode = false;
    QString cacheMode = QStringLiteral("off");
    QString customArgs;
    // rclone's --bwlimit: bytes per second ("512k", "1M") or upload:download ("1M:4M"); empty for none.
    QString bwLimit;

    friend bool operator==(const MountSettings &, const MountSettings &) = default;
};

/*! \brief What a record shows, kept current. */
enum class MountHealth {
    NotMounted,       ///< no process, or stopped by the user
    Starting,         ///< rclone runs; the mount has not answered yet
    Mounted,          ///< our mount is in the system's mount table and answers a probe
    Failed,           ///< rclone ended by itself
    Unhealthy,        ///< rclone runs but the mount is gone, or a probe of it failed or hung
    WaitingForServer, ///< was up (or marked for start); comes back once our server runs again
};

/*! \brief A record's log keeps this many of its latest lines. */
inline constexpr int mountLogLimit = 10000;

/*! \brief The state of a mount's rclone process in this run of the program; never used after loading. */
struct MountRuntime {
    // The child is also the command its events arrive through.
    QPointer<ChildProcess> child;
    qint64 pid = 0;
    // Identity of the process whose output `logs` holds: the current one or the last one.
    quint64 logOwner = 0;
    // The latest lines (at most mountLogLimit) and how many older ones were dropped before them.
    QStringList logs;
    qint64 droppedLines = 0;

    MountHealth health = MountHealth::NotMounted;
    // Why the record failed or is unhealthy: the last error line of rclone or what a check found.
    QString healthDetail;
    // The last line rclone wrote at its ERROR level or above.
    QString lastErrorLine;
    // What rclone still has to upload, and whether a stop is waiting for it.
    UploadQueue uploads;
    bool waitingForUploads = false;
    // A stop of ours is under way: the end of the process is no failure.
    bool stopping = false;
    // A dead mount cleared at start-up: told again in the log of the record's next process.
    QString clearedNote;
    // When the process started (ms since the epoch): a mount may take a while to appear.
    qint64 startedAt = 0;
    // The process's remote control, when the program started it (not when the user's arguments did).
    std::optional<RcloneRemote> remote;
    // What the remote control told last; none when it is not ours or did not answer sensibly.
    std::optional<MountFigures> figures;
    // A remote control that failed is told in the log once per process.
    bool remoteTroubleTold = false;

    bool mounted() const { return !child.isNull(); }
    /*! \brief Appends a line of the process (the remote control's credentials masked), dropping the
        oldest beyond mountLogLimit; resolves with the line as kept. */
    QString appendLog(const QString &line);
    /*! \brief Uploads not done yet: the larger of what the log and the remote control tell. The log
        tells of a queued file at once, the remote control only at its next look; it also counts what
        the log does not show (a log level the user chose). */
    int pendingUploads() const;
    /*! \brief The log as kept: a first line telling how many lines were dropped, if any, then the lines. */
    QStringList keptLog() const;
    /*! \brief Forgets the process and what its remote control told; its log stays. */
    void clearProcess()
    {
        child = nullptr;
        pid = 0;
        remote.reset();
        figures.reset();
    }
};

/*! \brief One mount: its identity, its settings and the runtime state of its rclone process. */
struct MountRecord {
    QString id;
    MountSettings settings;
    MountRuntime runtime;

    bool mounted() const { return runtime.mounted(); }
};

/*! \brief 21 characters of [0-9a-zA-Z_-], each from one byte of the system's strong random source. */
QString newMountId();

/*! \brief The character \a value (its low 6 bits) stands for in a mount id. */
QChar mountIdChar(quint8 value);

QDebug operator<<(QDebug debug, const MountSettings &settings);
QDebug operator<<(QDebug debug, const MountRecord &record);

} // namespace skein
