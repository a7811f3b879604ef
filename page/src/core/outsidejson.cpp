#include "core/outsidejson.h"

namespace skein {

namespace {

// Deeper than \a limit? One pass over the bytes, strings skipped.
bool nestedDeeper(std::string_view text, int limit)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

} // namespace

std::optional<nlohmann::ordered_json> parseOutsideJson(std::string_view text, QString *problem)
{
    const auto fail = [problem](const QString &why) -> std::optional<nlohmann::ordered_json> {
        if (problem)
            *problem = why;
        return std::nullopt;
    };
    if (qsizetype(text.size()) > maxJsonBytes)
        return fail(QStringLiteral("it is larger than %1 MB").arg(maxJsonBytes / (1024 * 1024)));
    if (nestedDeeper(text, maxJsonDepth))
        return fail(QStringLiteral("it is nested deeper than %1 levels").arg(maxJsonDepth));
    try {
        auto parsed = nlohmann::ordered_json::parse(text.begin(), text.end());
        if (problem)
            problem->clear();
        return parsed;
    } catch (const nlohmann::json::exception &e) {
        // Any kind: a syntax error, but also a number out of range (5e555) or bad UTF-8.
        return fail(QString::fromUtf8(e.what()));
    }
}

QString outsideJsonProblem(std::string_view text)
{
    QString problem;
    parseOutsideJson(text, &problem);
    return problem;
}

} // namespace skein
