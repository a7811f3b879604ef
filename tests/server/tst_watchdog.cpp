// The server watchdog against the real stand-in server: ends nobody asked for are told, stops and
// restarts are not, and auto-restart backs off and gives up on a crash loop.

#include "locales/i18n.h"
#include "server/serverwatchdog.h"
#include "servertestenv.h"
#include "settings/preferences.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <signal.h>

// Lets a list of these lines be a column of the test data, which is kept in QVariants. The macro
// has to stand outside any namespace and before the first use of the type there.
Q_DECLARE_METATYPE(skein::TimedLine)

using namespace skein;
using namespace std::chrono_literals;

namespace {

// A Fixture with a watchdog on its store. Members are destroyed in reverse order and the base
// last, so the spy goes before the watchdog, the watchdog before the texts it uses, and all of
// them before the store and the host. Keep that order when adding a field.
struct Watched : Fixture {
    std::unique_ptr<I18n> i18n;
    std::unique_ptr<ServerWatchdog> watchdog;
    std::unique_ptr<QSignalSpy> notes;

    void watch(const QString &language = QStringLiteral("en"))
    {
        // Creates the host, preferences and store that the following lines dereference, so it has
        // to come first.
        make();
        i18n = std::make_unique<I18n>(*host, *prefs);
        i18n->setLanguage(language);
        watchdog = std::make_unique<ServerWatchdog>(*store, *i18n);
        // Attached before any server is started, so notes holds every notification of the test
        // from the first on.
        notes = std::make_unique<QSignalSpy>(watchdog.get(), &ServerWatchdog::notified);
    }
    // Counts the starts by the user and by the watchdog alike, since both write this line. It is
    // right just while the log still holds them all: the log keeps 101 entries and drops the
    // oldest.
    int starts() const { return int(store->logs().count(QStringLiteral("[SD] Starting Skein..."))); }
};

} // namespace

class TestWatchdog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void backOff_data();
    void backOff();
    void errorLines_data();
    void errorLines();
    void endingLineIsOfTheEnd_data();
    void endingLineIsOfTheEnd();
    void settingStored();
    void killedServerIsTold_data();
    void killedServerIsTold();
    void stopAndRestartAreNotTold();
    void autoRestartBringsServerBack();
    void crashLoopGivesUp();
};

void TestWatchdog::backOff_data()
{
    QTest::addColumn<int>("attempt");
    QTest::addColumn<int>("seconds");
    // The pause doubles from 1 s: attempt 6 gives 32 s, attempt 7 would give 64 s and is cut to 60
    // s. Attempt 40 would be 2 to the power of 39 seconds, so the cap must hold there without a
    // narrow integer overflowing first.
    const QList<QPair<int, int>> rows = {{1, 1}, {2, 2}, {3, 4}, {4, 8}, {5, 16}, {6, 32}, {7, 60}, {8, 60}, {40, 60}};
    for (const auto &[attempt, seconds] : rows)
        QTest::addRow("attempt %d", attempt) << attempt << seconds;
}

void TestWatchdog::backOff()
{
    QFETCH(int, attempt);
    QFETCH(int, seconds);
    QCOMPARE(RestartPolicy{}.delayBefore(attempt), std::chrono::milliseconds(seconds * 1000));
}

void TestWatchdog::errorLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("error");
    QTest::newRow("logrus error level") << "ERRO[2024-05-01 10:00:00] failed to listen" << true;
    QTest::newRow("fatal level") << "FATA[0000] cannot open data" << true;
    QTest::newRow("panic") << "panic: runtime error: nil map" << true;
    // A line without a level is judged by its words, and here "failed" makes it an error.
    QTest::newRow("word failed") << "listen tcp :5244: bind failed" << true;
    QTest::newRow("info") << "INFO[0000] start server @ 0.0.0.0:5244" << false;
    // Words count just as a whole: the "error" inside "terrors" does not.
    QTest::newRow("error inside a word") << "INFO loaded terrors.db" << false;
    QTest::newRow("lower-case level is only a word") << "erro here" << false;
    // A stated level outweighs the words. This line contains "failed", but a refused request is no
    // trouble of the server itself; the INFO row below follows the same rule.
    QTest::newRow("a warning about one request")
        << "WARN[2027-01-03 09:12:01] dav MKCOL /dav/local/new: failed with 405 Method Not Allowed" << false;
    QTest::newRow("info with an error word") << "INFO[0003] retrying after error" << false;
}

