/*
 * Parses semantic versions and ranks them. The pattern in parseSemVer() admits no empty
 * identifiers and no numeric ones with leading zeros, and compareSemVer() relies on both when it
 * compares pre-release parts as text.
 */
#include "semver.h"

#include <QRegularExpression>

#include <algorithm>

namespace skein {

namespace {

bool isNumeric(const QString &identifier)
{
    return std::all_of(identifier.begin(), identifier.end(), [](QChar c) { return c.isDigit(); });
}

} // namespace

std::optional<SemVer> parseSemVer(QStringView text)
{
    // Refuses "1.02.3" and "1.2.3-01" for their leading zeros but takes "1.2.3-01a", whose last
    // part is not a number.
    static const QRegularExpression pattern(QStringLiteral(
        "^v?(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)"
        "(?:-((?:0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*)(?:\\.(?:0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*))*))?"
        "(?:\\+[0-9A-Za-z-]+(?:\\.[0-9A-Za-z-]+)*)?$"));
    const QRegularExpressionMatch m = pattern.match(text.trimmed().toString());
    if (!m.hasMatch())
        return std::nullopt;
    SemVer v;
    bool ok[3] = {};
    // The pattern sets no limit on digits, so ok turns false for a number beyond 64 bits.
    v.major = m.capturedView(1).toULongLong(&ok[0]);
    v.minor = m.capturedView(2).toULongLong(&ok[1]);
    v.patch = m.capturedView(3).toULongLong(&ok[2]);
    if (!ok[0] || !ok[1] || !ok[2])
        return std::nullopt; // too large to compare
    // Without a pre-release part the list stays empty, which is how compareSemVer() knows a
    // release.
    if (m.hasCaptured(4))
        v.preRelease = m.captured(4).split(QLatin1Char('.'));
    return v;
}

int compareSemVer(const SemVer &a, const SemVer &b)
{
    for (auto [x, y] : {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}}) {
        if (x != y)
            return x < y ? -1 : 1;
    }
    // A release outranks any of its pre-releases.
    if (a.preRelease.isEmpty() || b.preRelease.isEmpty())
        return int(a.preRelease.isEmpty()) - int(b.preRelease.isEmpty());
    for (qsizetype i = 0; i < std::min(a.preRelease.size(), b.preRelease.size()); ++i) {
        const QString &x = a.preRelease[i];
        const QString &y = b.preRelease[i];
        const bool xNum = isNumeric(x);
        const bool yNum = isNumeric(y);
        if (xNum && yNum) {
            // Comparing text alone would put "10" before "9"; length decides first and also copes
            // with numbers of any size.
            if (x.size() != y.size()) // no leading zeros, so longer is larger
                return x.size() < y.size() ? -1 : 1;
            if (const int c = x.compare(y); c != 0)
                return c < 0 ? -1 : 1;
        } else if (xNum != yNum) {
            return xNum ? -1 : 1; // numeric identifiers rank below alphanumeric ones
        } else if (const int c = x.compare(y); c != 0) {
            return c < 0 ? -1 : 1; // ASCII order
        }
    }
    if (a.preRelease.size() == b.preRelease.size())
        return 0;
    // All shared identifiers are equal, so the shorter list ranks lower: "rc" comes before "rc.1".
    return a.preRelease.size() < b.preRelease.size() ? -1 : 1;
}

} // namespace skein
