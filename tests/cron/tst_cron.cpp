/*
 * Tests cron patterns from parsing through the next matching time to a schedule that runs a
 * coroutine. The table tests compute with given times and zones, so their expected values are
 * fixed, while the schedule tests wait for the real clock in the event loop. The time zone is
 * process-wide state: tests that depend on it set it first, and cleanup puts UTC back. Bad
 * patterns are checked through each way they can surface: a thrown CronError, a CronCheck result
 * and a failed start of the schedule.
 */
#include "server/cron.h"
#include "server/cronrestart.h"
#include "server/restartschedule.h"

#include <QSignalSpy>
#include <QTest>

#include <QCoroSignal>

#include <ctime>

using namespace skein;

namespace {

// Changes local time for the whole process. tzset makes the C library read TZ again after the
// variable has been set.
void setZone(const QByteArray &zone)
{
    qputenv("TZ", zone);
    tzset();
}

// Text without an offset is read as local time, so the zone must be set before such text is
// converted. Text with an offset or Z names the same instant in any zone.
QDateTime at(const QString &iso)
{
    QDateTime t = QDateTime::fromString(iso, Qt::ISODateWithMs);
    Q_ASSERT(t.isValid());
    return t;
}

// Fired by the test to let a running callback finish.
class Gate : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void open();
};

} // namespace

class TestCron : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this after each test function and after each row of a table, even when a check
    // has failed, so a zone cannot leak into the next one.
    void cleanup() { setZone("UTC"); }

    void nextFires_data();
    void nextFires();
    void rejected_data();
    void rejected();
    void checkSaysWhyOrWhen_data();
    void checkSaysWhyOrWhen();

    void scheduleFiresOnTime();
    void scheduleSkipsWhileRunningAndStops();
    void badPatternLeavesScheduleAsItWas();
};

