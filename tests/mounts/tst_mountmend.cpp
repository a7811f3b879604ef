// Mounts that mend themselves, against the real thing: the stand-in server, Debian's rclone, FUSE
// mounts, and a stand-in logind and NetworkManager on a private system bus.

#include "core/pageerror.h"
#include "locales/i18n.h"
#include "mounts/mountmender.h"
#include "mounts/mountstore.h"
#include "mounttestenv.h"
#include "session/traymenu.h"
#include "standinbus.h"
#include "testhost.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/stat.h>

namespace skein::test {
using MountTestEnv = MountTestEnvOf<TestHost>;
} // namespace skein::test

using namespace skein;
using namespace skein::test;

namespace {
// In milliseconds; an upper limit for waits on real processes, which end as soon as their
// condition holds.
constexpr int mountTimeout = 30000;

qint64 pidOf(const MountStore &store, const QString &id)
{
    const Mount *mount = store.find(id);
    return mount ? mount->pid() : 0;
}

// A store with its mender, in one language.
struct Mending {
    Mending(MountTestEnv &env, const QString &language)
        : store(env.host(), env.server()), i18n(env.host(), env.prefs()), mender(store, i18n)
    {
        i18n.setLanguage(language);
    }
    MountStore store;
    I18n i18n;
    MountMender mender;
};
} // namespace

class TestMountMend final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void killedRcloneIsMountedAgain();
    void quickFailuresGiveUp_data();
    void quickFailuresGiveUp();
    void burstIsToldAsOne();
    void unmountEndsThePendingMend();
    void wakingLooksAtEveryMount_data();
    void wakingLooksAtEveryMount();

private:
    QTemporaryDir m_busDir;
    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<ServiceThread<StandInLogind>> m_logind;
    std::unique_ptr<ServiceThread<StandInNetworkManager>> m_network;
    std::unique_ptr<MountTestEnv> m_env;
};

void TestMountMend::initTestCase()
{
    // Without the FUSE device no mount can work; a skip in this function skips all the tests of
    // the class.
    if (!QFile::exists(QStringLiteral("/dev/fuse")))
        QSKIP("no /dev/fuse here");
    m_bus = std::make_unique<PrivateBus>(m_busDir.path());
    QVERIFY(m_bus->ok());
    // Before anything of the host opens the system bus: it opens the one named here.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_bus->address().toUtf8());
    // Both services are on the bus before the environment and the menders exist, so they can be
    // found from the start.
    m_logind = std::make_unique<ServiceThread<StandInLogind>>(m_bus->address());
    QVERIFY((*m_logind)->ok());
    m_network = std::make_unique<ServiceThread<StandInNetworkManager>>(m_bus->address());
    QVERIFY((*m_network)->ok());
    m_env = std::make_unique<MountTestEnv>();
    QVERIFY2(m_env->ok(), qPrintable(m_env->error()));
}

// Runs before each test and each data row, and clears what the host has stored under "mount", so
// records left by a failed test do not reach the next store.
void TestMountMend::init()
{
    m_env->host().storageRemove(QStringLiteral("mount"));
}

// Taken down in the reverse order of creation: the bus goes last, after everything that may be
// connected to it. After a skipped start the pointers are null and reset() does nothing.
void TestMountMend::cleanupTestCase()
{
    m_env.reset();
    m_network.reset();
    m_logind.reset();
    m_bus.reset();
}

void TestMountMend::killedRcloneIsMountedAgain()
{
    Mending m(*m_env, QStringLiteral("en"));
    const QString dst = m_env->newMountPoint(QStringLiteral("killed"));
    const QString id = addOk(m.store, localMount(dst));
    QVERIFY(!id.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(healthOf(m.store, id), MountHealth::Mounted, mountTimeout);
    Mount *mount = m.store.find(id);
    QSignalSpy notes(mount, &Mount::logAppended);
    const qint64 killed = pidOf(m.store, id);

    ::kill(pid_t(killed), SIGKILL);
    // Nobody asks: it is mounted again, by a new rclone, and answers.
    QTRY_VERIFY_WITH_TIMEOUT(pidOf(m.store, id) != 0 && pidOf(m.store, id) != killed &&
                                 healthOf(m.store, id) == MountHealth::Mounted,
                             mountTimeout);
    QVERIFY(answers(dst));
    QStringList lines;
    for (const QList<QVariant> &note : std::as_const(notes))
        lines << note.at(0).toString();
    QVERIFY2(lines.contains(QStringLiteral("mounting again in 1 s")), qPrintable(lines.join('\n')));
    const QStringList log = mount->log()->entries();
    QVERIFY2(log.join('\n').contains(QStringLiteral("mounted again by itself after: mount finished with code null "
                                                    "and signal 9")),
             qPrintable(log.join('\n')));
    QVERIFY(!m.mender.gaveUp(mount));
    AWAIT_OK(m.store.rm(mount));
    QVERIFY(isCleanFolder(dst));
}

// Only the notification's title depends on the language; the log lines expected by the test are
// the same English ones in both rows.
void TestMountMend::quickFailuresGiveUp_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("title");
    QTest::newRow("en") << "en"
                        << "A mount keeps failing";
    QTest::newRow("zh-CN") << "zh-CN"
                           << "挂载反复失败";
}

