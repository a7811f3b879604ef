/*
 * Turns the two JSON answers of a mount's rclone into one MountFigures value, adds such values up
 * over several mounts, and words them in three lengths. Reading is all or nothing for what the
 * texts rely on: one bad member discards the whole answer, so a half-read set of figures never
 * reaches a caller. The texts build a list of translated parts and join them, with sizes and rates
 * going through one shared formatter. Nothing here keeps state, so the functions can be called in
 * any order.
 */
#include "mountfigures.h"

#include "locales/i18n.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>

namespace skein {

using nlohmann::ordered_json;

namespace {

// None stands for a missing member, another type (3.0 is a float, not an integer) or a negative
// number, so a caller can tell a bad answer from a real 0. An unsigned value beyond the qint64
// range turns negative in the conversion and is refused too.
std::optional<qint64> count(const ordered_json &object, const char *name)
{
    const auto it = object.find(name);
    if (it == object.end() || !it->is_number_integer() || it->get<qint64>() < 0)
        return std::nullopt;
    return it->get<qint64>();
}

QString sizeText(const I18n &i18n, double bytes)
{
    // As the system's file managers write sizes, with the digits of the active language.
    // A rate rclone reports may be any double: held within what a size can be.
    const double held = std::clamp(bytes, 0.0, double(std::numeric_limits<qint64>::max()) / 2);
    // The upper bound is halved because the largest qint64 rounds up to 2^63 as a double, one more
    // than the type holds; 2^62 converts back without overflow. The format divides by 1024 and
    // keeps one decimal: 1536 bytes read as 1.5 kB.
    return QLocale(i18n.language()).formattedDataSize(qint64(held), 1, QLocale::DataSizeTraditionalFormat);
}

QString joined(const QStringList &parts)
{
    return parts.join(QStringLiteral(" · "));
}

} // namespace

std::optional<MountFigures> readMountFigures(const ordered_json &vfsStats, const ordered_json &coreStats)
{
    if (!vfsStats.is_object() || !coreStats.is_object())
        return std::nullopt;
    MountFigures figures;
    // Without a cache mode rclone keeps no disk cache and names none.
    if (const auto cache = vfsStats.find("diskCache"); cache != vfsStats.end()) {
        if (!cache->is_object())
            return std::nullopt;
        const auto queued = count(*cache, "uploadsQueued");
        const auto uploading = count(*cache, "uploadsInProgress");
        const auto used = count(*cache, "bytesUsed");
        // Once a cache is named, all three counts are required.
        if (!queued || !uploading || !used)
            return std::nullopt;
        figures.uploadsQueued = *queued;
        figures.uploadsInProgress = *uploading;
        // Set even when 0, so an empty cache stays distinct from no cache.
        figures.cacheUsed = *used;
    }
    const auto bytes = count(coreStats, "bytes");
    const auto speed = coreStats.find("speed");
    if (!bytes || speed == coreStats.end() || !speed->is_number() || speed->get<double>() < 0)
        return std::nullopt;
    figures.transferred = *bytes;
    // The one count that may be missing or malformed without spoiling the answer; it then stays 0.
    if (const auto errors = count(coreStats, "errors"))
        figures.errors = *errors;
    const auto transferring = coreStats.find("transferring");
    if (transferring != coreStats.end() && !transferring->is_array())
        return std::nullopt;
    // A missing list counts as an empty one: the speed was checked above, but the rate stays 0.
    if (transferring != coreStats.end() && !transferring->empty())
        figures.rate = speed->get<double>();
    return figures;
}

MountFigures sumFigures(const QList<MountFigures> &figures)
{
    MountFigures sum;
    for (const MountFigures &one : figures) {
        sum.uploadsQueued = addSaturated(sum.uploadsQueued, one.uploadsQueued);
        sum.uploadsInProgress = addSaturated(sum.uploadsInProgress, one.uploadsInProgress);
        sum.rate += one.rate;
        sum.transferred = addSaturated(sum.transferred, one.transferred);
        // The sum has no cache size until a mount brings one: none, 100 and 50 give 150, while
        // only mounts without a cache give none.
        if (one.cacheUsed)
            sum.cacheUsed = addSaturated(sum.cacheUsed.value_or(0), *one.cacheUsed);
    }
    return sum;
}

QString figuresShortText(const I18n &i18n, const MountFigures &figures)
{
    QStringList parts;
    // Queued and running uploads count together: 2 queued and 1 going up show as 3.
    if (figures.pendingUploads() > 0)
        parts << i18n.translate(QStringLiteral("mount_figures_uploads"),
                                {{QStringLiteral("count"), figures.pendingUploads()}});
    if (figures.rate > 0)
        parts << i18n.translate(QStringLiteral("mount_figures_rate"),
                                {{QStringLiteral("rate"), sizeText(i18n, figures.rate)}});
    return joined(parts);
}

QString figuresFullText(const I18n &i18n, const MountFigures &figures)
{
    // Zeros are kept here, unlike in the short and spoken forms; only a mount without a cache
    // loses a part.
    QStringList parts{
        i18n.translate(QStringLiteral("mount_figures_queued"), {{QStringLiteral("count"), figures.uploadsQueued}}),
        i18n.translate(QStringLiteral("mount_figures_uploading"),
                       {{QStringLiteral("count"), figures.uploadsInProgress}}),
        i18n.translate(QStringLiteral("mount_figures_speed"),
                       {{QStringLiteral("rate"), sizeText(i18n, figures.rate)}})};
    if (figures.cacheUsed)
        parts << i18n.translate(QStringLiteral("mount_figures_cache"),
                                {{QStringLiteral("size"), sizeText(i18n, double(*figures.cacheUsed))}});
    parts << i18n.translate(QStringLiteral("mount_figures_transferred"),
                            {{QStringLiteral("size"), sizeText(i18n, double(figures.transferred))}});
    return joined(parts);
}

QString figuresSpokenText(const I18n &i18n, const MountFigures &figures)
{
    QStringList parts;
    if (figures.pendingUploads() > 0)
        parts << i18n.translate(QStringLiteral("mount_figures_pending"),
                                {{QStringLiteral("count"), figures.pendingUploads()}});
    if (figures.rate > 0)
        parts << i18n.translate(QStringLiteral("mount_figures_speed"),
                                {{QStringLiteral("rate"), sizeText(i18n, figures.rate)}});
    return joined(parts);
}

} // namespace skein