// Start and expected times carry offsets, which pins them to exact instants and shows which side
// of a clock change is meant.
void TestCron::nextFires_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QStringList>("expected"); // successive firings, each after the one before

    // Midnight in Tokyo is 15:00 UTC on the day before, so matching the fields against UTC would
    // miss these times.
    QTest::newRow("default: daily at local midnight")
        << QByteArray("Asia/Tokyo") << "0 0 0 * * *"
        << "2024-05-10T12:00:00+09:00" << QStringList{"2024-05-11T00:00:00+09:00", "2024-05-12T00:00:00+09:00"};
    // With five fields the second is taken as 0. The start is half a second past 10:15:00, so
    // today's match is over and the next is tomorrow.
    QTest::newRow("five fields fire at second 0")
        << QByteArray("Asia/Tokyo") << "15 10 * * *"
        << "2024-05-10T10:15:00.500+09:00" << QStringList{"2024-05-11T10:15:00+09:00", "2024-05-12T10:15:00+09:00"};
    // The start itself matches the pattern and still must not be returned; the first answer is 20
    // seconds later.
    QTest::newRow("strictly after, milliseconds count")
        << QByteArray("UTC") << "*/20 * * * * *"
        << "2024-05-10T10:00:00Z"
        << QStringList{"2024-05-10T10:00:20Z", "2024-05-10T10:00:40Z", "2024-05-10T10:01:00Z"};
    // 5,10-20/5 selects the minutes 5, 10, 15 and 20. From 08:12 that leaves 08:15 and 08:20, then
    // 09:05 in the next hour.
    QTest::newRow("lists, ranges, range steps")
        << QByteArray("UTC") << "0 5,10-20/5 8-9 * * *"
        << "2024-05-10T08:12:00Z"
        << QStringList{"2024-05-10T08:15:00Z", "2024-05-10T08:20:00Z", "2024-05-10T09:05:00Z"};
    // 50/5 means from 50 to the end of the field in steps of 5, so 50 and 55.
    QTest::newRow("value with step runs to the end")
        << QByteArray("UTC") << "0 50/5 23 * * *"
        << "2024-05-10T23:51:00Z" << QStringList{"2024-05-10T23:55:00Z", "2024-05-11T23:50:00Z"};
    // A month without a 31st is left out; the day is not moved to the month's last one.
    QTest::newRow("31st skips short months")
        << QByteArray("UTC") << "0 0 0 31 * *"
        << "2024-01-31T00:00:00Z"
        << QStringList{"2024-03-31T00:00:00Z", "2024-05-31T00:00:00Z", "2024-07-31T00:00:00Z"};
    QTest::newRow("month end rolls over to the year")
        << QByteArray("UTC") << "0 0 12 1 * *"
        << "2024-12-01T12:00:00Z" << QStringList{"2025-01-01T12:00:00Z", "2025-02-01T12:00:00Z"};
    QTest::newRow("leap day comes every four years")
        << QByteArray("UTC") << "0 0 29 2 *"
        << "2024-02-29T00:00:00Z" << QStringList{"2028-02-29T00:00:00Z", "2032-02-29T00:00:00Z"};
    // 2100 is divisible by 100 but not by 400, so eight years lie between two leap days here. A
    // search that gives up sooner would find nothing.
    QTest::newRow("2100 is no leap year") << QByteArray("UTC") << "0 0 29 feb *"
                                          << "2096-03-01T00:00:00Z" << QStringList{"2104-02-29T00:00:00Z"};
    // 29 January 2024 is a Monday and 09:30 has passed, so Tuesday and Wednesday follow. February
    // is not chosen, and the first Monday in March is the 4th.
    QTest::newRow("weekday and month names, any case")
        << QByteArray("UTC") << "0 30 9 * JAN,mar Mon-wed"
        << "2024-01-29T10:00:00Z"
        << QStringList{"2024-01-30T09:30:00Z", "2024-01-31T09:30:00Z", "2024-03-04T09:30:00Z"};
    QTest::newRow("weekday 7 is Sunday") << QByteArray("UTC") << "0 0 * * 7"
                                         << "2024-05-10T00:00:00Z"
                                         << QStringList{"2024-05-12T00:00:00Z", "2024-05-19T00:00:00Z"};
    QTest::newRow("weekday 0 is Sunday") << QByteArray("UTC") << "0 0 * * 0"
                                         << "2024-05-10T00:00:00Z" << QStringList{"2024-05-12T00:00:00Z"};
    // 7 must still count as 7 while the range is expanded. Turned into 0 beforehand, 6-7 would
    // become 6-0 and run backwards.
    QTest::newRow("range up to 7 includes Sunday")
        << QByteArray("UTC") << "0 0 * * 6-7"
        << "2024-05-10T00:00:00Z"
        << QStringList{"2024-05-11T00:00:00Z", "2024-05-12T00:00:00Z", "2024-05-18T00:00:00Z"};
    // When both day fields are restricted, either one is enough. Friday 13 September matches both
    // but fires once, and Sunday 13 October comes in through the day of month alone.
    QTest::newRow("day and weekday restricted: either")
        << QByteArray("UTC") << "0 0 13 * fri"
        << "2024-09-01T00:00:00Z"
        << QStringList{"2024-09-06T00:00:00Z", "2024-09-13T00:00:00Z", "2024-09-20T00:00:00Z", "2024-09-27T00:00:00Z",
                       "2024-10-04T00:00:00Z", "2024-10-11T00:00:00Z", "2024-10-13T00:00:00Z"};
    QTest::newRow("starred day with weekday: both")
        << QByteArray("UTC") << "0 0 */2 * mon"
        << "2024-07-01T00:00:00Z" << QStringList{"2024-07-15T00:00:00Z", "2024-07-29T00:00:00Z"};

    // Europe/Berlin: 2024-03-31 02:00 CET jumps to 03:00 CEST; 2024-10-27 03:00 CEST falls back to 02:00 CET.
    QTest::newRow("skipped time fires when the jump ends")
        << QByteArray("Europe/Berlin") << "0 30 2 * * *"
        << "2024-03-30T12:00:00+01:00" << QStringList{"2024-03-31T03:00:00+02:00", "2024-04-01T02:30:00+02:00"};
    // 02:00, 02:20 and 02:40 do not exist that night. They fold into one firing at 03:00, which
    // also matches by itself, and the normal rhythm goes on at 03:20.
    QTest::newRow("skipped stretch fires once")
        << QByteArray("Europe/Berlin") << "0 */20 * * * *"
        << "2024-03-31T01:30:00+01:00"
        << QStringList{"2024-03-31T01:40:00+01:00", "2024-03-31T03:00:00+02:00", "2024-03-31T03:20:00+02:00"};
    // 02:30 comes twice, first at +02:00 and an hour later at +01:00. Only the first counts, so
    // the next firing is on the following day.
    QTest::newRow("repeated time fires once")
        << QByteArray("Europe/Berlin") << "0 30 2 * * *"
        << "2024-10-26T12:00:00+02:00" << QStringList{"2024-10-27T02:30:00+02:00", "2024-10-28T02:30:00+01:00"};
    // The start lies in the second pass through the hour from 2 to 3. The next full hour is 03:00,
    // and the search must not slip back into the first pass.
    QTest::newRow("from inside the repeated hour")
        << QByteArray("Europe/Berlin") << "0 0 * * * *"
        << "2024-10-27T02:10:00+01:00" << QStringList{"2024-10-27T03:00:00+01:00", "2024-10-27T04:00:00+01:00"};
    // 02:15 is skipped, and the firing comes when the gap ends at 03:00, not at 03:15. The day
    // after is back to 02:15.
    QTest::newRow("New York spring forward")
        << QByteArray("America/New_York") << "0 15 2 * * *"
        << "2024-03-09T12:00:00-05:00" << QStringList{"2024-03-10T03:00:00-04:00", "2024-03-11T02:15:00-04:00"};
    QTest::newRow("New York fall back") << QByteArray("America/New_York") << "0 30 1 * * *"
                                        << "2024-11-02T12:00:00-04:00"
                                        << QStringList{"2024-11-03T01:30:00-04:00", "2024-11-04T01:30:00-05:00"};
}

