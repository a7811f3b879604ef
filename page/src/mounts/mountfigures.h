#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <limits>
#include <optional>

namespace skein {

class I18n;

/*! \brief \a a + \a b, held at the largest (or smallest) value instead of wrapping: the figures
    come from another program and may be anything. */
template <typename T> T addSaturated(T a, T b)
{
    T sum{};
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
    return sum;
}

/*! \brief What a running mount's rclone tells through its remote control: its uploads and transfers. */
struct MountFigures {
    qint64 uploadsQueued = 0;        // written files waiting to go up (vfs/stats diskCache.uploadsQueued)
    qint64 uploadsInProgress = 0;    // going up now (diskCache.uploadsInProgress)
    double rate = 0;                 // bytes per second while something is transferred, else 0
    std::optional<qint64> cacheUsed; // bytes in the cache (diskCache.bytesUsed); none without a cache
    qint64 transferred = 0;          // bytes that arrived since rclone started (core/stats bytes, less failed tries)
    qint64 errors = 0;               // transfers that failed since rclone started (core/stats errors)

    /*! \brief Uploads not finished yet: queued and in progress. */
    qint64 pendingUploads() const { return addSaturated(uploadsQueued, uploadsInProgress); }
    /*! \brief True when nothing is waiting or moving. */
    bool idle() const { return pendingUploads() == 0 && rate <= 0; }

    friend bool operator==(const MountFigures &, const MountFigures &) = default;
};

/*! \brief The figures in the answers of rclone's "vfs/stats" and "core/stats"; nothing when either
    is not what rclone answers (a member missing or of another type, a negative count). The rate is
    rclone's "speed" while its "transferring" list has an entry: once transfers end, rclone's average
    only decays, and a rate shown then would be stale. */
std::optional<MountFigures> readMountFigures(const nlohmann::ordered_json &vfsStats,
                                             const nlohmann::ordered_json &coreStats);

/*! \brief The figures of several mounts added up; a cache size where any has one. */
MountFigures sumFigures(const QList<MountFigures> &figures);

/*! \brief The row's short form, "↑ 3 · 1.2 MB/s": each part only when it is not zero; empty when idle. */
QString figuresShortText(const I18n &i18n, const MountFigures &figures);
/*! \brief Every figure, labelled, for the log dialog: queued, uploading, rate, cache used, transferred. */
QString figuresFullText(const I18n &i18n, const MountFigures &figures);
/*! \brief The uploads and the rate in words, as the tray's tooltip and a screen reader give them;
    empty when idle. */
QString figuresSpokenText(const I18n &i18n, const MountFigures &figures);

} // namespace skein
