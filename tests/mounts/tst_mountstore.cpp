// MountStore against the real thing: the stand-in server, Debian's rclone and FUSE mounts.

#include "lighthost.h"
#include "mounts/mountstate.h"
#include "mounts/mountstore.h"
#include "mounts/rclone.h"
#include "mounttestenv.h"
#include "settings/preferences.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <QProcess>

#include <csignal>
#include <memory>
#include <sys/stat.h>

namespace skein::test {
using MountTestEnv = MountTestEnvOf<LightHost>;
} // namespace skein::test

using namespace skein;
using namespace skein::test;

namespace {
// Record \a index of the stored "mount" value; an empty object when there is none.
nlohmann::ordered_json storedMount(LightHost &host, int index)
{
    const auto stored = nlohmann::ordered_json::parse(
        host.storageGet(QStringLiteral("mount")).value_or(QString()).toStdString(), nullptr, false);
    const nlohmann::ordered_json::json_pointer where("/state/mounts/" + std::to_string(index));
    return stored.is_object() && stored.contains(where) && stored.at(where).is_object()
               ? stored.at(where)
               : nlohmann::ordered_json::object();
}
constexpr int mountTimeout = 30000;

// Gives the file's text, or an empty string when it can't be opened. That lets a polling check
// call it again and again while a mount is still coming up, but a missing file and an empty one
// look the same, so compare against text that is not empty.
QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The child the host started for the mount's running rclone: the host keeps its children as its own.
QPointer<LightChild> childOf(LightHost &host, const Mount *mount)
{
    if (!mount->run())
        return nullptr;
    for (LightChild *child : host.processes.findChildren<LightChild *>())
        if (child->id() == mount->run()->processId())
            return child;
    return nullptr;
}

} // namespace

class TestMountStore final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void mountReadWriteUnmount();
    void markedForStartComeUpTogether();
    void editMovesTheMount();
    void processEndingByItself();
    void removeMounted();
    void failedStartLeavesNothing();
    void restartLeavesNothingMounted();
    void healthFollowsTheMount();
    void busyMountIsDetachedAtStop_data();
    void busyMountIsDetachedAtStop();
    void unansweringServerMakesTheMountUnhealthy();
    void unmountCancelsAStartUnderWay();
    void refusedListingMakesTheMountUnhealthy();
    void deadMountIsClearedBeforeMounting();
    void stopWaitsForQueuedUploads();
    void stopTellsWhatWasNotUploaded();
    void lateEventsOfAKilledRunLeaveItsSuccessor();

private:
    // Created in initTestCase and shared by all tests. It stays empty when the run is skipped for
    // want of FUSE.
    std::unique_ptr<MountTestEnv> m_env;
};

void TestMountStore::initTestCase()
{
    // Skipping inside initTestCase skips all the test functions, so none of them has to check for
    // FUSE or for an empty m_env.
    if (!QFile::exists(QStringLiteral("/dev/fuse")))
        QSKIP("no /dev/fuse here");
    m_env = std::make_unique<MountTestEnv>();
    QVERIFY2(m_env->ok(), qPrintable(m_env->error()));
}

void TestMountStore::init()
{
    // Runs before each test function and each data row. A MountStore loads the records stored
    // under this key, so without the removal a test would start with the mounts of the one before
    // and checks such as a list size of 1 would fail.
    m_env->host().storageRemove(QStringLiteral("mount"));
}

void TestMountStore::cleanupTestCase()
{
    m_env.reset();
}