void TestMountMend::quickFailuresGiveUp()
{
    QFETCH(QString, language);
    QFETCH(QString, title);
    // Every line of the mount and every process it ran, from the moment it is added.
    QStringList notes;
    QSet<quint64> processes;
    Mending m(*m_env, language);
    QSignalSpy notified(&m.mender, &MountMender::notified);
    m.store.forEachMount(this, [&](Mount *added) {
        const auto seen = [&processes, added] {
            if (added->run())
                processes.insert(added->run()->processId());
        };
        seen();
        connect(added, &Mount::processChanged, this, seen);
        connect(added, &Mount::logAppended, this, [&notes](const QString &line) { notes << line; });
    });
    const QString dst = m_env->newMountPoint(QStringLiteral("quick-") + language);
    // rclone refuses to start with an option it does not know: every mount fails at once.
    const QString id = addOk(m.store, localMount(dst, QStringLiteral("--no-such-flag")));
    QVERIFY(!id.isEmpty());
    Mount *mount = m.store.find(id);

    QTRY_VERIFY_WITH_TIMEOUT(m.mender.gaveUp(mount), 90000);
    QCOMPARE(processes.size(), 5); // the first start and four more
    QStringList mine;              // the mender's own lines among rclone's
    for (const QString &line : std::as_const(notes)) {
        if (line.startsWith(QStringLiteral("mounting again in")) || line.startsWith(QStringLiteral("failed ")))
            mine << line;
    }
    QCOMPARE(mine,
             (QStringList{"mounting again in 1 s", "mounting again in 2 s", "mounting again in 4 s",
                          "mounting again in 8 s", "failed 5 times within 2 minutes: not mounted again by itself"}));
    QTRY_COMPARE(notified.size(), 1); // told once the burst window is over
    QCOMPARE(notified.at(0).at(0).toString(), title);
    const QString text = notified.at(0).at(1).toString();
    QVERIFY2(text.contains(dst) && text.contains(QLatin1Char('5')) && text.contains(QStringLiteral("no-such-flag")),
             qPrintable(text));
    QVERIFY(!m.mender.pending(mount));
    QCOMPARE(healthOf(m.store, id), MountHealth::Failed);

    // Mounted by hand, it is mended again.
    AWAIT_OK(mount->mount());
    QVERIFY(!m.mender.gaveUp(mount));
    QTRY_VERIFY_WITH_TIMEOUT(m.mender.pending(mount), mountTimeout);
    AWAIT_OK(m.store.rm(mount));
    QVERIFY(!m.mender.pending(mount));
}

