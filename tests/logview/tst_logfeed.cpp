// What a log view takes in of a log: everything the log holds, announced once per frame as one
// removal and one insertion, nothing while hidden, and the plain text for screen readers.

#include "logs/logfeed.h"
#include "logs/logmodel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace skein;

class TestLogFeed : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void catchesUpOncePerFrame_data();
    void catchesUpOncePerFrame();
    void waitsWhileHidden();
    void followsAnotherSource();
    void readsPlainText();
};

void TestLogFeed::catchesUpOncePerFrame_data()
{
    QTest::addColumn<int>("bound");   // the log's; -1 none
    QTest::addColumn<int>("before");  // entries the feed saw at its last catch-up
    QTest::addColumn<int>("burst");   // entries appended then, between two frames
    QTest::addColumn<int>("removed"); // rows the catch-up announces as removed (0: no removal)
    QTest::newRow("unbounded") << -1 << 10 << 500 << 0;
    QTest::newRow("bounded, room left") << 101 << 10 << 50 << 0;
    QTest::newRow("bounded, turning over") << 101 << 101 << 40 << 40;
    QTest::newRow("bounded, all turned over") << 101 << 101 << 5000 << 101;
    QTest::newRow("bounded, filling up and over") << 101 << 60 << 70 << 29;
}

void TestLogFeed::catchesUpOncePerFrame()
{
    QFETCH(int, bound);
    QFETCH(int, before);
    QFETCH(int, burst);
    QFETCH(int, removed);
    LogModel log(bound);
    for (int i = 0; i < before; ++i)
        log.append(QStringLiteral("old %1").arg(i));
    LogFeed feed(&log);
    QAbstractItemModelTester tester(&feed, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(feed.entries(), log.entries());
    QSignalSpy inserted(&feed, &QAbstractItemModel::rowsInserted);
    QSignalSpy dropped(&feed, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&feed, &QAbstractItemModel::modelReset);
    QSignalSpy caughtUp(&feed, &LogFeed::caughtUp);

    for (int i = 0; i < burst; ++i)
        log.append(QStringLiteral("new %1").arg(i));
    QCOMPARE(inserted.size(), 0); // not line by line
    QVERIFY(caughtUp.wait(5000));
    QCOMPARE(feed.entries(), log.entries());
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(dropped.size(), removed > 0 ? 1 : 0);
    if (removed > 0) {
        QCOMPARE(dropped.first().at(1).toInt(), 0);
        QCOMPARE(dropped.first().at(2).toInt(), removed - 1);
    }
    const int added = std::min<int>(burst, int(log.entries().size()));
    QCOMPARE(inserted.first().at(1).toInt(), int(log.entries().size()) - added);
    QCOMPARE(inserted.first().at(2).toInt(), int(log.entries().size()) - 1);
    QCOMPARE(caughtUp.first().at(0).toInt(), added);
    QCOMPARE(caughtUp.first().at(1).toInt(), removed);
    QCOMPARE(reset.size(), 0);

    // Emptied and refilled between two frames: one reset.
    log.clear();
    log.append(QStringLiteral("after the clear"));
    QVERIFY(caughtUp.wait(5000));
    QCOMPARE(reset.size(), 1);
    QCOMPARE(feed.entries(), QStringList{QStringLiteral("after the clear")});
}

void TestLogFeed::waitsWhileHidden()
{
    LogModel log(101);
    LogFeed feed(&log);
    QAbstractItemModelTester tester(&feed, QAbstractItemModelTester::FailureReportingMode::QtTest);
    feed.setLive(false);
    QSignalSpy caughtUp(&feed, &LogFeed::caughtUp);
    for (int i = 0; i < 300; ++i)
        log.append(QString::number(i));
    QVERIFY(!caughtUp.wait(10 * LogFeed::frameMs)); // nobody looks: nothing is done
    QCOMPARE(feed.rowCount(), 0);
    feed.setLive(true); // shown: all at once, before the first drawing
    QCOMPARE(caughtUp.size(), 1);
    QCOMPARE(feed.entries(), log.entries());
    feed.setLive(false);
    feed.setLive(true); // nothing new: nothing announced
    QCOMPARE(caughtUp.size(), 1);
}

void TestLogFeed::followsAnotherSource()
{
    LogModel a;
    LogModel b;
    a.append(QStringLiteral("a"));
    b.append(QStringLiteral("b1"));
    b.append(QStringLiteral("b2"));
    LogFeed feed(&a);
    QAbstractItemModelTester tester(&feed, QAbstractItemModelTester::FailureReportingMode::QtTest);
    feed.setSource(&b);
    QCOMPARE(feed.entries(), b.entries());
    QSignalSpy caughtUp(&feed, &LogFeed::caughtUp);
    a.append(QStringLiteral("a again")); // the one before: not followed any more
    QVERIFY(!caughtUp.wait(10 * LogFeed::frameMs));
    b.append(QStringLiteral("b3"));
    QVERIFY(caughtUp.wait(5000));
    QCOMPARE(feed.entries(), b.entries());
    {
        LogModel gone;
        gone.append(QStringLiteral("short-lived"));
        feed.setSource(&gone);
        QCOMPARE(feed.rowCount(), 1);
    }
    QCOMPARE(feed.rowCount(), 0);
    QCOMPARE(feed.source(), nullptr);
}

void TestLogFeed::readsPlainText()
{
    LogModel log;
    log.append(QStringLiteral("\x1b[36mINFO\x1b[0m[0000] cancel 2FA \x1b[1;33mdone\x1b[0m\r"));
    log.append(QStringLiteral("50%\r100% done"));
    LogFeed feed(&log);
    const QList<std::pair<const QAbstractItemModel *, const char *>> models{{&log, "log"}, {&feed, "feed"}};
    for (const auto &[model, name] : models) {
        QCOMPARE(model->index(0, 0).data(Qt::AccessibleTextRole).toString(),
                 QStringLiteral("INFO[0000] cancel 2FA done"));
        QCOMPARE(model->index(1, 0).data(Qt::AccessibleTextRole).toString(), QStringLiteral("100% done"));
        QCOMPARE(model->index(0, 0).data(Qt::DisplayRole).toString(), log.entries().first()); // drawn with colours
    }
}

QTEST_GUILESS_MAIN(TestLogFeed)
#include "tst_logfeed.moc"