void TestCron::nextFires()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, pattern);
    QFETCH(QString, from);
    QFETCH(QStringList, expected);
    // Has to come before nextFire, which works in local time.
    setZone(zone);

    const CronPattern cron = CronPattern::parse(pattern);
    QDateTime t = at(from);
    for (const QString &want : expected) {
        const std::optional<QDateTime> next = cron.nextFire(t);
        QVERIFY2(next, qPrintable(want));
        // Both sides are brought to UTC, so instants are compared and a failure prints them in the
        // same form.
        QCOMPARE(next->toUTC(), at(want).toUTC());
        // Each result is the next start. A nextFire that returned its own argument would therefore
        // fail at the second entry at the latest.
        t = *next;
    }
}

// Each row names a fragment of the English message and the key of the same reason, so the two
// cannot drift apart.
void TestCron::rejected_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("key"); // the same reason in the language tables

    QTest::newRow("empty") << ""
                           << "0 fields"
                           << "cron_bad_fields";
    QTest::newRow("four fields") << "0 0 * *"
                                 << "4 fields"
                                 << "cron_bad_fields";
    QTest::newRow("seven fields") << "0 0 0 * * * 2024"
                                  << "7 fields"
                                  << "cron_bad_fields";
    QTest::newRow("second out of range") << "60 0 0 * * *"
                                         << "second 60 is outside 0-59"
                                         << "cron_bad_range";
    // Five fields start with the minute, so 24 stands in the hour field here, while 60 in the
    // six-field row above is a second.
    QTest::newRow("hour out of range") << "0 24 * * *"
                                       << "hour 24 is outside 0-23"
                                       << "cron_bad_range";
    QTest::newRow("day 0") << "0 0 0 * *"
                           << "day of month 0 is outside 1-31"
                           << "cron_bad_range";
    QTest::newRow("month 13") << "0 0 1 13 *"
                              << "month 13 is outside 1-12"
                              << "cron_bad_range";
    // The weekday range is 0-7 because Sunday may be written as 0 or 7; 8 is the first value
    // outside.
    QTest::newRow("weekday 8") << "0 0 * * 8"
                               << "day of week 8 is outside 0-7"
                               << "cron_bad_range";
    QTest::newRow("unknown name") << "0 0 * * fry"
                                  << "\"fry\", which is neither"
                                  << "cron_bad_name";
    // Names are bound to their field: mon is a weekday and means nothing as a month.
    QTest::newRow("name in the wrong field") << "0 0 * mon *"
                                             << "\"mon\", which is neither"
                                             << "cron_bad_name";
    // Ranges do not wrap around the week: Friday is 5 and Monday 1, so the range runs backwards.
    QTest::newRow("backward range") << "0 0 * * fri-mon"
                                    << "range running backwards"
                                    << "cron_bad_backwards";
    QTest::newRow("step 0") << "*/0 * * * *"
                            << "step of 1 or more"
                            << "cron_bad_step";
    QTest::newRow("step past the minutes") << "*/61 * * * *"
                                           << "minute \"*/61\" has a step larger than 0-59"
                                           << "cron_bad_big_step";
    // 5 + 2147483647 does not fit a 32-bit int, so the step must be turned down by its size and
    // not merely added.
    QTest::newRow("step that would overflow") << "5/2147483647 * * * *"
                                              << "has a step larger than 0-59"
                                              << "cron_bad_big_step";
    QTest::newRow("step past the months") << "0 0 1 */13 *"
                                          << "month \"*/13\" has a step larger than 1-12"
                                          << "cron_bad_big_step";
    QTest::newRow("two steps") << "*/2/3 * * * *"
                               << "more than one step"
                               << "cron_bad_steps";
    QTest::newRow("empty list entry") << "1,,2 * * * *"
                                      << "empty list entry"
                                      << "cron_bad_empty";
    // A leading minus is not read as a sign, so the complaint is about the word and not about the
    // range.
    QTest::newRow("negative") << "-1 * * * *"
                              << "neither a number nor a name"
                              << "cron_bad_name";
    // Each value is within its own range; only day and month together are impossible. Without this
    // check the search for a next firing could never succeed.
    QTest::newRow("day that never exists") << "0 0 30 2 *"
                                           << "no chosen day of month exists"
                                           << "cron_bad_no_day";
    // Four words count as four fields, so the field count is reported before any word is looked
    // at.
    QTest::newRow("garbage") << "every day at noon"
                             << "4 fields"
                             << "cron_bad_fields";
}