// Mounts given up on together (after a wake, all at once) are told by one critical notification,
// and its "Mount again" mounts them all.
void TestMountMend::burstIsToldAsOne()
{
    Mending m(*m_env, QStringLiteral("en"));
    RestartPolicy quick;
    quick.firstDelay = std::chrono::milliseconds(50);
    quick.maxDelay = std::chrono::milliseconds(50);
    quick.loopFailures = 2;
    m.mender.setPolicy(quick);
    m.mender.setBurstWindow(std::chrono::seconds(10)); // all three within it even on a loaded machine
    TrayMenu menu(m_env->host(), m.i18n, m_env->server(), m.store);
    const qsizetype before = m_env->host().sentNotifications.size();
    QStringList dsts;
    QList<Mount *> mounts;
    for (const char *name : {"burst-a", "burst-b", "burst-c"}) {
        dsts << m_env->newMountPoint(QString::fromLatin1(name));
        const QString id = addOk(m.store, localMount(dsts.last(), QStringLiteral("--no-such-flag")));
        QVERIFY(!id.isEmpty());
        mounts << m.store.find(id);
    }
    for (Mount *mount : std::as_const(mounts))
        QTRY_VERIFY_WITH_TIMEOUT(m.mender.gaveUp(mount), 60000);

    QTRY_VERIFY_WITH_TIMEOUT(m_env->host().sentNotifications.size() > before, 15000);
    const QList<Notification> told = m_env->host().sentNotifications.mid(before);
    QCOMPARE(told.size(), 1);
    const Notification &burst = told.first();
    QCOMPARE(burst.title, QStringLiteral("3 mounts keep failing"));
    QCOMPARE(burst.urgency, Notification::Urgency::Critical);
    for (const QString &dst : std::as_const(dsts))
        QVERIFY2(burst.text.contains(dst), qPrintable(burst.text));
    QCOMPARE(burst.actions.size(), 1);
    QCOMPARE(burst.actions.first().label, QStringLiteral("Mount again"));

    menu.act(burst.actions.first().id);
    for (Mount *mount : std::as_const(mounts))
        QTRY_VERIFY_WITH_TIMEOUT(!m.mender.gaveUp(mount), mountTimeout);
    for (Mount *mount : std::as_const(mounts))
        AWAIT_OK(m.store.rm(mount));
}

void TestMountMend::unmountEndsThePendingMend()
{
    Mending m(*m_env, QStringLiteral("en"));
    RestartPolicy slow;
    slow.firstDelay = std::chrono::minutes(10); // the pause outlasts the test
    m.mender.setPolicy(slow);
    const QString dst = m_env->newMountPoint(QStringLiteral("pending"));
    const QString id = addOk(m.store, localMount(dst));
    QVERIFY(!id.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(healthOf(m.store, id), MountHealth::Mounted, mountTimeout);
    Mount *mount = m.store.find(id);
    ::kill(pid_t(pidOf(m.store, id)), SIGKILL);
    QTRY_VERIFY_WITH_TIMEOUT(m.mender.pending(mount), mountTimeout);
    QCOMPARE(healthOf(m.store, id), MountHealth::Failed);

    AWAIT_OK(mount->unmount());
    QCOMPARE(healthOf(m.store, id), MountHealth::NotMounted);
    QVERIFY(!m.mender.pending(mount));
    // The dead mount the killed rclone left is gone with it, not left for the next start to find.
    QVERIFY(isCleanFolder(dst));
    const QString log = mount->log()->entries().join('\n');
    QVERIFY2(log.contains(QStringLiteral("cleared a dead mount left at ") + dst), qPrintable(log));
    AWAIT_OK(m.store.rm(mount));
}

void TestMountMend::wakingLooksAtEveryMount_data()
{
    QTest::addColumn<bool>("network");
    QTest::newRow("the system wakes") << false;
    QTest::newRow("the network comes back") << true;
}

// rclone that hangs is noticed only by a look at the mount: with the regular looks far apart, the
// wake-up (or the network's return) makes that look at once, and the mount is mended.
void TestMountMend::wakingLooksAtEveryMount()
{
    QFETCH(bool, network);
    Mending m(*m_env, QStringLiteral("en"));
    m.store.setHealthInterval(60 * 60 * 1000);
    const QString dst = m_env->newMountPoint(network ? QStringLiteral("network") : QStringLiteral("woken"));
    const QString id = addOk(m.store, localMount(dst));
    QVERIFY(!id.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(healthOf(m.store, id), MountHealth::Mounted, mountTimeout);
    const qint64 hung = pidOf(m.store, id);
    ::kill(pid_t(hung), SIGSTOP);

    if (network) {
        (*m_network)->setState(StandInNetworkManager::disconnected);
        (*m_network)->setState(StandInNetworkManager::connectedGlobal);
    } else {
        (*m_logind)->sleep();
        (*m_logind)->wake();
    }
    QTRY_VERIFY_WITH_TIMEOUT(pidOf(m.store, id) != 0 && pidOf(m.store, id) != hung &&
                                 healthOf(m.store, id) == MountHealth::Mounted,
                             mountTimeout);
    QVERIFY(answers(dst));
    QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(hung), 0) != 0, mountTimeout); // the hung one is gone
    AWAIT_OK(m.store.rm(m.store.find(id)));
    QVERIFY(isCleanFolder(dst));
}

// No widgets are used, so a core application with an event loop is enough and no display is
// needed.
QTEST_GUILESS_MAIN(TestMountMend)
#include "tst_mountmend.moc"