// Records marked for start come up at the same moment: each gets its own rclone, remote control port
// and a working configuration, none fails on the way.
void TestMountStore::markedForStartComeUpTogether()
{
    QList<MountRecord> records;
    for (int i = 0; i < 3; ++i) {
        MountRecord record{newMountId(), localMount(m_env->newMountPoint(QStringLiteral("together%1").arg(i)))};
        record.settings.mountOnStart = true;
        records << record;
    }
    m_env->host().storageSet(QStringLiteral("mount"), mountStateToStored(MountState{records, true}));
    MountStore store(m_env->host(), m_env->server());
    QStringList failures;
    mountMarkedForStart(store, [&failures](const QString &text) { failures << text; });
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(store.mounts().cbegin(), store.mounts().cend(),
                                         [](const Mount *m) { return m->health() == MountHealth::Mounted; }),
                             mountTimeout);
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join('\n')));
    QSet<qint64> pids;
    QSet<quint16> ports;
    for (const Mount *mount : store.mounts()) {
        const QStringList logs = mount->log()->entries();
        QVERIFY2(logs.filter(QStringLiteral("finished with code")).isEmpty(), qPrintable(logs.join('\n')));
        QVERIFY(answers(mount->settings().dst + QStringLiteral("/hello.txt")));
        pids.insert(mount->pid());
        QVERIFY(mount->run() && mount->run()->control());
        ports.insert(mount->run()->control()->port);
    }
    QCOMPARE(pids.size(), 3);
    QCOMPARE(ports.size(), 3);
    AWAIT_OK(store.unmountAll());
    for (const MountRecord &record : records)
        QTRY_VERIFY_WITH_TIMEOUT(isCleanFolder(record.settings.dst), mountTimeout);
}