// Sends each pattern down both paths, the check that returns a result and the parse that throws,
// and expects the same key from both.
void TestCron::rejected()
{
    QFETCH(QString, pattern);
    QFETCH(QString, reason);
    QFETCH(QString, key);
    // The current time does not affect the outcome, since the pattern is turned down before a
    // firing is looked for.
    const CronCheck check = checkCronPattern(pattern, QDateTime::currentDateTime());
    QVERIFY(!check.valid);
    QCOMPARE(check.key, key);
    try {
        CronPattern::parse(pattern);
        QFAIL("accepted");
    } catch (const CronError &e) {
        QVERIFY2(e.message().startsWith(QStringLiteral("\"%1\" is not a valid cron pattern: ").arg(pattern)),
                 qPrintable(e.message()));
        QVERIFY2(e.message().contains(reason), qPrintable(e.message()));
        QCOMPARE(e.reasonKey(), key);
    }
}

// key selects a text in the language tables and values fills its placeholders, so the names in the
// map matter as much as the contents.
void TestCron::checkSaysWhyOrWhen_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("now");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariantMap>("values");

    // Has no offset on purpose: it becomes Berlin time when the test converts it. The day is a
    // Sunday, which puts the next Saturday on the 9th.
    const QString now = QStringLiteral("2027-01-03T09:50:12.250");
    QTest::newRow("default: tonight") << "0 0 0 * * *" << now << true << "cron_next_restart"
                                      << QVariantMap{{"time", "2027-01-04 00:00:00"}};
    QTest::newRow("five fields, Saturdays at 04:30")
        << "30 4 * * sat" << now << true << "cron_next_restart" << QVariantMap{{"time", "2027-01-09 04:30:00"}};
    // A quarter of a second into 09:50:12, the next whole second is 13.
    QTest::newRow("every second: the next one")
        << "* * * * * *" << now << true << "cron_next_restart" << QVariantMap{{"time", "2027-01-03 09:50:13"}};
    QTest::newRow("leap day") << "0 0 12 29 2 *" << now << true << "cron_next_restart"
                              << QVariantMap{{"time", "2028-02-29 12:00:00"}};
    QTest::newRow("words") << "banana split" << now << false << "cron_bad_fields" << QVariantMap{{"count", 2}};
    QTest::newRow("hour 25") << "0 25 * * *" << now << false << "cron_bad_range"
                             << QVariantMap{{"field", "cron_field_hour"}, {"value", 25}, {"min", 0}, {"max", 23}};
    // part holds just the list entry that failed, not the whole field "mon,fry".
    QTest::newRow("unknown weekday") << "0 0 * * mon,fry" << now << false << "cron_bad_name"
                                     << QVariantMap{{"field", "cron_field_weekday"}, {"part", "fry"}, {"word", "fry"}};
    QTest::newRow("backwards months") << "0 0 1 dec-jan *" << now << false << "cron_bad_backwards"
                                      << QVariantMap{{"field", "cron_field_month"}, {"part", "dec-jan"}};
    QTest::newRow("30 February") << "0 0 30 2 *" << now << false << "cron_bad_no_day" << QVariantMap{};
}

