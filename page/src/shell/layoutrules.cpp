/*
 * Holds layout decisions as plain functions without widgets: tab order, content width and link
 * addresses.
 */
#include "shell/layoutrules.h"

#include <algorithm>
#include <array>

namespace skein {

QStringList orderTabKeys(QStringList keys)
{
    static const QStringList fixed = {QStringLiteral("home"), QStringLiteral("mount"), QStringLiteral("storage"),
                                      QStringLiteral("settings")};
    // A key outside the fixed list has index -1 and sorts after the fixed ones: zeta, settings,
    // alpha, home becomes home, settings, alpha, zeta.
    std::stable_sort(keys.begin(), keys.end(), [](const QString &a, const QString &b) {
        const qsizetype ia = fixed.indexOf(a);
        const qsizetype ib = fixed.indexOf(b);
        if (ia >= 0 || ib >= 0)
            return ia >= 0 && (ib < 0 || ia < ib);
        return QString::localeAwareCompare(a, b) < 0;
    });
    return keys;
}

int contentColumnWidth(int windowWidth)
{
    // Must stay in descending order, since the first one that fits is returned: 1100 gives 1024,
    // while 500 fits none and gives 500.
    static constexpr std::array breakpoints = {1536, 1280, 1024, 768, 640};
    for (int bp : breakpoints) {
        if (windowWidth >= bp)
            return bp;
    }
    return std::max(0, windowWidth);
}

QString resolveLinkAddress(const QString &value, const std::function<QString(const QString &)> &translate)
{
    if (value.startsWith(QLatin1String("http")))
        return value;
    return translate(value);
}

} // namespace skein
