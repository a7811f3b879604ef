#pragma once

// The release manifest an update source answers with.

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>

namespace skein {

/*! \brief A source answered something that is not a manifest; the next source is tried. */
class ManifestError : public std::runtime_error {
public:
    explicit ManifestError(const QString &message);
};

struct UpdateManifest {
    QString version;
    QString notes;
    QString pubDate;
    QString url;                // empty when not given for the target
    QString signature;          // empty when not given for the target
    std::optional<qint64> size; // the package's exact size in bytes, when given
};

/*! \brief Reads \a json: the release's `version` (or `name`) must be a semantic version; `url` and
    `signature` (and the optional `size`, a whole number of bytes) come from `platforms`[\a target] when the
    document has that entry, else from its top level.
    Throws ManifestError for anything else. */
UpdateManifest parseManifest(const QByteArray &json, const QString &target);

/*! \brief This build's target key, e.g. "linux-x86_64", "windows-x86_64", "darwin-aarch64". */
QString updateTarget();

} // namespace skein
