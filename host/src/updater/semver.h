#pragma once

// Semantic versions (MAJOR.MINOR.PATCH[-pre.release][+build]) and their precedence.

#include <QString>
#include <QStringList>

#include <optional>

namespace skein {

struct SemVer {
    quint64 major = 0;
    quint64 minor = 0;
    quint64 patch = 0;
    QStringList preRelease; // identifiers; empty for a release
};

/*! \brief Parses \a text; a leading "v" is allowed (release names often carry one). Build metadata is dropped. */
std::optional<SemVer> parseSemVer(QStringView text);

/*! \brief Negative, zero or positive as \a a has lower, equal or higher precedence than \a b. */
int compareSemVer(const SemVer &a, const SemVer &b);

} // namespace skein