void TestMountStore::mountReadWriteUnmount()
{
    MountStore store(m_env->host(), m_env->server());
    const QString dst = m_env->newMountPoint(QStringLiteral("a"));
    const QString id = addOk(store, localMount(dst));
    QVERIFY(!id.isEmpty());
    QCOMPARE(store.mounts().size(), 1);
    Mount *mount = store.mounts()[0];
    QVERIFY(mount->hasProcess());
    QCOMPARE(mount->log()->entries().value(0), QStringLiteral("start mounting..."));

    // mount.conf names the token gate and holds no secret; rclone's command line and environment
    // never hold the administrator token, only the mount's own credential.
    const QString conf = m_env->path(QStringLiteral("data/mount.conf"));
    QCOMPARE(QFile::permissions(conf) & ~(QFile::ReadUser | QFile::WriteUser), QFile::ReadOwner | QFile::WriteOwner);
    const QString token = await(m_env->server().queryAdminToken());
    QCOMPARE(readAll(conf), rcloneConfigText(QString::number(m_env->host().system.tokenGate().port())));
    QVERIFY(!readAll(conf).contains(token));
    const auto procFile = [&](const char *name) {
        QFile file(QStringLiteral("/proc/%1/%2").arg(mount->pid()).arg(QLatin1String(name)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray environ = procFile("environ");
    QVERIFY(environ.contains(QByteArray(rcloneCredentialVariable) + '='));
    QVERIFY(!environ.contains(token.toUtf8()));
    QVERIFY(!procFile("cmdline").contains(token.toUtf8()));

    QTRY_VERIFY_WITH_TIMEOUT(isMountPoint(dst), mountTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(readAll(dst + "/hello.txt"), QStringLiteral("hello from the storage\n"), mountTimeout);
    {
        QFile out(dst + "/written.txt");
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write("through the mount"), 17);
        out.close();
    }
    QTRY_COMPARE_WITH_TIMEOUT(readAll(m_env->storageFolder() + "/written.txt"), QStringLiteral("through the mount"),
                              mountTimeout);

    // mount on a mounted record changes nothing.
    const qint64 pid = mount->pid();
    AWAIT_OK(mount->mount());
    QCOMPARE(mount->pid(), pid);

    AWAIT_OK(mount->unmount());
    QVERIFY(!mount->hasProcess());
    QVERIFY(isCleanFolder(dst));
    QTRY_COMPARE_WITH_TIMEOUT(mount->log()->entries().last(),
                              QStringLiteral("mount finished with code null and signal 9"), mountTimeout);
    // Unmounting what is not mounted changes nothing.
    const QStringList logs = mount->log()->entries();
    AWAIT_OK(mount->unmount());
    QCOMPARE(mount->log()->entries(), logs);
}

void TestMountStore::editMovesTheMount()
{
    MountStore store(m_env->host(), m_env->server());
    const QString oldDst = m_env->newMountPoint(QStringLiteral("b"));
    const QString newDst = m_env->newMountPoint(QStringLiteral("c"));
    const QString id = addOk(store, localMount(oldDst));
    QVERIFY(!id.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(isMountPoint(oldDst), mountTimeout);
    Mount *mount = store.find(id);
    const qint64 oldPid = mount->pid();

    MountSettings edited = mount->settings();
    edited.dst = newDst;
    edited.cacheMode = QStringLiteral("writes");
    AWAIT_OK(mount->edit(edited));
    QCOMPARE(mount->settings().dst, newDst);
    QCOMPARE(mount->settings().cacheMode, QStringLiteral("writes"));
    QVERIFY(mount->hasProcess());
    QVERIFY(mount->pid() != oldPid);
    QVERIFY(isCleanFolder(oldDst));
    QTRY_VERIFY_WITH_TIMEOUT(isMountPoint(newDst), mountTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(readAll(newDst + "/hello.txt"), QStringLiteral("hello from the storage\n"), mountTimeout);
    // The settings change is saved at once.
    QVERIFY(m_env->host().storageGet(QStringLiteral("mount")).value_or(QString()).contains(newDst));
    // The log is the new process's: the old one's end line never lands in it.
    QCOMPARE(mount->log()->entries().value(0), QStringLiteral("start mounting..."));
    QVERIFY(!mount->log()->entries().join('\n').contains(QStringLiteral("signal 9")));

    // An edit without changes restarts the process.
    const qint64 pid = mount->pid();
    AWAIT_OK(mount->edit(mount->settings()));
    QVERIFY(mount->hasProcess());
    QVERIFY(mount->pid() != pid);
    QTRY_VERIFY_WITH_TIMEOUT(isMountPoint(newDst), mountTimeout);
    AWAIT_OK(store.unmountAll());
    QVERIFY(isCleanFolder(newDst));
}

void TestMountStore::processEndingByItself()
{
    MountStore store(m_env->host(), m_env->server());
    const QString dst = m_env->newMountPoint(QStringLiteral("d"));
    // The list tells of every change of a listed mount: its end among them.
    QSignalSpy changed(store.listModel(), &QAbstractItemModel::dataChanged);
    const QString id = addOk(store, localMount(dst, QStringLiteral("--no-such-flag")));
    QVERIFY(!id.isEmpty());
    Mount *mount = store.find(id);
    QTRY_VERIFY_WITH_TIMEOUT(!mount->hasProcess(), mountTimeout);
    QVERIFY(changed.count() >= 1);
    const QStringList logs = mount->log()->entries();
    QCOMPARE(logs.first(), QStringLiteral("start mounting..."));
    QVERIFY2(logs.join('\n').contains(QStringLiteral("no-such-flag")), qPrintable(logs.join('\n')));
    QVERIFY2(logs.last().startsWith(QStringLiteral("mount finished with code ")) &&
                 logs.last().endsWith(QStringLiteral(" and signal null")) && !logs.last().contains("code 0"),
             qPrintable(logs.last()));
    QVERIFY(isCleanFolder(dst));
    // The coalesced save of the process's end follows within its interval; the log stays in memory.
    QTRY_VERIFY_WITH_TIMEOUT(storedMount(m_env->host(), 0).value("child", nlohmann::ordered_json(1)).is_null(), 5000);
    QVERIFY(storedMount(m_env->host(), 0).value("logs", nlohmann::ordered_json()) == nlohmann::ordered_json::array());
    // It can be mounted again after fixing it.
    MountSettings fixed = mount->settings();
    fixed.customArgs.clear();
    AWAIT_OK(mount->edit(fixed));
    QTRY_VERIFY_WITH_TIMEOUT(isMountPoint(dst), mountTimeout);
    AWAIT_OK(store.rm(mount));
}

void TestMountStore::removeMounted()
{
    MountStore store(m_env->host(), m_env->server());
    const QString keep =
        addOk(store, localMount(m_env->newMountPoint(QStringLiteral("e1")), QStringLiteral("--bad-one")));
    const QString dst = m_env->newMountPoint(QStringLiteral("e2"));
    const QString id = addOk(store, localMount(dst));
    QVERIFY(!id.isEmpty() && !keep.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(isMountPoint(dst), mountTimeout);
    QSignalSpy removed(&store, &MountStore::mountRemoved);
    const QPointer<Mount> mount = store.find(id);
    AWAIT_OK(store.rm(mount));
    QCOMPARE(removed.count(), 1);
    QCOMPARE(store.mounts().size(), 1);
    QCOMPARE(store.mounts()[0]->id(), keep);
    QVERIFY(isCleanFolder(dst));
    QVERIFY(!m_env->host().storageGet(QStringLiteral("mount")).value_or(QString()).contains(id));
    // Removing what is not there is no failure (the removed mount, or none once it is gone).
    AWAIT_OK(store.rm(mount));
}

void TestMountStore::failedStartLeavesNothing()
{
    // A server whose data folder has no config.json: the start fails before rclone runs.
    Preferences otherPrefs(m_env->host());
    ServerStore other(m_env->host(), otherPrefs);
    const QString empty = m_env->path(QStringLiteral("data/empty"));
    QDir().mkpath(empty);
    other.setDataDir(empty);
    MountStore store(m_env->host(), other);
    // Let the previous case's unmount children end first: only the server is left then.
    QTRY_VERIFY_WITH_TIMEOUT(m_env->host().liveChildCount() <= 1, 30000);
    const int children = m_env->host().liveChildCount();
    const auto added = settle(store.add(localMount(m_env->newMountPoint("f"))));
    QVERIFY(!added.failure().isEmpty());
    QVERIFY(!added.value);
    QVERIFY(store.mounts().isEmpty());
    QVERIFY(!m_env->host().storageGet(QStringLiteral("mount")));
    QCOMPARE(m_env->host().liveChildCount(), children); // no rclone was started

    // An unknown id finds no mount.
    QVERIFY(!store.find(QStringLiteral("nope")));
}

void TestMountStore::restartLeavesNothingMounted()
{
    const QString dst = m_env->newMountPoint(QStringLiteral("g"));
    QString id;
    {
        MountStore first(m_env->host(), m_env->server());
        MountSettings v = localMount(dst);
        v.mountOnStart = true;
        id = addOk(first, v);
        QVERIFY(!id.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(isMountPoint(dst), mountTimeout);
        first.preferences().setShowPrerequisites(false);
        AWAIT_OK(first.find(id)->unmount());
        QTRY_VERIFY_WITH_TIMEOUT(first.mounts()[0]->log()->entries().last().contains(QStringLiteral("signal 9")),
                                 mountTimeout);
    } // the store goes away: its pending save of the process's end is flushed, without the log
    const QString stored = m_env->host().storageGet(QStringLiteral("mount")).value_or(QString());
    QVERIFY2(storedMount(m_env->host(), 0).value("child", nlohmann::ordered_json(1)).is_null(), qPrintable(stored));
    QVERIFY2(storedMount(m_env->host(), 0).value("logs", nlohmann::ordered_json()) == nlohmann::ordered_json::array(),
             qPrintable(stored));

    MountStore second(m_env->host(), m_env->server());
    QCOMPARE(second.mounts().size(), 1);
    Mount *mount = second.mounts()[0];
    QCOMPARE(mount->id(), id);
    QCOMPARE(mount->settings().dst, dst);
    QVERIFY(mount->settings().mountOnStart);
    QVERIFY(!mount->hasProcess());
    QVERIFY(mount->log()->entries().isEmpty());
    QCOMPARE(second.preferences().showPrerequisites(), false);
    second.resetRuntimeState();
    QVERIFY(
        !m_env->host().storageGet(QStringLiteral("mount")).value_or(QString()).contains(QStringLiteral("signal 9")));

    AWAIT_OK(mount->mount());
    QTRY_VERIFY_WITH_TIMEOUT(isMountPoint(dst), mountTimeout);
    AWAIT_OK(second.rm(mount));
    QVERIFY(isCleanFolder(dst));
}

void TestMountStore::healthFollowsTheMount()
{
    MountStore store(m_env->host(), m_env->server());
    // A paused rclone tells nothing: it is found by the looks made while the Mount tab is on screen.
    store.watch(true);
    const QString dst = m_env->newMountPoint(QStringLiteral("h"));
    const QString id = addOk(store, localMount(dst));
    QVERIFY(!id.isEmpty());
    // Spawned is not mounted: "mounted" needs the mount table and an answering folder.
    QCOMPARE(healthOf(store, id), MountHealth::Starting);
    QTRY_COMPARE_WITH_TIMEOUT(healthOf(store, id), MountHealth::Mounted, mountTimeout);
    QVERIFY(isMountPoint(dst) && answers(dst));
    Mount *mount = store.find(id);

    {
        // rclone that stops answering: the probe hangs, its bound makes the mount unhealthy.
        Paused paused(mount->pid());
        QTRY_COMPARE_WITH_TIMEOUT(healthOf(store, id), MountHealth::Unhealthy, mountTimeout);
        QVERIFY(!mount->healthDetail().isEmpty());
    }
    QTRY_COMPARE_WITH_TIMEOUT(healthOf(store, id), MountHealth::Mounted, mountTimeout);

    // Unmounted behind its back: rclone ends by itself, and that is a failure of the mount.
    QCOMPARE(settle(m_env->host().processes.run(Program::Fusermount, {QStringLiteral("-u"), dst})).failure(),
             QString());
    QTRY_COMPARE_WITH_TIMEOUT(healthOf(store, id), MountHealth::Failed, mountTimeout);
    QVERIFY(!mount->hasProcess());
    QVERIFY(!mount->healthDetail().isEmpty());

    AWAIT_OK(mount->mount());
    QTRY_COMPARE_WITH_TIMEOUT(healthOf(store, id), MountHealth::Mounted, mountTimeout);
    AWAIT_OK(mount->unmount());
    QCOMPARE(healthOf(store, id), MountHealth::NotMounted);
    QVERIFY(isCleanFolder(dst));
}

void TestMountStore::busyMountIsDetachedAtStop_data()
{
    // The two rows hold the mount in different ways, through a working directory and through an
    // open file, and both have to be found.
    QTest::addColumn<bool>("openFile");
    QTest::newRow("a program working inside it") << false;
    QTest::newRow("a program with a file open in it") << true;
}

void TestMountStore::busyMountIsDetachedAtStop()
{
    QFETCH(bool, openFile);
    MountStore store(m_env->host(), m_env->server());
    const QString dst = m_env->newMountPoint(openFile ? QStringLiteral("busy-file") : QStringLiteral("busy-cwd"));
    const QString id = addOk(store, localMount(dst));
    QVERIFY(!id.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(healthOf(store, id), MountHealth::Mounted, mountTimeout);

    // A program inside the mount keeps it busy: a plain unmount fails once rclone is gone.
    QProcess inside;
    if (openFile)
        inside.setStandardInputFile(dst + QStringLiteral("/hello.txt"));
    else
        inside.setWorkingDirectory(dst);
    inside.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    QVERIFY(inside.waitForStarted());
    Mount *mount = store.find(id);
    QSignalSpy detached(mount, &Mount::busyDetached);

    AWAIT_OK(mount->unmount());
    QVERIFY(!isMountPoint(dst)); // no dead folder left for everyone else
    QVERIFY(isCleanFolder(dst));
    // Who held it is named, in the log and to whoever shows it.
    const QString last = mount->log()->entries().last();
    QVERIFY2(last.contains(QStringLiteral("was busy; it was detached")), qPrintable(last));
    QVERIFY2(last.contains(QStringLiteral("%1 (sleep)").arg(inside.processId())), qPrintable(last));
    QCOMPARE(detached.size(), 1);
    QCOMPARE(detached.at(0).at(0).toString(), dst);
    const auto holders = detached.at(0).at(1).value<QList<FolderHolder>>();
    QVERIFY(holders.contains(FolderHolder{inside.processId(), QStringLiteral("sleep")}));
    inside.kill();
    inside.waitForFinished();
}

void TestMountStore::unansweringServerMakesTheMountUnhealthy()
{
    MountStore store(m_env->host(), m_env->server());
    // Looked at while the Mount tab is on screen: a paused server is told by no event.
    store.watch(true);
    const QString dst = m_env->newMountPoint(QStringLiteral("i"));
    // Listings are asked of the server again after a second, so the probe reaches it.
    const QString id = addOk(store, localMount(dst, QStringLiteral("--dir-cache-time 1s")));
    QVERIFY(!id.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(healthOf(store, id), MountHealth::Mounted, mountTimeout);
    {
        Paused server(m_env->server().pid());
        // The window's thread keeps running meanwhile: these checks run on it.
        QTRY_COMPARE_WITH_TIMEOUT(healthOf(store, id), MountHealth::Unhealthy, mountTimeout);
        QVERIFY(store.find(id)->hasProcess());
    }
    QTRY_COMPARE_WITH_TIMEOUT(healthOf(store, id), MountHealth::Mounted, mountTimeout);
    AWAIT_OK(store.rm(store.find(id)));
    QVERIFY(isCleanFolder(dst));
}

// The server comes back with another admin token: rclone's is refused, and a folder whose listing
// fails with an I/O error is no healthy mount.
void TestMountStore::refusedListingMakesTheMountUnhealthy()
{
    MountStore store(m_env->host(), m_env->server());
    // Looked at while the Mount tab is on screen: nothing lists the folder but the looks.
    store.watch(true);
    const QString dst = m_env->newMountPoint(QStringLiteral("refused"));
    const QString id = addOk(store, localMount(dst, QStringLiteral("--dir-cache-time 1s")));
    QVERIFY(!id.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(healthOf(store, id), MountHealth::Mounted, mountTimeout);
    AWAIT_OK(m_env->server().stopServer());
    const QString state = m_env->path(QStringLiteral("data/data.json"));
    QFile file(state);
    QVERIFY(file.open(QIODevice::ReadOnly));
    auto json = nlohmann::json::parse(file.readAll().toStdString());
    file.close();
    json["token"] = "skein-another-token-0123456789";
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray::fromStdString(json.dump()));
    file.close();
    AWAIT_OK(m_env->server().startServer());
    QTRY_COMPARE_WITH_TIMEOUT(healthOf(store, id), MountHealth::Unhealthy, mountTimeout);
    AWAIT_OK(store.rm(store.find(id)));
    QTRY_VERIFY_WITH_TIMEOUT(isCleanFolder(dst), mountTimeout);
}

// The user unmounts while a start still waits (here for its token): the start gives up, and nothing
// comes up afterwards behind the user's back.
void TestMountStore::unmountCancelsAStartUnderWay()
{
    MountStore store(m_env->host(), m_env->server());
    const QString dst = m_env->newMountPoint(QStringLiteral("cancelled"));
    const QString id = addOk(store, localMount(dst));
    QVERIFY(!id.isEmpty());
    Mount *mount = store.find(id);
    AWAIT_OK(mount->unmount());
    QTRY_VERIFY_WITH_TIMEOUT(isCleanFolder(dst), mountTimeout);

    // The gate closed as when the server was new: the start asks for a token first.
    m_env->host().system.tokenGate().close();
    bool unmounted = false;
    m_env->host().processes.afterRun = [&] {
        if (!std::exchange(unmounted, true))
            QVERIFY(!settle(mount->unmount()).error);
    };
    const auto started = settle(mount->mount());
    m_env->host().processes.afterRun = {};
    QVERIFY(unmounted);
    QVERIFY2(!started.error, qPrintable(started.failure()));
    QVERIFY(!mount->hasProcess());
    QCOMPARE(mount->health(), MountHealth::NotMounted);
    QTest::qWait(2000); // as long as a start takes here: still nothing
    QVERIFY(!isMountPoint(dst));
    QVERIFY(!mount->hasProcess());
}

void TestMountStore::deadMountIsClearedBeforeMounting()
{
    const QString dst = m_env->newMountPoint(QStringLiteral("j"));
    QString id;
    {
        MountStore first(m_env->host(), m_env->server());
        id = addOk(first, localMount(dst));
        QVERIFY(!id.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(healthOf(first, id), MountHealth::Mounted, mountTimeout);
        Mount *mount = first.find(id);
        // rclone dies alone: the folder is left a dead mount point.
        ::kill(pid_t(mount->pid()), SIGKILL);
        QTRY_COMPARE_WITH_TIMEOUT(healthOf(first, id), MountHealth::Failed, mountTimeout);
        QVERIFY2(mount->healthDetail().contains(QStringLiteral("signal 9")), qPrintable(mount->healthDetail()));
        QVERIFY(isMountPoint(dst) && !answers(dst));

        // Mounting it again clears it first.
        AWAIT_OK(mount->mount());
        const QStringList logs = mount->log()->entries();
        QCOMPARE(logs.value(0), QStringLiteral("start mounting..."));
        QCOMPARE(logs.value(1), QStringLiteral("cleared a dead mount left at ") + dst);
        QTRY_COMPARE_WITH_TIMEOUT(healthOf(first, id), MountHealth::Mounted, mountTimeout);
        ::kill(pid_t(mount->pid()), SIGKILL);
        QTRY_COMPARE_WITH_TIMEOUT(healthOf(first, id), MountHealth::Failed, mountTimeout);
    }
    // At the next start the dead mount is cleared before anything mounts.
    QVERIFY(isMountPoint(dst) && !answers(dst));
    MountStore second(m_env->host(), m_env->server());
    second.resetRuntimeState();
    AWAIT_OK(second.clearDeadMounts());
    QVERIFY(isCleanFolder(dst));
    Mount *mount = second.find(id);
    QCOMPARE(mount->log()->entries(), QStringList{QStringLiteral("cleared a dead mount left at ") + dst});
    AWAIT_OK(mount->mount());
    // The new process's log still tells what was cleared before it.
    QCOMPARE(mount->log()->entries().mid(0, 2),
             (QStringList{QStringLiteral("start mounting..."), QStringLiteral("cleared a dead mount left at ") + dst}));
    QTRY_COMPARE_WITH_TIMEOUT(healthOf(second, id), MountHealth::Mounted, mountTimeout);
    AWAIT_OK(second.rm(mount));
    QVERIFY(isCleanFolder(dst));
}

void TestMountStore::stopWaitsForQueuedUploads()
{
    MountStore store(m_env->host(), m_env->server());
    const QString dst = m_env->newMountPoint(QStringLiteral("k"));
    MountSettings v = localMount(dst);
    v.cacheMode = QStringLiteral("writes");
    const QString id = addOk(store, v);
    QVERIFY(!id.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(healthOf(store, id), MountHealth::Mounted, mountTimeout);
    {
        QFile out(dst + "/queued.txt");
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write("kept in the cache for a moment"), 30);
    }
    Mount *mount = store.find(id);
    // rclone holds the closed file back a few seconds before it uploads it.
    QTRY_COMPARE_WITH_TIMEOUT(mount->queuedFiles(), QStringList{QStringLiteral("queued.txt")}, mountTimeout);
    QVERIFY(!QFile::exists(m_env->storageFolder() + "/queued.txt"));
    bool showedProgress = false;
    connect(mount, &Mount::stateChanged, this, [mount, &showedProgress] {
        if (mount->waitingForUploads())
            showedProgress = true;
    });
    QSignalSpy leftBehind(mount, &Mount::uploadsLeftBehind);
    AWAIT_OK(mount->unmount());
    QCOMPARE(readAll(m_env->storageFolder() + "/queued.txt"), QStringLiteral("kept in the cache for a moment"));
    QVERIFY(showedProgress);
    QCOMPARE(leftBehind.count(), 0);
    QVERIFY(!mount->waitingForUploads());
    QVERIFY(isCleanFolder(dst));
    AWAIT_OK(store.rm(mount));
}

void TestMountStore::stopTellsWhatWasNotUploaded()
{
    MountStore store(m_env->host(), m_env->server());
    store.setUploadWaitLimit(500); // shorter than rclone's own delay before it uploads
    const QString dst = m_env->newMountPoint(QStringLiteral("l"));
    MountSettings v = localMount(dst);
    v.cacheMode = QStringLiteral("full");
    const QString id = addOk(store, v);
    QVERIFY(!id.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(healthOf(store, id), MountHealth::Mounted, mountTimeout);
    {
        QFile out(dst + "/left.txt");
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write("not yet"), 7);
    }
    Mount *mount = store.find(id);
    QTRY_VERIFY_WITH_TIMEOUT(!mount->queuedFiles().isEmpty(), mountTimeout);
    QSignalSpy leftBehind(mount, &Mount::uploadsLeftBehind);
    AWAIT_OK(mount->unmount());
    QCOMPARE(leftBehind.count(), 1);
    QCOMPARE(leftBehind.at(0).at(0).toStringList(), QStringList{QStringLiteral("left.txt")});
    const QString log = mount->log()->entries().join('\n');
    QVERIFY2(log.contains(QStringLiteral("not uploaded yet")), qPrintable(log));
    QVERIFY(isCleanFolder(dst));
    // rclone's cache keeps it: the next mount uploads it.
    AWAIT_OK(mount->mount());
    QTRY_COMPARE_WITH_TIMEOUT(readAll(m_env->storageFolder() + "/left.txt"), QStringLiteral("not yet"), mountTimeout);
    AWAIT_OK(store.rm(mount));
}

// A killed rclone's last output and its end may still be on their way when its successor already
// runs: they are the old process's, and change nothing of the successor's log or state.
void TestMountStore::lateEventsOfAKilledRunLeaveItsSuccessor()
{
    MountStore store(m_env->host(), m_env->server());
    const QString dst = m_env->newMountPoint(QStringLiteral("late"));
    const QString id = addOk(store, localMount(dst));
    QVERIFY(!id.isEmpty());
    Mount *mount = store.find(id);
    QTRY_COMPARE_WITH_TIMEOUT(mount->health(), MountHealth::Mounted, mountTimeout);
    const QPointer<LightChild> old = childOf(m_env->host(), mount);
    QVERIFY(old);
    // While its run is the mount's, what the child tells reaches the mount: the late events below
    // would too, were the old run still listened to.
    Q_EMIT old->stdoutLine(QStringLiteral("a line of the current run"));
    QCOMPARE(mount->log()->entries().last(), QStringLiteral("a line of the current run"));

    // Whatever the old child tells from here on is held back, as if it came late; its end never
    // reaching the host, the host keeps it too.
    old->blockSignals(true);
    const qint64 oldPid = mount->pid();
    AWAIT_OK(mount->remount());
    QVERIFY(mount->hasProcess());
    const qint64 pid = mount->pid();
    QVERIFY(pid != 0 && pid != oldPid);
    QTRY_COMPARE_WITH_TIMEOUT(mount->health(), MountHealth::Mounted, mountTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(oldPid), 0) != 0, mountTimeout); // the killed one is gone
    QVERIFY(old);

    // Now they come, as the host would tell them: a last line, the end by the kill, the child over.
    old->blockSignals(false);
    Q_EMIT old->stdoutLine(QStringLiteral("late line"));
    Q_EMIT old->closed(std::nullopt, SIGKILL);
    Q_EMIT old->ended();
    QCoreApplication::processEvents();
    const QStringList logs = mount->log()->entries();
    QVERIFY2(!logs.contains(QStringLiteral("late line")), qPrintable(logs.join('\n')));
    QVERIFY2(logs.filter(QStringLiteral("finished with code")).isEmpty(), qPrintable(logs.join('\n')));
    QCOMPARE(logs.value(0), QStringLiteral("start mounting..."));
    QCOMPARE(mount->health(), MountHealth::Mounted);
    QVERIFY(mount->hasProcess());
    QCOMPARE(mount->pid(), pid);
    QCOMPARE(readAll(dst + "/hello.txt"), QStringLiteral("hello from the storage\n"));
    AWAIT_OK(store.rm(mount));
    QVERIFY(isCleanFolder(dst));
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestMountStore)
#include "tst_mountstore.moc"