void TestWatchdog::errorLines()
{
    QFETCH(QString, line);
    QFETCH(bool, error);
    QCOMPARE(isErrorLine(line), error);
}

void TestWatchdog::endingLineIsOfTheEnd_data()
{
    // Each line carries its text, its time in milliseconds and whether it came on the error
    // output. endedAt is on the same clock, so the difference tells how long before the end a line
    // was printed.
    QTest::addColumn<QList<TimedLine>>("tail");
    QTest::addColumn<qint64>("endedAt");
    QTest::addColumn<QString>("line");
    const TimedLine oldWarn{"WARN[0010] dav MKCOL /dav/x: failed with 405", 10'000, false};
    const TimedLine oldError{"ERRO[0020] failed to refresh token", 20'000, false};
    const TimedLine info{"INFO[0200] request served", 200'000, false};
    // The error came at 20 000 and the end at 300 000, which is 280 s later. It did not cause this
    // end, and naming it would mislead the user.
    QTest::newRow("killed minutes after an error: nothing")
        << QList<TimedLine>{oldWarn, oldError, info} << qint64(300'000) << QString();
    QTest::newRow("an old error, then the fatal one")
        << QList<TimedLine>{oldError, info, {"FATA[0300] database is locked", 299'500, false}} << qint64(300'000)
        << "FATA[0300] database is locked";
    // The later lines of the stack are on the error output as well, but the line that reads as an
    // error is preferred to the last one.
    QTest::newRow("a panic and its stack")
        << QList<TimedLine>{info,
                            {"panic: runtime error: index out of range", 299'000, true},
                            {"goroutine 1 [running]:", 299'001, true},
                            {"main.main()", 299'002, true}}
        << qint64(299'100) << "panic: runtime error: index out of range";
    // No line reads as an error, so the last one on the error output is taken. "bye" is later but
    // came on the normal output.
    QTest::newRow("no error words: the last error output")
        << QList<TimedLine>{{"cannot open data/config.json", 299'000, true}, {"bye", 299'001, false}} << qint64(300'000)
        << "cannot open data/config.json";
    // It is near enough, 100 ms before the end, but a warning does not count as an error and it
    // was not on the error output, so neither rule picks it.
    QTest::newRow("a warning just before is no error")
        << QList<TimedLine>{{oldWarn.text, 299'900, false}} << qint64(300'000) << QString();
    // The window is 5 s and includes its edge: 300 000 minus 295 000 is exactly 5000. One
    // millisecond earlier, in the next row, the line is too old.
    QTest::newRow("just inside the window")
        << QList<TimedLine>{{"ERRO bind failed", 295'000, false}} << qint64(300'000) << "ERRO bind failed";
    QTest::newRow("just outside the window")
        << QList<TimedLine>{{"ERRO bind failed", 294'999, false}} << qint64(300'000) << QString();
    QTest::newRow("nothing printed") << QList<TimedLine>{} << qint64(5) << QString();
}

void TestWatchdog::endingLineIsOfTheEnd()
{
    QFETCH(QList<TimedLine>, tail);
    QFETCH(qint64, endedAt);
    QFETCH(QString, line);
    QCOMPARE(endingLine(tail, endedAt), line);
}

void TestWatchdog::settingStored()
{
    Watched f;
    // Just make() and not watch(): this test is about the setting and needs no watchdog.
    f.make();
    QVERIFY(!f.store->preferences().autoRestart()); // off unless stored
    QSignalSpy changed(&f.store->preferences(), &Preferences::autoRestartChanged);
    f.store->preferences().setAutoRestart(true);
    QCOMPARE(f.host->storageGet(QStringLiteral("autoRestart")), QStringLiteral("true"));
    QCOMPARE(changed.size(), 1);
    // New objects on the same host have no memory of the change above, so they can know the value
    // just from the storage.
    Preferences againPrefs(*f.host);
    ServerStore again(*f.host, againPrefs);
    QVERIFY(again.preferences().autoRestart());
    f.store->preferences().setAutoRestart(false);
    QCOMPARE(f.host->storageGet(QStringLiteral("autoRestart")), QStringLiteral("false"));
    QVERIFY(!Preferences(*f.host).autoRestart());
}

void TestWatchdog::killedServerIsTold_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("words");
    // The second row shows that both title and text follow the chosen language, while the signal's
    // number and name stay the same.
    QTest::newRow("en") << "en"
                        << "Skein server stopped unexpectedly"
                        << "The server was ended unexpectedly by signal 9 (SIGKILL).";
    QTest::newRow("zh-CN") << "zh-CN"
                           << "Skein 服务意外停止"
                           << "服务被信号 9 (SIGKILL) 意外终止。";
}

void TestWatchdog::killedServerIsTold()
{
    QFETCH(QString, language);
    QFETCH(QString, title);
    QFETCH(QString, words);
    Watched f;
    f.watch(language);
    f.writeConfig();
    f.startRunning();
    QTRY_VERIFY_WITH_TIMEOUT(f.store->logs().size() > 1, 10000); // it listens

    ::kill(pid_t(f.store->pid()), SIGKILL);
    QTRY_COMPARE_WITH_TIMEOUT(f.store->pid(), qint64(-1), 10000);
    // Polled separately from the pid: the watchdog tells of the end after the store has reported
    // it, so the notification may come a moment later.
    QTRY_COMPARE(f.notes->size(), 1);
    QCOMPARE(f.notes->first().at(0).toString(), title);
    QCOMPARE(f.notes->first().at(1).toString(), words); // nothing on its output reads as an error
    QCOMPARE(f.watchdog->state(), ServerWatchdog::State::Ended);
    QCOMPARE(f.watchdog->notice(), words);
    QCOMPARE(f.starts(), 1); // auto-restart is off by default

    // The user starts it again: the words go.
    f.startRunning();
    // Compared without waiting: the start itself clears the old notice, not some later sign that
    // the server is well.
    QCOMPARE(f.watchdog->state(), ServerWatchdog::State::Quiet);
    QVERIFY(f.watchdog->notice().isEmpty());
    QCOMPARE(f.notes->size(), 1);
}

void TestWatchdog::stopAndRestartAreNotTold()
{
    Watched f;
    f.watch();
    // Switched on so that a mistake would show: if the watchdog took a requested stop for a crash,
    // it would start the server again and the count at the end would be too high.
    f.store->preferences().setAutoRestart(true);
    f.writeConfig();
    f.startRunning();
    // There is no wait for the server to listen first. Should the request end it by the signal
    // instead of an orderly shutdown, it is still an end that was asked for.
    await(f.store->stopServer());
    QTRY_COMPARE_WITH_TIMEOUT(f.store->pid(), qint64(-1), 10000);
    f.startRunning();
    const qint64 before = f.store->pid();
    await(f.store->restartServer()); // the way the Home button and the schedule restart it
    QVERIFY(f.store->pid() > 0 && f.store->pid() != before);
    await(f.store->stopServer());
    QTRY_COMPARE_WITH_TIMEOUT(f.store->pid(), qint64(-1), 10000);
    QCOMPARE(f.notes->size(), 0);
    QCOMPARE(f.watchdog->state(), ServerWatchdog::State::Quiet);
    // The two starts and the one inside the restart.
    QCOMPARE(f.starts(), 3); // nothing restarted a stopped server
}

void TestWatchdog::autoRestartBringsServerBack()
{
    Watched f;
    f.watch();
    // The first pause, the longest pause, the number of ends at which it gives up, and the time
    // within which they are counted. Short pauses keep the test quick while two ends stay well
    // below the limit of five.
    f.watchdog->setPolicy({300ms, 2s, 5, 120s});
    f.store->preferences().setAutoRestart(true);
    f.writeConfig();
    f.startRunning();
    QTRY_VERIFY_WITH_TIMEOUT(f.store->logs().size() > 1, 10000);
    const qint64 first = f.store->pid();

    ::kill(pid_t(first), SIGKILL);
    QTRY_COMPARE(f.watchdog->state(), ServerWatchdog::State::Restarting);
    QCOMPARE(f.notes->size(), 1);
    // The pause is 300 ms, shown in whole seconds and rounded up, so the text never promises a
    // restart in 0 s.
    QCOMPARE(f.notes->first().at(1).toString(),
             QStringLiteral("The server was ended unexpectedly by signal 9 (SIGKILL).\nRestarting it in 1 s…"));
    QTRY_VERIFY_WITH_TIMEOUT(f.store->pid() > 0, 10000);
    QVERIFY(f.store->pid() != first);
    QCOMPARE(f.watchdog->state(), ServerWatchdog::State::Restarted);
    QCOMPARE(f.watchdog->notice(), QStringLiteral("The server was ended unexpectedly by signal 9 (SIGKILL). "
                                                  "It was restarted automatically."));

    // Killed again soon: restarted again after a longer pause, without a second notification.
    ::kill(pid_t(f.store->pid()), SIGKILL);
    QTRY_COMPARE(f.watchdog->state(), ServerWatchdog::State::Restarting);
    QVERIFY(f.watchdog->notice().endsWith(QStringLiteral("Restarting it in 1 s…"))); // 600 ms, rounded up
    // The second restart needs up to its pause of 600 ms plus the time to spawn, so the limit is
    // wider than the default.
    QTRY_COMPARE_WITH_TIMEOUT(f.watchdog->state(), ServerWatchdog::State::Restarted, 10000);
    QCOMPARE(f.notes->size(), 1);
    // The user's start and one restart after each of the two kills.
    QCOMPARE(f.starts(), 3);
}

void TestWatchdog::crashLoopGivesUp()
{
    // The real stand-in server on a port somebody else holds: it exits at once, every time.
    QTcpServer holder;
    // Port 0 lets the system choose a free port. The listener keeps it until close(), so each
    // start of the server fails in the same way.
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    Watched f;
    f.watch();
    // The pauses are 100, 200 and 400 ms, and then 400 ms again because 800 is above the limit.
    // Together that is 1.1 s for four restarts, far inside the 120 s in which ends are counted.
    f.watchdog->setPolicy({100ms, 400ms, 5, 120s});
    f.store->preferences().setAutoRestart(true);
    // The configuration is written before the first start, so the folder may not exist yet.
    QDir().mkpath(f.dataDir());
    writeFile(f.dataDir() + QStringLiteral("/config.json"),
              QStringLiteral(R"({"scheme": {"http_port": %1}})").arg(holder.serverPort()).toUtf8());

    // Not startRunning(): the process ends at once, so a running server cannot be expected here.
    await(f.store->startServer());
    QTRY_COMPARE_WITH_TIMEOUT(f.watchdog->state(), ServerWatchdog::State::GaveUp, 30000);
    QCOMPARE(f.starts(), 5); // the user's start and four restarts, the fifth end gives up
    QCOMPARE(f.store->pid(), qint64(-1));

    // Told twice: at the first end (with the server's own error line) and when giving up.
    QCOMPARE(f.notes->size(), 2);
    const QString firstText = f.notes->at(0).at(1).toString();
    // The first line of the notification is the server's own complaint. It must name the port and
    // read as an error, which shows that the right line was picked from the output.
    QVERIFY2(firstText.contains(QString::number(holder.serverPort())) && isErrorLine(firstText.section('\n', 0, 0)),
             qPrintable(firstText));
    QVERIFY(firstText.endsWith(QStringLiteral("Restarting it in 1 s…")));
    QCOMPARE(f.notes->at(1).at(0).toString(), QStringLiteral("Skein server keeps stopping"));
    QVERIFY(f.notes->at(1).at(1).toString().startsWith(
        QStringLiteral("The server ended 5 times within 2 minutes; automatic restart has stopped. Last error: ")));
    // The notification and the notice kept by the watchdog are the same text, so a user who missed
    // the first can still read the second.
    QCOMPARE(f.notes->at(1).at(1).toString(), f.watchdog->notice());

    // No restart comes after giving up, not even after the longest pause.
    QTest::qWait(1000);
    QCOMPARE(f.starts(), 5);

    // The user's own start begins afresh.
    holder.close();
    f.startRunning();
    // With the port free the server can stay up. The five earlier ends no longer count against it,
    // and the notice about giving up is gone.
    QCOMPARE(f.watchdog->state(), ServerWatchdog::State::Quiet);
    QVERIFY(f.watchdog->notice().isEmpty());
}

QTEST_GUILESS_MAIN(TestWatchdog)
#include "tst_watchdog.moc"
