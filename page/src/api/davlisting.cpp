#include "api/davlisting.h"

#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>

namespace skein {

namespace {

const QString davNamespace = QStringLiteral("DAV:");
const QString sharePrefix = QStringLiteral("/dav");

bool isDav(const QXmlStreamReader &xml, QLatin1StringView name)
{
    return xml.namespaceUri() == davNamespace && xml.name() == name;
}

// The segments of a path on the share; nothing when one of them is "." or "..", which a listing
// never names on purpose.
std::optional<QStringList> segmentsOf(const QString &path)
{
    QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &segment : std::as_const(segments)) {
        if (segment == QLatin1String(".") || segment == QLatin1String(".."))
            return std::nullopt;
    }
    return segments;
}

// Where an href leads, as segments below the share's top; nothing when it leads elsewhere.
std::optional<QStringList> hrefSegments(const QString &href)
{
    const QUrl url(href.trimmed(), QUrl::TolerantMode);
    if (!url.isValid())
        return std::nullopt;
    const QString path = url.path(QUrl::FullyDecoded);
    if (!path.startsWith(sharePrefix))
        return std::nullopt;
    const QString rest = path.mid(sharePrefix.size());
    if (!rest.isEmpty() && !rest.startsWith(QLatin1Char('/')))
        return std::nullopt; // "/davx" is not on the share
    return segmentsOf(rest);
}

} // namespace

QString normalServerPath(const QString &path)
{
    QStringList kept;
    for (const QString &segment : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (segment == QLatin1String("..")) {
            if (!kept.isEmpty())
                kept.removeLast();
        } else if (segment != QLatin1String("."))
            kept << segment;
    }
    return QLatin1Char('/') + kept.join(QLatin1Char('/'));
}

QString parentServerPath(const QString &path)
{
    const QString normal = normalServerPath(path);
    const qsizetype slash = normal.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : normal.left(slash);
}

QString childServerPath(const QString &folder, const QString &name)
{
    const QString parent = normalServerPath(folder);
    return parent == QLatin1String("/") ? parent + name : parent + QLatin1Char('/') + name;
}

QByteArray davFolderPath(const QString &folder)
{
    QByteArray path = sharePrefix.toLatin1() + '/';
    for (const QString &segment : normalServerPath(folder).split(QLatin1Char('/'), Qt::SkipEmptyParts))
        path += QUrl::toPercentEncoding(segment) + '/';
    return path;
}

std::optional<QStringList> parseDavFolders(QByteArrayView xml, const QString &folder, QString *problem)
{
    const auto fail = [problem](const QString &text) -> std::optional<QStringList> {
        if (problem)
            *problem = text;
        return std::nullopt;
    };
    if (xml.size() > maxFolderListingBytes)
        return fail(QStringLiteral("the listing is larger than %1 bytes").arg(maxFolderListingBytes));
    const QStringList here = segmentsOf(normalServerPath(folder)).value_or(QStringList());

    QXmlStreamReader reader(xml.toByteArray());
    QStringList names;
    bool root = true;
    int depth = 0;         // elements open inside the multistatus
    int responseDepth = 0; // the depth of the response being read, 0 outside one
    QString href;
    bool collection = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (root) {
                if (!isDav(reader, QLatin1StringView("multistatus")))
                    return fail(QStringLiteral("the answer is not a WebDAV listing (its root element is %1)")
                                    .arg(reader.qualifiedName().toString()));
                root = false;
                continue;
            }
            ++depth;
            if (responseDepth == 0 && depth == 1 && isDav(reader, QLatin1StringView("response"))) {
                responseDepth = depth;
                href.clear();
                collection = false;
            } else if (responseDepth != 0 && depth == responseDepth + 1 && isDav(reader, QLatin1StringView("href"))) {
                href = reader.readElementText(QXmlStreamReader::IncludeChildElements);
                --depth; // readElementText consumed the end of the element
            } else if (responseDepth != 0 && isDav(reader, QLatin1StringView("collection"))) {
                collection = true;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (depth == responseDepth && responseDepth != 0) {
                responseDepth = 0;
                const std::optional<QStringList> segments = hrefSegments(href);
                if (collection && segments && segments->size() == here.size() + 1 &&
                    segments->mid(0, here.size()) == here && !names.contains(segments->last()))
                    names << segments->last();
            }
            --depth;
        }
    }
    if (reader.hasError())
        return fail(QStringLiteral("the listing is not readable XML: %1 (line %2)")
                        .arg(reader.errorString())
                        .arg(reader.lineNumber()));
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const int folded = a.compare(b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    });
    return names;
}

} // namespace skein
