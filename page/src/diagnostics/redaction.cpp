#include "diagnostics/redaction.h"

#include <QRegularExpression>

#include <algorithm>

namespace skein {

namespace {
using nlohmann::ordered_json;

// A known secret shorter than this would take common words with it wherever it stands.
constexpr qsizetype minKnownSecretLength = 6;

const QRegularExpression::PatternOptions caseless = QRegularExpression::CaseInsensitiveOption;

const QRegularExpression &secretName()
{
    static const QRegularExpression re(
        QStringLiteral("token|secret|passw|pwd|key|credential|authoriz|cookie|salt|totp"), caseless);
    return re;
}

// The rules, in order. Each match's secret is its group dq, sq or bare, whichever took part.
const QList<QRegularExpression> &rules()
{
    // The value after a key or option: quoted (the quotes stay), or a bare word up to a blank, a
    // separator or a quote. Never an option of its own, never an earlier mark.
    const QString value =
        QStringLiteral(R"re((?:"(?<dq>[^"\r\n]*)"|'(?<sq>[^'\r\n]*)'|(?<bare>(?!-)[^\s"',;&<>]+)))re");
    // Names are bounded in length, so a long run of name characters ("tokentoken…") costs each
    // rule a bounded look at each place: the whole stays linear in the text.
    static const QList<QRegularExpression> list = {
        // First, so a value holding an address goes whole: names that end in pass, auth or dsn (webdav_pass: x, auth =
        // x, dsn: x), and the signature
        // parameters of an address (?sig=x, &sign=x, &signature=x).
        QRegularExpression(
            QStringLiteral(R"re((?:(?<![\w.\-])[\w.\-]{0,64}(?:pass|auth|dsn)|(?<=[?&])sig(?:n|nature)?))re"
                           R"re(["']?[ \t]*[:=][ \t]*(?:(?:bearer|basic)[ \t]+)?+)re") +
                value,
            caseless),
        // scheme://user:pass@host (a proxy's credentials): the whole user information.
        QRegularExpression(QStringLiteral(R"re(\b[a-z][a-z0-9+.\-]{0,30}://(?<bare>[^\s/@<>"']{1,512})@)re"), caseless),
        // user:pass@host without a scheme (a proxy as HTTP clients take it).
        QRegularExpression(
            QStringLiteral(
                R"re((?<![\w.%:/@\-])(?<bare>[\w.%~+\-]{1,256}:[^\s/@<>"']{1,512})@[\w\-]+(?:\.[\w\-]+)*)re"),
            caseless),
        // key: value, key = value, "key": "value", ?key=value; after Bearer or Basic when given (held
        // possessively, so a second pass never takes the word itself for the value).
        QRegularExpression(
            QStringLiteral(R"re([\w.\-]{0,64}(?:token|secret|passw(?:or)?d|pwd|credential|authorization|cookie|)re"
                           R"re(api[_\-]?key|private[_\-]?key|access[_\-]?key|secret[_\-]?key)[\w.\-]{0,64})re"
                           R"re(["']?[ \t]*[:=][ \t]*(?:(?:bearer|basic|token)[ \t]+)?+)re") +
                value,
            caseless),
        // Prose that names one: "with password X", "Authorization X".
        QRegularExpression(QStringLiteral(R"re((?<![\w\-])(?:password|passwd|authorization)[ \t]+)re"
                                          R"re((?:(?:bearer|basic)[ \t]+)?+(?<bare>(?!-)[^\s"',;:=<>]+))re"),
                           caseless),
        // --webdav-pass value, --api-key=value.
        QRegularExpression(
            QStringLiteral(R"re((?<![\w\-])--?[\w\-]{0,64}(?:token|secret|pass|pwd|key|credential|auth))re"
                           R"re([\w\-]{0,64}(?:=|[ \t]+))re") +
                value,
            caseless),
        // A bearer credential anywhere.
        QRegularExpression(QStringLiteral(R"re(\bbearer[ \t]+(?<bare>[A-Za-z0-9\-._~+/]{8,}=*))re"), caseless),
    };
    return list;
}

// Where the secret of \a match is: its start and length, or a start of -1.
std::pair<qsizetype, qsizetype> secretSpan(const QRegularExpressionMatch &match)
{
    for (const QString &group : {QStringLiteral("dq"), QStringLiteral("sq"), QStringLiteral("bare")}) {
        const qsizetype start = match.capturedStart(group);
        if (start >= 0)
            return {start, match.capturedLength(group)};
    }
    return {-1, 0};
}

QString applyRule(const QRegularExpression &rule, const QString &text)
{
    QString out;
    qsizetype done = 0;
    for (auto it = rule.globalMatch(text); it.hasNext();) {
        const auto [start, length] = secretSpan(it.next());
        if (start < 0 || length == 0 || QStringView(text).mid(start, length) == redactedMark)
            continue;
        out += QStringView(text).mid(done, start - done);
        out += redactedMark;
        done = start + length;
    }
    if (done == 0)
        return text;
    out += QStringView(text).mid(done);
    return out;
}

QString fromJsonString(const ordered_json &value)
{
    const auto &text = value.get_ref<const std::string &>();
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

void collectJsonSecrets(const ordered_json &value, bool underSecretName, QStringList &found)
{
    if (value.is_object()) {
        for (const auto &[name, member] : value.items())
            collectJsonSecrets(member, underSecretName || isSecretName(QString::fromStdString(name)), found);
    } else if (value.is_array()) {
        for (const auto &element : value)
            collectJsonSecrets(element, underSecretName, found);
    } else if (value.is_string()) {
        const QString text = fromJsonString(value);
        if (underSecretName)
            found << text;
        else
            found << secretsInText(text);
    }
}
} // namespace

bool isSecretName(const QString &name)
{
    return secretName().match(name).hasMatch();
}

QString redactText(const QString &text, const QStringList &knownSecrets)
{
    QString out = text;
    // Longest first, so a secret holding another goes whole.
    QStringList known;
    for (const QString &secret : knownSecrets)
        if (secret.size() >= minKnownSecretLength && secret != redactedMark)
            known << secret;
    std::sort(known.begin(), known.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &secret : std::as_const(known))
        out.replace(secret, redactedMark);
    for (const QRegularExpression &rule : rules())
        out = applyRule(rule, out);
    return out;
}

QStringList secretsInText(const QString &text)
{
    QStringList found;
    for (const QRegularExpression &rule : rules()) {
        for (auto it = rule.globalMatch(text); it.hasNext();) {
            const auto [start, length] = secretSpan(it.next());
            const QString secret = text.mid(start, length);
            if (start < 0 || length == 0 || secret == redactedMark)
                continue;
            found << secret;
            // user:password of an address: the password may turn up alone.
            if (const qsizetype colon = secret.indexOf(u':'); colon > 0)
                found << secret.mid(colon + 1);
        }
    }
    found.removeDuplicates();
    found.removeAll(QString());
    return found;
}

ordered_json redactJson(const ordered_json &value, const QStringList &knownSecrets)
{
    if (value.is_object()) {
        ordered_json out = ordered_json::object();
        for (const auto &[name, member] : value.items()) {
            // Yes or no and nothing at all tell no secret, and say how things are set.
            const bool secret = isSecretName(QString::fromStdString(name)) && !member.is_boolean() && !member.is_null();
            out[name] = secret ? ordered_json(redactedMark.toStdString()) : redactJson(member, knownSecrets);
        }
        return out;
    }
    if (value.is_array()) {
        ordered_json out = ordered_json::array();
        for (const auto &element : value)
            out.push_back(redactJson(element, knownSecrets));
        return out;
    }
    if (value.is_string())
        return redactText(fromJsonString(value), knownSecrets).toStdString();
    return value;
}

QStringList secretsInJson(const ordered_json &value)
{
    QStringList found;
    collectJsonSecrets(value, false, found);
    found.removeDuplicates();
    found.removeAll(QString());
    return found;
}

} // namespace skein