void TestCron::checkSaysWhyOrWhen()
{
    QFETCH(QString, pattern);
    QFETCH(QString, now);
    QFETCH(bool, valid);
    QFETCH(QString, key);
    QFETCH(QVariantMap, values);
    // Must come before at(now), or the text would be read in the zone left from before.
    setZone("Europe/Berlin");
    const CronCheck check = checkCronPattern(pattern, at(now));
    QCOMPARE(check.valid, valid);
    QCOMPARE(check.key, key);
    // The loop below visits the expected names only, so comparing the key lists first is what
    // catches a surplus value.
    QCOMPARE(check.values.keys(), values.keys());
    // Values are compared as text, so it does not matter which integer type the check stores.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        QCOMPARE(check.values.value(it.key()).toString(), it.value().toString());
}

// Uses the real clock with an every-second pattern, so the test takes a few seconds.
void TestCron::scheduleFiresOnTime()
{
    RestartSchedule schedule;
    QList<QDateTime> calls;
    // Connected before start, so that no firing can go uncounted.
    QSignalSpy fired(&schedule, &RestartSchedule::fired);
    schedule.start(QStringLiteral("* * * * * *"), [&calls]() -> QCoro::Task<> {
        calls.append(QDateTime::currentDateTime());
        co_return;
    });
    QVERIFY(schedule.isActive());
    QTRY_VERIFY_WITH_TIMEOUT(calls.size() >= 3, 10000);
    // Each firing comes at or after a whole second, and no second fires twice.
    for (qsizetype i = 0; i < calls.size(); ++i) {
        // Whole seconds are compared: calls at 12.002 and 12.950 would count as the same second
        // and fail. The first call has nothing before it to compare with.
        if (i > 0)
            QVERIFY(calls[i].toSecsSinceEpoch() > calls[i - 1].toSecsSinceEpoch());
    }
    QCOMPARE(fired.size(), calls.size());

    // Stopping must also clear the next firing time, not just the active flag.
    schedule.stop();
    QVERIFY(!schedule.isActive());
    QVERIFY(!schedule.nextFire());
    const qsizetype before = calls.size();
    // Two seconds of an armed every-second pattern would have fired; a stopped one must not.
    QTest::qWait(2100);
    QCOMPARE(calls.size(), before);
}

