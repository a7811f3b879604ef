// The user's settings: what an earlier version stored loads unchanged, every change is stored in the
// same form and told once, and what cannot be read is kept and reads as the default.

#include "lighthost.h"
#include "mounts/mountstate.h"
#include "settings/preferences.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace skein;

// Checks the way between typed settings and the strings the host stores under their keys. Each
// test builds a Preferences over a light host in a fresh temporary folder, and values meant to be
// loaded are stored before that. Getters are compared with expected values and storage is read
// straight from the host, so both the parsed value and its stored spelling are covered. Signal
// spies count what is announced, and a second Preferences on the same host plays the next start.
class TestPreferences final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void earlierValuesLoadAndStoreAlike();
    void defaultsWhereNothingIsStored();
    void unreadableValuesAreKept();
};

// Runs in stages on one host: load, set the same values again, change them, load anew. The order
// matters, since the spies keep counting: they must still be at zero after the second stage for
// the third to expect exactly one.
void TestPreferences::earlierValuesLoadAndStoreAlike()
{
    QTemporaryDir dir;
    test::LightHost host(dir.path());
    const QString program = QStringLiteral(SKEIN_BIN_DIR) + QStringLiteral("/rclone"); // any program file
    // Kept as a list because it is used twice: to fill storage, and later to check that setting
    // equal values left each string as it was.
    const QList<std::pair<QString, QString>> stored{
        {QStringLiteral("silenceStart"), QStringLiteral("true")},
        {QStringLiteral("httpProxy"), QStringLiteral("http://proxy.lan:3128")},
        {QStringLiteral("autoRestart"), QStringLiteral("false")},
        {QStringLiteral("cron-restart"), QStringLiteral("0 30 3 * * *")},
        {QStringLiteral("language"), QStringLiteral("zh-CN")},
        {QStringLiteral("mount"), mountStateToStored(MountState{{}, false})},
        {QStringLiteral("serverProgram"), program},
    };
    for (const auto &[key, value] : stored)
        host.storageSet(key, value);

    Preferences prefs(host);
    QVERIFY(prefs.silenceStart());
    QCOMPARE(prefs.httpProxy(), QStringLiteral("http://proxy.lan:3128"));
    QVERIFY(!prefs.autoRestart());
    QCOMPARE(prefs.restartSchedule(), QStringLiteral("0 30 3 * * *"));
    QCOMPARE(prefs.language(), QStringLiteral("zh-CN"));
    // No entry above carries this name. With empty storage the answer is true, as
    // defaultsWhereNothingIsStored() shows, so it is the presence of stored values that turns it
    // off here.
    QVERIFY(!prefs.showPrerequisites());
    QVERIFY(prefs.serverProgram().chosen);
    QCOMPARE(prefs.serverProgram().path, program);
    QVERIFY(host.unreadableStorage().isEmpty());

    // Set again as they are: nothing is told, and each is stored as it was.
    QSignalSpy silence(&prefs, &Preferences::silenceStartChanged);
    QSignalSpy proxy(&prefs, &Preferences::httpProxyChanged);
    QSignalSpy restart(&prefs, &Preferences::autoRestartChanged);
    QSignalSpy schedule(&prefs, &Preferences::restartScheduleChanged);
    QSignalSpy language(&prefs, &Preferences::languageChanged);
    QSignalSpy programSet(&prefs, &Preferences::serverProgramChanged);
    prefs.setSilenceStart(true);
    prefs.setHttpProxy(QStringLiteral("http://proxy.lan:3128"));
    prefs.setAutoRestart(false);
    prefs.setRestartSchedule(QStringLiteral("0 30 3 * * *"));
    prefs.setLanguage(QStringLiteral("zh-CN"));
    prefs.setServerProgram(program);
    // Pointers, because a QSignalSpy is a QObject and cannot be copied into the list.
    for (const QSignalSpy *spy : {&silence, &proxy, &restart, &schedule, &language, &programSet})
        QCOMPARE(spy->size(), 0);
    // This includes the mount entry, which none of the setters above touches: it must survive
    // unchanged too.
    for (const auto &[key, value] : stored)
        QCOMPARE(host.storageGet(key), value);

    // Changed: told once each, stored in the same forms; a disarmed schedule has no key.
    prefs.setSilenceStart(false);
    prefs.setAutoRestart(true);
    prefs.setRestartSchedule(std::nullopt);
    // An empty path takes the choice back: the key leaves storage and chosen becomes false.
    prefs.setServerProgram(QString());
    // The proxy and language spies are left out, as those two settings were not changed in this
    // stage.
    for (const QSignalSpy *spy : {&silence, &restart, &schedule, &programSet})
        QCOMPARE(spy->size(), 1);
    QCOMPARE(host.storageGet(QStringLiteral("silenceStart")), QStringLiteral("false"));
    QCOMPARE(host.storageGet(QStringLiteral("autoRestart")), QStringLiteral("true"));
    // storageGet() answers with an optional, so this means the key is absent, not that it holds an
    // empty string.
    QCOMPARE(host.storageGet(QStringLiteral("cron-restart")), std::nullopt);
    QCOMPARE(host.storageGet(QStringLiteral("serverProgram")), std::nullopt);
    QVERIFY(!prefs.serverProgram().chosen);

    // A new start reads what was stored.
    Preferences again(host);
    QVERIFY(!again.silenceStart());
    // The telling check of the three: false is the default, so true can only have come from
    // storage.
    QVERIFY(again.autoRestart());
    QCOMPARE(again.restartSchedule(), std::nullopt);
}

