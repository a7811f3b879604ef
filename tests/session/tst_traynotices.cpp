// What the tray tells of failures: each kind with its urgency, and many that come together as one.

#include "lighthost.h"
#include "locales/i18n.h"
#include "session/traynotices.h"
#include "settings/preferences.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

using namespace skein;
using namespace skein::test;

// Checks how failure texts turn into notifications, and how texts that arrive close together are
// gathered before being handed on. The table test passes each row's texts to one of two builder
// functions and compares the whole result. The burst test runs on real time with a 200 ms wait and
// records each delivery through a callback. The declaration below lets urgency values travel
// through the test table.
Q_DECLARE_METATYPE(Notification::Urgency)

class TestTrayNotices : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void eachKindItsUrgency_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<Notification::Urgency>("urgency");
        const QString a = QStringLiteral("Files written into /a do not reach the server, the first: x");
        const QString b = QStringLiteral("Files written into /b do not reach the server, the first: y");
        QTest::newRow("uploads, one mount")
            << "uploads" << QStringList{a} << "Uploads are failing" << a << Notification::Urgency::Critical;
        // The title counts the texts and the body joins them: a and b give "on 2 mounts" and two
        // lines, while a single text gives a title without a number.
        QTest::newRow("uploads, two mounts") << "uploads" << QStringList{a, b} << "Uploads are failing on 2 mounts"
                                             << a + u'\n' + b << Notification::Urgency::Critical;
        QTest::newRow("tray action") << "action" << QStringList{"Error: no such folder"} << "Skein Desktop"
                                     << "Error: no such folder" << Notification::Urgency::Normal;
        // Repeats are dropped and the order of first appearance is kept, so these three texts
        // become two lines.
        QTest::newRow("tray actions, a repeated failure once")
            << "action" << QStringList{"Error: port taken", "Error: gone", "Error: port taken"} << "Skein Desktop"
            << "Error: port taken\nError: gone" << Notification::Urgency::Normal;
    }
    void eachKindItsUrgency()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, texts);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(Notification::Urgency, urgency);
        QTemporaryDir dir;
        LightHost host(dir.path());
        // The expected titles are English, so the language is stored before Preferences is built.
        host.storageSet(Preferences::languageKey, QStringLiteral("en"));
        Preferences prefs(host);
        I18n i18n(host, prefs);
        // Any kind other than "uploads" goes to the tray action builder, so a new kind needs its
        // own branch here. Only the uploads builder takes i18n.
        const Notification told = kind == QLatin1String("uploads") ? uploadsFailingNotification(i18n, texts)
                                                                   : trayActionsFailedNotification(texts);
        QCOMPARE(told.title, title);
        QCOMPARE(told.text, text);
        QCOMPARE(told.urgency, urgency);
        QVERIFY(told.actions.isEmpty()); // the notification itself shows the window
    }

    // Texts added while a burst lasts are handed over together, once; the next burst on its own;
    // a dropped burst tells nothing.
    void aBurstComesAsOne()
    {
        QList<QStringList> told;
        // Each call of the callback appends one list, so told.size() counts deliveries, not texts.
        NoticeBurst burst(200, [&told](const QStringList &texts) { told << texts; });
        QElapsedTimer clock;
        clock.start();
        burst.add(QStringLiteral("a"));
        burst.add(QStringLiteral("b"));
        QTest::qWait(50);
        burst.add(QStringLiteral("c"));
        QTRY_COMPARE(told.size(), 1);
        // The clock started before the first text, so this bound holds whether the wait counts
        // from "a" or starts again with "c", about 50 ms later.
        QVERIFY(clock.elapsed() >= 200);
        QCOMPARE(told.first(), (QStringList{"a", "b", "c"}));
        burst.add(QStringLiteral("d"));
        QTRY_COMPARE(told.size(), 2);
        // Only "d" may come: the first delivery must have emptied the gathered texts.
        QCOMPARE(told.last(), QStringList{"d"});
        burst.add(QStringLiteral("e"));
        burst.drop();
        // Twice the burst's 200 ms, so a delivery that outlived drop() would have time to show up
        // as a third entry.
        QTest::qWait(400);
        QCOMPARE(told.size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestTrayNotices)
#include "tst_traynotices.moc"
