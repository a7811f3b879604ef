#include "shell/contrast.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace skein {

namespace {

double linear(double channel)
{
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

QColor mixed(const QColor &from, const QColor &to, double t)
{
    const auto mix = [t](int a, int b) { return int(std::lround(a + (b - a) * t)); };
    return {mix(from.red(), to.red()), mix(from.green(), to.green()), mix(from.blue(), to.blue())};
}

double worstRatio(const QColor &color, const QList<QColor> &backgrounds)
{
    double worst = 21;
    for (const QColor &background : backgrounds)
        worst = std::min(worst, contrastRatio(color, background));
    return worst;
}

} // namespace

double relativeLuminance(const QColor &color)
{
    const QColor c = color.toRgb();
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor composite(const QColor &over, const QColor &under)
{
    const QColor top = over.toRgb();
    const QColor opaque(top.red(), top.green(), top.blue());
    return mixed(under.toRgb(), opaque, top.alphaF());
}

QColor readableOn(const QColor &foreground, const QList<QColor> &backgrounds, double ratio)
{
    const QColor start(foreground.red(), foreground.green(), foreground.blue());
    if (worstRatio(start, backgrounds) >= ratio)
        return start;
    std::optional<std::pair<double, QColor>> best; // the smaller change wins
    for (const QColor &end : {QColor(Qt::black), QColor(Qt::white)}) {
        if (worstRatio(end, backgrounds) < ratio)
            continue;
        double low = 0;
        double high = 1;
        for (int i = 0; i < 12; ++i) {
            const double mid = (low + high) / 2;
            (worstRatio(mixed(start, end, mid), backgrounds) >= ratio ? high : low) = mid;
        }
        // Rounding to whole channels may land just short: step on until the ratio holds.
        QColor found = mixed(start, end, high);
        while (worstRatio(found, backgrounds) < ratio && high < 1) {
            high = std::min(1.0, high + 1.0 / 256);
            found = mixed(start, end, high);
        }
        if (!best || high < best->first)
            best = std::pair{high, found};
    }
    if (best)
        return best->second;
    const QColor black(Qt::black);
    const QColor white(Qt::white);
    return worstRatio(black, backgrounds) >= worstRatio(white, backgrounds) ? black : white;
}

} // namespace skein
