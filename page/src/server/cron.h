#pragma once

// Cron patterns for the scheduled restart: parsing and the next local time a pattern fires.

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <optional>
#include <stdexcept>

namespace skein {

/*! \brief A pattern that cannot be parsed or can never fire; what() says which part and why.
    reasonKey() is the table key of the same reason, values() its placeholders; "field", when there,
    holds the table key of the field's name. */
class CronError : public std::runtime_error {
public:
    explicit CronError(const QString &message, QString reasonKey = {}, QVariantMap values = {});
    QString message() const { return QString::fromUtf8(what()); }
    QString reasonKey() const { return m_reasonKey; }
    QVariantMap values() const { return m_values; }

private:
    QString m_reasonKey;
    QVariantMap m_values;
};

/*! \brief A parsed cron pattern: "[second] minute hour day-of-month month day-of-week".

    Five fields fire at second 0. Fields take `*`, numbers, names (jan-dec, sun-sat), lists,
    ranges and steps (`1-10/3`; `5/15` counts from 5; a star takes a step too). Weekday 0 and 7 are both Sunday. When
   day of month and day of week are both restricted (neither starts with `*`), a day matching either fires. Times are
   the local wall clock: a matching time skipped by a daylight-saving jump fires when the jump ends, and a time the
   clock passes twice fires only the first time. */
class CronPattern {
public:
    /*! \brief Throws CronError when \a text is not a pattern or names no date that exists. */
    static CronPattern parse(const QString &text);

    /*! \brief The first firing strictly after \a after, or nothing when none comes in the next decades. */
    std::optional<QDateTime> nextFire(const QDateTime &after) const;

    QString text() const { return m_text; }

private:
    bool dayMatches(int day, int month, int weekday) const;
    std::optional<int> firstSecondOfDay(int fromSecond) const;

    QString m_text;
    // One bit per allowed value: seconds and minutes 0-59, hours 0-23, days 1-31, months 1-12,
    // weekdays 0-6 (0 = Sunday).
    quint64 m_seconds = 0;
    quint64 m_minutes = 0;
    quint64 m_hours = 0;
    quint64 m_days = 0;
    quint64 m_months = 0;
    quint64 m_weekdays = 0;
    bool m_dayStar = false;
    bool m_weekdayStar = false;
};

} // namespace skein
