/*
 * Turns an update source's JSON answer into an UpdateManifest and works out the key that selects
 * this build's package. parseManifest reads the release-wide members from the top level, then
 * takes the package's members from a single object, either the target's entry or the top level.
 * Missing text members stay empty, while an unusable document, version or size raises
 * ManifestError.
 */
#include "updatermanifest.h"

#include "semver.h"

#include <QSysInfo>

#include <nlohmann/json.hpp>

#include <limits>

namespace skein {

ManifestError::ManifestError(const QString &message) : std::runtime_error(message.toStdString()) {}

namespace {

QString textMember(const nlohmann::ordered_json &object, const char *name)
{
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

UpdateManifest parseManifest(const QByteArray &json, const QString &target)
{
    // The last argument turns parse exceptions off: malformed JSON comes back as a discarded value
    // instead.
    const auto doc = nlohmann::ordered_json::parse(json.constData(), json.constData() + json.size(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        throw ManifestError(QStringLiteral("the answer is not a JSON object"));

    UpdateManifest m;
    m.version = textMember(doc, "version");
    if (m.version.isEmpty())
        m.version = textMember(doc, "name");
    if (m.version.isEmpty())
        throw ManifestError(QStringLiteral("the answer names no version"));
    if (!parseSemVer(m.version))
        throw ManifestError(QStringLiteral("the version \"%1\" is not a semantic version").arg(m.version));
    m.notes = textMember(doc, "notes");
    m.pubDate = textMember(doc, "pub_date");

    // One object supplies url, signature and size together, so a platform entry without a
    // signature does not inherit the top-level one.
    const nlohmann::ordered_json *source = &doc;
    if (const auto platforms = doc.find("platforms"); platforms != doc.end() && platforms->is_object()) {
        if (const auto entry = platforms->find(target.toStdString()); entry != platforms->end() && entry->is_object())
            source = &*entry;
    }
    m.url = textMember(*source, "url").trimmed();
    m.signature = textMember(*source, "signature").trimmed();
    // A null size counts as not given. The upper bound keeps the cast to qint64 from overflowing.
    if (const auto size = source->find("size"); size != source->end() && !size->is_null()) {
        if (!size->is_number_unsigned() || size->get<std::uint64_t>() == 0 ||
            size->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
            throw ManifestError(QStringLiteral("the package size is not a whole number of bytes"));
        m.size = qint64(size->get<std::uint64_t>());
    }
    return m;
}

QString updateTarget()
{
    QString os = QSysInfo::kernelType();
    if (os == QLatin1String("winnt"))
        os = QStringLiteral("windows");
    // An arm64 build on macOS gives "darwin" and "arm64", hence "darwin-aarch64".
    QString arch = QSysInfo::buildCpuArchitecture();
    if (arch == QLatin1String("arm64"))
        arch = QStringLiteral("aarch64");
    else if (arch == QLatin1String("i386"))
        arch = QStringLiteral("i686");
    return os + QLatin1Char('-') + arch;
}

} // namespace skein
