#pragma once

// Which English words of a failure's English text are still there in its translation. The words of
// the failure's values (paths, program names, what the server or rclone said) stand as they are, and
// so do a few names that are the same in every language.

#include "core/pageerror.h"
#include "host.h"

#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <exception>

namespace skein::test {

inline QStringList wordsOf(const QString &text)
{
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{2,}"));
    QStringList words;
    for (auto it = word.globalMatch(text); it.hasNext();)
        words << it.next().captured();
    return words;
}

// A "why" that the tables say in their own words (by its key or its error number) is no value that
// stands as it is.
inline void collectValueWords(const QVariantMap &values, QSet<QString> &into)
{
    const bool whySaid = values.contains(QStringLiteral("why_key")) || values.contains(QStringLiteral("errno"));
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const QVariant &value = it.value();
        if (it.key() == QLatin1String("why_key") || (whySaid && it.key() == QLatin1String("why")))
            continue;
        if (value.typeId() == QMetaType::QVariantMap) {
            const QVariantMap inner = value.toMap();
            collectValueWords(inner.value(QStringLiteral("values")).toMap(), into);
        } else {
            for (const QString &w : wordsOf(value.toString()))
                into.insert(w.toLower());
        }
    }
}

/*! \brief The English words of \a english found again in \a shown that none of \a failure's values
    brings along; empty when the translation says it all in its own words. */
inline QStringList englishLeft(const QString &shown, const QString &english, const std::exception &failure)
{
    QSet<QString> allowed{QStringLiteral("rclone"),   QStringLiteral("json"),  QStringLiteral("http"),
                          QStringLiteral("minisign"), QStringLiteral("chmod"), QStringLiteral("go"),
                          QStringLiteral("id"),       QStringLiteral("url"),   QStringLiteral("signature"),
                          QStringLiteral("content"),  QStringLiteral("skein"), QStringLiteral("tar"),
                          QStringLiteral("gz")};
    if (const auto *host = dynamic_cast<const HostError *>(&failure))
        collectValueWords(host->values(), allowed);
    if (const auto *page = dynamic_cast<const PageError *>(&failure))
        collectValueWords(page->values(), allowed);
    QStringList left;
    const QSet<QString> shownWords = [&shown] {
        QSet<QString> words;
        for (const QString &w : wordsOf(shown))
            words.insert(w.toLower());
        return words;
    }();
    for (const QString &w : wordsOf(english))
        if (!allowed.contains(w.toLower()) && shownWords.contains(w.toLower()) && !left.contains(w))
            left << w;
    return left;
}

} // namespace skein::test