// Follows two runs of a callback that hangs until the gate opens: matches during the first are
// skipped, and the second outlives stop().
void TestCron::scheduleSkipsWhileRunningAndStops()
{
    RestartSchedule schedule;
    Gate gate;
    int started = 0;
    int finished = 0;
    QSignalSpy fired(&schedule, &RestartSchedule::fired);
    // The coroutine reaches its counters through the lambda's captures, even after it resumes. The
    // callback object must therefore live until the run has ended, also when the schedule has been
    // stopped meanwhile.
    schedule.start(QStringLiteral("* * * * * *"), [&]() -> QCoro::Task<> {
        ++started;
        co_await qCoro(&gate, &Gate::open);
        ++finished;
    });
    QTRY_COMPARE_WITH_TIMEOUT(started, 1, 5000);
    // Seconds keep matching while the first restart hangs; none starts a second one.
    QTest::qWait(2500);
    QCOMPARE(started, 1);
    // A skipped match does not emit fired either, so the signal counts started runs and not
    // matching seconds.
    QCOMPARE(fired.size(), 1);

    // Resumes the waiting coroutine. Once it has finished, a later second may start the next run
    // without a new call to start().
    Q_EMIT gate.open();
    QTRY_COMPARE(finished, 1);
    QTRY_COMPARE_WITH_TIMEOUT(started, 2, 5000);
    // The second run is waiting at the gate at this point. If stop() cancelled it, finished would
    // stay at 1 and the last check would time out.
    schedule.stop();
    // A restart already running finishes after the schedule stopped.
    Q_EMIT gate.open();
    QTRY_COMPARE(finished, 2);
}

// start() must turn down a bad pattern before it changes anything, whether the schedule is idle or
// already active.
void TestCron::badPatternLeavesScheduleAsItWas()
{
    RestartSchedule schedule;
    QSignalSpy active(&schedule, &RestartSchedule::activeChanged);
    QVERIFY_THROWS_EXCEPTION(CronError,
                             schedule.start(QStringLiteral("0 0 0 * *x *"), []() -> QCoro::Task<> { co_return; }));
    QVERIFY(!schedule.isActive());
    // A failed start on an idle schedule must not even briefly report it as active.
    QCOMPARE(active.size(), 0);

    schedule.start(QStringLiteral("0 0 12 * * *"), []() -> QCoro::Task<> { co_return; });
    // Second 61 is out of range. The noon schedule set just above has to survive this failed
    // attempt to replace it.
    QVERIFY_THROWS_EXCEPTION(CronError,
                             schedule.start(QStringLiteral("61 * * * * *"), []() -> QCoro::Task<> { co_return; }));
    QVERIFY(schedule.isActive());
    QCOMPARE(schedule.pattern(), QStringLiteral("0 0 12 * * *"));
    const std::optional<QDateTime> next = schedule.nextFire();
    QVERIFY(next);
    // Only the time of day is fixed; whether noon falls today or tomorrow depends on when the test
    // runs.
    QCOMPARE(next->time(), QTime(12, 0));
    QVERIFY(*next > QDateTime::currentDateTime());
    // The one change comes from the successful start. A second signal would mean the failed start
    // had stopped or restarted the schedule.
    QCOMPARE(active.size(), 1);
}

// The QCoreApplication made here provides the event loop that the timed waits and the schedule
// rely on.
QTEST_GUILESS_MAIN(TestCron)
#include "tst_cron.moc"
