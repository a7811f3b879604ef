#include "i18n.h"

#include "core/pagelog.h"
#include "core/storedvalue.h"
#include "host.h"
#include "settings/preferences.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <map>
#include <optional>

// The tables live in a static library: pull its resources in explicitly.
static void initLocaleResources()
{
    // Kept outside the namespace because Q_INIT_RESOURCE cannot be used inside one.
    Q_INIT_RESOURCE(locales);
}

namespace skein {

namespace {

const QString kFallback = QStringLiteral("en");

struct Table {
    QString code;
    QStringList keys; // file order
    QHash<QString, QString> texts;
};

// The shipped tables, in the order of their file names. Built into the program; each is read the
// first time it is asked for, so a start in one language reads that table (and the fallback) alone.
const QStringList kTableCodes{QStringLiteral("en"), QStringLiteral("zh-CN")};

std::optional<Table> readTable(const QString &code)
{
    initLocaleResources();
    QFile file(QStringLiteral(":/locales/%1.json").arg(code));
    if (!file.open(QIODevice::ReadOnly)) {
        qCCritical(lcPage) << "language table missing:" << code;
        return std::nullopt;
    }
    const auto json = nlohmann::ordered_json::parse(file.readAll().toStdString(), nullptr, false);
    if (!json.is_object()) {
        qCCritical(lcPage) << "language table unreadable:" << code;
        return std::nullopt;
    }
    Table table{code, {}, {}};
    for (const auto &[key, value] : json.items()) {
        if (!value.is_string())
            continue;
        const QString k = QString::fromStdString(key);
        table.keys << k;
        table.texts.insert(k, QString::fromStdString(value.get<std::string>()));
    }
    return table;
}

const Table *tableFor(const QString &code)
{
    if (!kTableCodes.contains(code))
        return nullptr;
    static std::map<QString, std::optional<Table>> read; // nodes stay put: the pointers handed out do
    auto it = read.find(code);
    if (it == read.end())
        it = read.emplace(code, readTable(code)).first;
    return it->second ? &*it->second : nullptr;
}

} // namespace

QString normalizeLanguageTag(const QString &code)
{
    if (!code.contains(QLatin1Char('-')))
        return code;
    QStringList parts = code.split(QLatin1Char('-'));
    parts[0] = parts[0].toLower();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        QString &p = parts[i];
        // Only plain ASCII letters are recased: two are treated as a region and four as a script.
        // "sr-LATN-rs" becomes "sr-Latn-RS", while the "419" of "es-419" stays as it is.
        const bool letters = !p.isEmpty() && std::all_of(p.cbegin(), p.cend(),
                                                         [](QChar c) { return c.isLetter() && c.unicode() < 128; });
        if (letters && p.size() == 2)
            p = p.toUpper();
        else if (letters && p.size() == 4)
            p = p.left(1).toUpper() + p.mid(1).toLower();
    }
    return parts.join(QLatin1Char('-'));
}

QStringList languageCandidates(const QString &code)
{
    QStringList candidates{code};
    const QStringList subtags = code.split(QLatin1Char('-'));
    // Only the last subtag is dropped before going to the bare language: "pt-Latn-BR" gives
    // "pt-Latn-BR", "pt-Latn", "pt", "en". With two subtags this step would only repeat the bare
    // language.
    if (subtags.size() >= 3)
        candidates << subtags.mid(0, subtags.size() - 1).join(QLatin1Char('-'));
    candidates << subtags.first() << kFallback;
    // For "en" itself all the entries are the same, and one is left.
    candidates.removeDuplicates();
    return candidates;
}

QString fillPlaceholders(const QString &text, const QVariantMap &values)
{
    if (values.isEmpty() || !text.contains(QStringLiteral("{{")))
        return text;
    static const QRegularExpression placeholder(QStringLiteral("\\{\\{([^{}]*)\\}\\}"));
    QString out;
    // The end of the last replaced placeholder. It does not move for an unknown name, so that text
    // is copied along with the next stretch: in "Hi {{x}} {{n}}" with only n = 3 known, the match
    // at 9 copies "Hi {{x}} " and then adds "3". Inserted values are not scanned again.
    qsizetype last = 0;
    for (auto it = placeholder.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const auto value = values.constFind(m.captured(1));
        if (value == values.cend())
            continue; // an unknown name stays as written
        out += QStringView(text).mid(last, m.capturedStart() - last);
        out += value->toString();
        last = m.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

QString I18n::chooseLanguage(const QString &stored, const QStringList &preferred)
{
    QString code = stored;
    if (code.isEmpty()) {
        // The C and POSIX locales name no language at all: the system reports none.
        const QString first = preferred.isEmpty() ? QString() : preferred.first().section(QLatin1Char('.'), 0, 0);
        const bool none = first.isEmpty() || first.compare(QLatin1String("C"), Qt::CaseInsensitive) == 0 ||
                          first.compare(QLatin1String("POSIX"), Qt::CaseInsensitive) == 0;
        code = none ? kFallback : preferred.first();
    }
    return normalizeLanguageTag(code);
}

I18n::I18n(Host host, Preferences &prefs, QObject *parent)
    : QObject(parent), m_host(host), m_prefs(prefs),
      m_language(chooseLanguage(m_prefs.language(), m_host.desktop.preferredLanguages()))
{
    // Stored at once: from now on the system's language no longer decides. Not over a storage file
    // that could not be read: nothing writes over it until the user changes a setting.
    if (!storageFileDamaged(m_host.files))
        store(m_language);
}

Translate I18n::translator() const
{
    return [this](const QString &key, const QVariantMap &values) { return translate(key, values); };
}

QString I18n::translate(const QString &key, const QVariantMap &values) const
{
    return translateIn(m_language, key, values);
}

QString I18n::translateIn(const QString &language, const QString &key, const QVariantMap &values)
{
    for (const QString &code : languageCandidates(language)) {
        const Table *table = tableFor(code);
        if (!table)
            continue;
        // A count of one reads with the key's "_one" text where the table has one ("1 file").
        if (const auto count = values.constFind(QStringLiteral("count"));
            count != values.cend() && count->toLongLong() == 1) {
            const auto one = table->texts.constFind(key + QStringLiteral("_one"));
            if (one != table->texts.cend())
                return fillPlaceholders(*one, values);
        }
        const auto text = table->texts.constFind(key);
        if (text != table->texts.cend())
            return fillPlaceholders(*text, values);
    }
    return key;
}

void I18n::setLanguage(const QString &code)
{
    const QString normalized = normalizeLanguageTag(code);
    // Stored even when the language stays the same, so an earlier failed write gets another
    // chance. The comparison below uses the normalised code: "zh-cn" while "zh-CN" is active emits
    // nothing.
    store(normalized);
    if (normalized == m_language)
        return;
    // Set before the signal, so that views calling translate in response get the new texts.
    m_language = normalized;
    Q_EMIT languageChanged();
}

void I18n::store(const QString &code)
{
    try {
        m_prefs.setLanguage(code);
    } catch (const std::exception &e) {
        // Without storage the language is simply chosen again at the next start.
        qCWarning(lcPage) << "language not stored:" << e.what();
    }
}

QList<QPair<QString, QString>> I18n::availableLanguages()
{
    QList<QPair<QString, QString>> result;
    for (const QString &code : kTableCodes) {
        if (const Table *t = tableFor(code))
            result.append({t->code, t->texts.value(QStringLiteral("lang"), t->code)});
    }
    return result;
}

QStringList I18n::tableKeys(const QString &code)
{
    const Table *table = tableFor(code);
    return table ? table->keys : QStringList();
}

} // namespace skein
