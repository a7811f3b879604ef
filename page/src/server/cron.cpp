#include "cron.h"

#include <QRegularExpression>
#include <QStringList>

#include <array>

namespace skein {

CronError::CronError(const QString &message, QString reasonKey, QVariantMap values)
    : std::runtime_error(message.toStdString()), m_reasonKey(std::move(reasonKey)), m_values(std::move(values))
{}

namespace {

struct FieldSpec {
    const char *name;
    const char *key; // the table key of the field's name
    int min;
    int max;
    const char *const *names = nullptr; // names[i] stands for min + i
    int nameCount = 0;
};

const char *const monthNames[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
const char *const weekdayNames[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

const FieldSpec secondSpec{"second", "cron_field_second", 0, 59};
const FieldSpec minuteSpec{"minute", "cron_field_minute", 0, 59};
const FieldSpec hourSpec{"hour", "cron_field_hour", 0, 23};
const FieldSpec daySpec{"day of month", "cron_field_day", 1, 31};
const FieldSpec monthSpec{"month", "cron_field_month", 1, 12, monthNames, 12};
// 7 is accepted as a second Sunday and folded onto 0 after parsing.
const FieldSpec weekdaySpec{"day of week", "cron_field_weekday", 0, 7, weekdayNames, 7};

int parseValue(const QString &text, const FieldSpec &spec, const QString &element)
{
    bool ok = false;
    const int number = text.toInt(&ok);
    if (ok && !text.startsWith(QLatin1Char('+')) && !text.startsWith(QLatin1Char('-'))) {
        if (number < spec.min || number > spec.max)
            throw CronError(QStringLiteral("%1 %2 is outside %3-%4")
                                .arg(QLatin1String(spec.name))
                                .arg(number)
                                .arg(spec.min)
                                .arg(spec.max),
                            QStringLiteral("cron_bad_range"),
                            {{QStringLiteral("field"), QLatin1String(spec.key)},
                             {QStringLiteral("value"), number},
                             {QStringLiteral("min"), spec.min},
                             {QStringLiteral("max"), spec.max}});
        return number;
    }
    for (int i = 0; i < spec.nameCount; ++i) {
        if (text.compare(QLatin1String(spec.names[i]), Qt::CaseInsensitive) == 0)
            return spec.min + i;
    }
    throw CronError(QStringLiteral("%1 \"%2\" has \"%3\", which is neither a number nor a name")
                        .arg(QLatin1String(spec.name), element, text),
                    QStringLiteral("cron_bad_name"),
                    {{QStringLiteral("field"), QLatin1String(spec.key)},
                     {QStringLiteral("part"), element},
                     {QStringLiteral("word"), text}});
}

quint64 parseField(const QString &field, const FieldSpec &spec)
{
    quint64 bits = 0;
    for (const QString &element : field.split(QLatin1Char(','))) {
        if (element.isEmpty())
            throw CronError(QStringLiteral("%1 \"%2\" has an empty list entry").arg(QLatin1String(spec.name), field),
                            QStringLiteral("cron_bad_empty"),
                            {{QStringLiteral("field"), QLatin1String(spec.key)}, {QStringLiteral("part"), field}});
        const QStringList stepParts = element.split(QLatin1Char('/'));
        if (stepParts.size() > 2)
            throw CronError(QStringLiteral("%1 \"%2\" has more than one step").arg(QLatin1String(spec.name), element),
                            QStringLiteral("cron_bad_steps"),
                            {{QStringLiteral("field"), QLatin1String(spec.key)}, {QStringLiteral("part"), element}});
        int step = 1;
        if (stepParts.size() == 2) {
            bool ok = false;
            step = stepParts[1].toInt(&ok);
            if (!ok || step < 1 || stepParts[1].startsWith(QLatin1Char('+')))
                throw CronError(
                    QStringLiteral("%1 \"%2\" needs a step of 1 or more").arg(QLatin1String(spec.name), element),
                    QStringLiteral("cron_bad_step"),
                    {{QStringLiteral("field"), QLatin1String(spec.key)}, {QStringLiteral("part"), element}});
            // A step past the field's whole range picks nothing more than its start, and a huge one
            // would overflow the walk below.
            if (step > spec.max - spec.min + 1)
                throw CronError(QStringLiteral("%1 \"%2\" has a step larger than %3-%4")
                                    .arg(QLatin1String(spec.name), element)
                                    .arg(spec.min)
                                    .arg(spec.max),
                                QStringLiteral("cron_bad_big_step"),
                                {{QStringLiteral("field"), QLatin1String(spec.key)},
                                 {QStringLiteral("part"), element},
                                 {QStringLiteral("min"), spec.min},
                                 {QStringLiteral("max"), spec.max}});
        }
        const QString &base = stepParts[0];
        int first = spec.min;
        int last = spec.max;
        if (base != QLatin1String("*")) {
            const qsizetype dash = base.indexOf(QLatin1Char('-'));
            if (dash > 0) {
                first = parseValue(base.left(dash), spec, element);
                last = parseValue(base.mid(dash + 1), spec, element);
                if (last < first)
                    throw CronError(
                        QStringLiteral("%1 \"%2\" is a range running backwards").arg(QLatin1String(spec.name), element),
                        QStringLiteral("cron_bad_backwards"),
                        {{QStringLiteral("field"), QLatin1String(spec.key)}, {QStringLiteral("part"), element}});
            } else {
                first = parseValue(base, spec, element);
                // "5/15" means from 5 to the end in steps of 15, a lone value just itself
                if (stepParts.size() == 1)
                    last = first;
            }
        }
        for (int v = first; v <= last; v += step)
            bits |= quint64(1) << v;
    }
    return bits;
}

bool has(quint64 bits, int value)
{
    return (bits >> value) & 1;
}

// Longest each month can be, February in a leap year.
constexpr std::array<int, 13> longestMonth = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

const QDate epochDate(1970, 1, 1);

qint64 floorDiv(qint64 a, qint64 b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Local offset from UTC in seconds at the instant \a utcSecs, as the C library's time zone has it.
qint64 offsetAt(qint64 utcSecs)
{
    return QDateTime::fromSecsSinceEpoch(utcSecs, Qt::LocalTime).offsetFromUtc();
}

// The instant at which the local clock first shows \a wall (local seconds counted like UTC ones).
// A wall time the clock skips maps to the end of the jump.
qint64 instantOfWall(qint64 wall)
{
    const qint64 offsetBefore = offsetAt(wall - 2 * 86400);
    const qint64 offsetAfter = offsetAt(wall + 2 * 86400);
    for (const qint64 offset : {offsetBefore, offsetAfter}) {
        if (offsetAt(wall - offset) == offset)
            return wall - offset;
    }
    if (offsetBefore == offsetAfter)
        return wall - offsetBefore;
    // In a gap: the jump lies between these two instants; find its first second.
    qint64 low = wall - offsetAfter;   // still on the old offset
    qint64 high = wall - offsetBefore; // already on the new one
    if (low > high)
        std::swap(low, high);
    const qint64 lowOffset = offsetAt(low);
    while (high - low > 1) {
        const qint64 mid = low + (high - low) / 2;
        (offsetAt(mid) == lowOffset ? low : high) = mid;
    }
    return high;
}

// About three decades: long enough for 29 February falling on a given weekday.
constexpr int horizonDays = 366 * 30;

} // namespace

CronPattern CronPattern::parse(const QString &text)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList fields = text.trimmed().split(blanks, Qt::SkipEmptyParts);
    CronPattern p;
    p.m_text = text;
    try {
        if (fields.size() != 5 && fields.size() != 6)
            throw CronError(QStringLiteral("it has %1 fields, a pattern has 5 or 6").arg(fields.size()),
                            QStringLiteral("cron_bad_fields"), {{QStringLiteral("count"), fields.size()}});
        const qsizetype o = fields.size() == 6 ? 1 : 0;
        p.m_seconds = o ? parseField(fields[0], secondSpec) : 1;
        p.m_minutes = parseField(fields[o], minuteSpec);
        p.m_hours = parseField(fields[o + 1], hourSpec);
        p.m_days = parseField(fields[o + 2], daySpec);
        p.m_months = parseField(fields[o + 3], monthSpec);
        p.m_weekdays = parseField(fields[o + 4], weekdaySpec);
        if (has(p.m_weekdays, 7))
            p.m_weekdays = (p.m_weekdays & 0x7f) | 1;
        p.m_dayStar = fields[o + 2].startsWith(QLatin1Char('*'));
        p.m_weekdayStar = fields[o + 4].startsWith(QLatin1Char('*'));

        // Unless the weekday can stand in, some chosen day must exist in some chosen month
        // ("0 0 30 2 *" would be armed and never fire).
        if (p.m_dayStar || p.m_weekdayStar) {
            bool exists = false;
            for (int month = 1; month <= 12 && !exists; ++month)
                for (int day = 1; day <= longestMonth[month] && !exists; ++day)
                    exists = has(p.m_months, month) && has(p.m_days, day);
            if (!exists)
                throw CronError(QStringLiteral("no chosen day of month exists in a chosen month"),
                                QStringLiteral("cron_bad_no_day"));
        }
    } catch (const CronError &e) {
        throw CronError(QStringLiteral("\"%1\" is not a valid cron pattern: %2").arg(text, e.message()), e.reasonKey(),
                        e.values());
    }
    return p;
}

bool CronPattern::dayMatches(int day, int month, int weekday) const
{
    if (!has(m_months, month))
        return false;
    const bool dayHit = has(m_days, day);
    const bool weekdayHit = has(m_weekdays, weekday);
    // Classic cron: with both fields restricted either one suffices.
    return (m_dayStar || m_weekdayStar) ? dayHit && weekdayHit : dayHit || weekdayHit;
}

std::optional<int> CronPattern::firstSecondOfDay(int fromSecond) const
{
    const int startHour = fromSecond / 3600;
    const int startMinute = fromSecond / 60 % 60;
    const int startSecond = fromSecond % 60;
    for (int h = startHour; h < 24; ++h) {
        if (!has(m_hours, h))
            continue;
        const bool sameHour = h == startHour;
        for (int m = sameHour ? startMinute : 0; m < 60; ++m) {
            if (!has(m_minutes, m))
                continue;
            const bool sameMinute = sameHour && m == startMinute;
            for (int s = sameMinute ? startSecond : 0; s < 60; ++s) {
                if (has(m_seconds, s))
                    return h * 3600 + m * 60 + s;
            }
        }
    }
    return std::nullopt;
}

std::optional<QDateTime> CronPattern::nextFire(const QDateTime &after) const
{
    const qint64 afterMs = after.toMSecsSinceEpoch();
    const qint64 afterSecs = floorDiv(afterMs, 1000);
    // Wall times before the one showing now cannot map to a later instant, so start there.
    const qint64 wallNow = afterSecs + offsetAt(afterSecs);
    QDate date = epochDate.addDays(floorDiv(wallNow, 86400));
    int fromSecond = int(wallNow - floorDiv(wallNow, 86400) * 86400);

    for (int i = 0; i < horizonDays; ++i, date = date.addDays(1), fromSecond = 0) {
        if (!dayMatches(date.day(), date.month(), date.dayOfWeek() % 7))
            continue;
        const qint64 dayWall = epochDate.daysTo(date) * 86400;
        for (auto s = firstSecondOfDay(fromSecond); s; s = *s < 86399 ? firstSecondOfDay(*s + 1) : std::nullopt) {
            const qint64 instant = instantOfWall(dayWall + *s);
            // A time shown twice was already passed the first time; one in a skipped stretch
            // shares the jump's end with its neighbours and fires once.
            if (instant * 1000 > afterMs)
                return QDateTime::fromSecsSinceEpoch(instant, Qt::LocalTime);
        }
    }
    return std::nullopt;
}

} // namespace skein
