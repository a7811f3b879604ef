#pragma once

#include <QDebug>
#include <QString>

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
    // The user agreed to mount over a folder with files in it (they are hidden while it is mounted).
    bool allowNonEmpty = false;

    friend bool operator==(const MountSettings &, const MountSettings &) = default;
};

/*! \brief One stored mount: its identity and its settings. The live mount is a Mount. */
struct MountRecord {
    QString id;
    MountSettings settings;
};

/*! \brief What a mount shows, kept current. */
enum class MountHealth {
    NotMounted,       ///< no process, or stopped by the user
    Starting,         ///< rclone runs; the mount has not answered yet
    Mounted,          ///< our mount is in the system's mount table and answers a probe
    Failed,           ///< rclone ended by itself
    Unhealthy,        ///< rclone runs but the mount is gone, or a probe of it failed or hung
    WaitingForServer, ///< was up (or marked for start); comes back once our server runs again
};

/*! \brief A mount's log keeps this many of its latest lines. */
inline constexpr int mountLogLimit = 10000;

/*! \brief 21 characters of [0-9a-zA-Z_-], each from one byte of the system's strong random source. */
QString newMountId();

/*! \brief The character \a value (its low 6 bits) stands for in a mount id. */
QChar mountIdChar(quint8 value);

QDebug operator<<(QDebug debug, const MountSettings &settings);
QDebug operator<<(QDebug debug, const MountRecord &record);

} // namespace skein