void TestPreferences::defaultsWhereNothingIsStored()
{
    QTemporaryDir dir;
    test::LightHost host(dir.path());
    Preferences prefs(host);
    QVERIFY(!prefs.silenceStart());
    // A null and an empty QString compare equal, so either passes. The schedule differs: it is an
    // optional, and having none is nullopt.
    QCOMPARE(prefs.httpProxy(), QString());
    QVERIFY(!prefs.autoRestart());
    QCOMPARE(prefs.restartSchedule(), std::nullopt);
    QCOMPARE(prefs.language(), QString());
    QVERIFY(prefs.showPrerequisites());
    QVERIFY(!prefs.serverProgram().chosen);
    QVERIFY(host.files.storageKeys().isEmpty()); // reading writes nothing
}

// The two bad values read differently: a switch that cannot be parsed falls back to false, while a
// schedule is text and comes back as it was. Both are reported as unreadable.
void TestPreferences::unreadableValuesAreKept()
{
    QTemporaryDir dir;
    test::LightHost host(dir.path());
    host.storageSet(QStringLiteral("silenceStart"), QStringLiteral("yes"));
    host.storageSet(QStringLiteral("cron-restart"), QStringLiteral("banana split"));
    Preferences prefs(host);
    QVERIFY(!prefs.silenceStart());
    QCOMPARE(prefs.restartSchedule(), QStringLiteral("banana split")); // shown as stored; it arms nothing
    const QList<UnreadableValue> kept = host.unreadableStorage();
    // A failed QCOMPARE leaves the test, so the indexing below is reached only with two entries
    // present. Their order is checked as well.
    QCOMPARE(kept.size(), 2);
    QCOMPARE(kept[0].key, QStringLiteral("silenceStart"));
    QCOMPARE(kept[1].key, QStringLiteral("cron-restart"));
    QCOMPARE(host.storageGet(QStringLiteral("silenceStart")), QStringLiteral("yes")); // not written over
    // labelOf() needs no instance. It turns a storage key into a label name, here "silenceStart"
    // into "silence_start", and gives an empty string for the mount key.
    QCOMPARE(Preferences::labelOf(QStringLiteral("silenceStart")), QStringLiteral("silence_start"));
    QCOMPARE(Preferences::labelOf(QStringLiteral("mount")), QString());
}

QTEST_GUILESS_MAIN(TestPreferences)
#include "tst_preferences.moc"
