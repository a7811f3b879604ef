// Release versions as update manifests name them, three to an input (one a line): read, and their
// precedence an order: antisymmetric, reflexive, transitive; build metadata and a leading "v" change
// nothing.
#include "fuzz_text.h"
#include "semver.h"

#include <cstdlib>

namespace {

int sign(int c)
{
    // Brings a comparison down to -1, 0 or 1, so the check below compares directions and not
    // sizes: 7 gives 1 - 0 = 1, -3 gives 0 - 1 = -1.
    return (c > 0) - (c < 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QStringList lines = fuzzText(data, size).split(QLatin1Char('\n'));
    QList<skein::SemVer> versions;
    // The min keeps first() inside a shorter list. Three versions make at most 27 triples in the
    // loops below.
    for (const QString &line : lines.first(std::min<qsizetype>(lines.size(), 3))) {
        const auto version = skein::parseSemVer(line);
        if (!version)
            continue;
        if (skein::compareSemVer(*version, *version) != 0)
            std::abort();
        // Appending works only on a line without build metadata of its own and without outer
        // whitespace, which would end up in the middle of the version.
        if (line == line.trimmed() && !line.contains(QLatin1Char('+'))) {
            const auto built = skein::parseSemVer(line + QStringLiteral("+build.7"));
            if (!built || skein::compareSemVer(*built, *version) != 0 || built->preRelease != version->preRelease)
                std::abort();
            if (!line.startsWith(QLatin1Char('v'))) {
                const auto named = skein::parseSemVer(u'v' + line);
                if (!named || skein::compareSemVer(*named, *version) != 0)
                    std::abort();
            }
        }
        versions << *version;
    }
    for (const skein::SemVer &a : versions) {
        for (const skein::SemVer &b : versions) {
            const int ab = sign(skein::compareSemVer(a, b));
            if (ab != -sign(skein::compareSemVer(b, a)))
                std::abort();
            for (const skein::SemVer &c : versions) {
                // Whenever a <= b and b <= c, a <= c must hold. The triples include repeated
                // versions.
                if (ab <= 0 && skein::compareSemVer(b, c) <= 0 && skein::compareSemVer(a, c) > 0)
                    std::abort();
            }
        }
    }
    return 0;
}
