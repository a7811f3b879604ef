// rclone's remote control as the program runs it: figures of real uploads through a `writes` mount,
// the credentials kept out of sight, and nothing sent to a port rclone does not hold. Against the
// stand-in server, Debian's rclone and FUSE.

#include "lighthost.h"
#include "locales/i18n.h"
#include "mounts/mountstore.h"
#include "mounts/rclonecontrol.h"
#include "mounttestenv.h"
#include "session/traystatus.h"
#include "settings/preferences.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>

#include <memory>

namespace skein::test {
using MountTestEnv = MountTestEnvOf<LightHost>;
} // namespace skein::test

using namespace skein;
using namespace skein::test;

namespace {
constexpr int mountTimeout = 30000;
constexpr qint64 MiB = 1024 * 1024;

bool writeFile(const QString &path, qint64 size)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    const QByteArray chunk(MiB, 'x');
    for (qint64 written = 0; written < size; written += chunk.size())
        if (out.write(chunk) != chunk.size())
            return false;
    return true;
}

QByteArray procFile(qint64 pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

class TestMountRemote final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (!QFile::exists(QStringLiteral("/dev/fuse")))
            QSKIP("no /dev/fuse here");
        m_env = std::make_unique<MountTestEnv>();
        QVERIFY2(m_env->ok(), qPrintable(m_env->error()));
        m_env->host().storageSet(Preferences::languageKey, QStringLiteral("en"));
    }
    void init() { m_env->host().storageRemove(QStringLiteral("mount")); }
    void cleanupTestCase() { m_env.reset(); }

    // A large file through a `writes` mount: queued, then in progress at some rate, then nothing;
    // the tray's tooltip adds it up while it lasts.
    void figuresFollowAnUpload()
    {
        MountStore store(m_env->host(), m_env->server());
        store.watch(true); // the Mount tab on screen: figures are asked for
        store.setFiguresInterval(300);
        Preferences prefs(m_env->host());
        I18n i18n(m_env->host(), prefs);
        TrayStatus tray(m_env->host(), i18n, m_env->server(), &store);
        // rclone's own limit keeps the upload going long enough to be watched.
        const QString id = mountWrites(store, QStringLiteral("figures"), QStringLiteral("--bwlimit 8M"));
        QVERIFY(!id.isEmpty());
        const Mount *mount = store.find(id);
        QTRY_VERIFY_WITH_TIMEOUT(mount->figures().has_value(), mountTimeout);
        QVERIFY(mount->figures()->idle());
        QVERIFY(!tray.text().contains(QStringLiteral("Uploads")));

        bool sawQueued = false, sawInProgress = false, sawRate = false, sawTray = false;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            const auto figures = mount->figures();
            if (!figures)
                return;
            sawQueued = sawQueued || figures->uploadsQueued > 0;
            sawInProgress = sawInProgress || figures->uploadsInProgress > 0;
            sawRate = sawRate || figures->rate > 0;
            sawTray = sawTray || tray.text().contains(QStringLiteral("Uploads: 1"));
        });
        watch.start(50);
        const qint64 size = 40 * MiB;
        QVERIFY(writeFile(mount->settings().dst + QStringLiteral("/large.bin"), size));
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(m_env->storageFolder() + QStringLiteral("/large.bin")).size(), size, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(mount->figures() && mount->figures()->idle(), mountTimeout);
        watch.stop();
        QVERIFY(sawQueued);
        QVERIFY(sawInProgress);
        QVERIFY(sawRate);
        QVERIFY(sawTray);
        QVERIFY(mount->figures()->transferred >= size);
        QTRY_VERIFY(!tray.text().contains(QStringLiteral("Uploads")));
        QCOMPARE(store.queuedUploads(), 0);
        AWAIT_OK(store.rm(store.find(id)));
    }

    // The credentials are in rclone's environment alone; only rclone's own port gets them, and it
    // refuses others; a remote control that fails leaves the mount without figures and says so once.
    void remoteControlIsOursAlone()
    {
        MountStore store(m_env->host(), m_env->server());
        store.watch(true);
        store.setFiguresInterval(200);
        const QString id = mountWrites(store, QStringLiteral("alone"));
        QVERIFY(!id.isEmpty());
        Mount *mount = store.find(id);
        QTRY_VERIFY_WITH_TIMEOUT(mount->figures().has_value(), mountTimeout);
        QVERIFY(mount->run() && mount->run()->control());
        const RcloneControl remote = *mount->run()->control();
        const qint64 pid = mount->pid();
        const QByteArray commandLine = procFile(pid, "cmdline");
        QVERIFY(commandLine.contains("--rc-addr"));
        QVERIFY(!commandLine.contains(remote.user.toUtf8()));
        QVERIFY(!commandLine.contains(remote.password.toUtf8()));
        QVERIFY(procFile(pid, "environ").split('\0').contains("RCLONE_RC_PASS=" + remote.password.toUtf8()));
        // rclone names the user in its log (at -v, which a `writes` mount gets): masked there.
        const QString log = mount->log()->entries().join(u'\n');
        QVERIFY2(log.contains(QStringLiteral("Using --user XXXX")), qPrintable(log));
        QVERIFY(!log.contains(remote.user));
        QVERIFY(!log.contains(remote.password));

        // Another program on a port: asked with rclone's pid, nothing is sent there.
        QTcpServer other;
        QVERIFY(other.listen(QHostAddress::LocalHost, 0));
        RcloneControl elsewhere = remote;
        elsewhere.port = other.serverPort();
        const QString refused =
            settle(callRcloneControl(m_env->host(), pid, elsewhere, QStringLiteral("core/stats"))).failure();
        QVERIFY2(refused.contains(QStringLiteral("used by another program")), qPrintable(refused));
        QCoreApplication::processEvents();
        QVERIFY(!other.hasPendingConnections());

        // Wrong credentials: rclone refuses them.
        RcloneControl wrong = remote;
        wrong.password = QStringLiteral("wrong");
        const QString rejected =
            settle(callRcloneControl(m_env->host(), pid, wrong, QStringLiteral("core/stats"))).failure();
        QVERIFY2(rejected.contains(QStringLiteral("did not accept")), qPrintable(rejected));

        // A remote control that fails leaves the mount without figures, and one line in the log for the
        // process however often it happens. A mount's rclone keeps the credentials it started with, so
        // here it fails by not answering while rclone is stopped.
        const auto troubleLines = [mount] {
            return mount->log()->entries().filter(QStringLiteral("no figures from rclone's remote control")).size();
        };
        for (int round = 0; round < 2; ++round) {
            {
                Paused paused(pid);
                QTRY_VERIFY_WITH_TIMEOUT(!mount->figures().has_value(), mountTimeout);
                QTRY_COMPARE(troubleLines(), 1);
            }
            QTRY_VERIFY_WITH_TIMEOUT(mount->figures().has_value(), mountTimeout);
        }
        QCOMPARE(troubleLines(), 1);
        AWAIT_OK(store.rm(mount));
    }

    // A limit set on a running mount: the same rclone takes it at once and the upload slows to it;
    // taken off again, the upload finishes.
    void limitSetLiveSlowsTheUpload()
    {
        MountStore store(m_env->host(), m_env->server());
        store.setFiguresInterval(200);
        const QString id = mountWrites(store, QStringLiteral("limited"));
        QVERIFY(!id.isEmpty());
        Mount *mount = store.find(id);
        const qint64 pidBefore = mount->pid();
        QVERIFY(mount->run());
        const quint64 processBefore = mount->run()->processId();

        MountSettings limited = mount->settings();
        limited.bwLimit = QStringLiteral("1M");
        AWAIT_OK(mount->edit(limited));
        QCOMPARE(mount->pid(), pidBefore);
        QVERIFY(mount->run());
        QCOMPARE(mount->run()->processId(), processBefore);
        QCOMPARE(mount->settings().bwLimit, QStringLiteral("1M"));
        QTRY_VERIFY(!mount->log()->entries().filter(QStringLiteral("Bandwidth limit set to")).isEmpty());

        // 20 MiB at 1 MiB/s: still going after the 5 s it would take at four times the limit, and
        // over the 4 s after that (rclone's first burst long spent) moving no faster than the limit allows.
        const qint64 size = 20 * MiB;
        const QString uploaded = m_env->storageFolder() + QStringLiteral("/limited.bin");
        QVERIFY(writeFile(mount->settings().dst + QStringLiteral("/limited.bin"), size));
        QTRY_VERIFY_WITH_TIMEOUT(mount->figures() && mount->figures()->uploadsInProgress > 0, mountTimeout);
        QVERIFY(!QTest::qWaitFor([&] { return QFileInfo::exists(uploaded); }, 5000));
        QElapsedTimer window;
        window.start();
        QVERIFY(mount->figures());
        const qint64 movedBefore = mount->figures()->transferred;
        QVERIFY(!QTest::qWaitFor([&] { return QFileInfo::exists(uploaded); }, 4000));
        QVERIFY(mount->figures());
        const double rate = double(mount->figures()->transferred - movedBefore) * 1000 / window.elapsed();
        QCOMPARE(mount->figures()->uploadsInProgress, 1);
        QVERIFY2(rate > 0 && rate <= 1.5 * MiB, qPrintable(QString::number(rate)));

        // Off again, live: the rest goes up at full speed, in the same process.
        limited.bwLimit.clear();
        AWAIT_OK(mount->edit(limited));
        QCOMPARE(mount->pid(), pidBefore);
        QTRY_VERIFY(!mount->log()->entries().filter(QStringLiteral("Bandwidth limit reset to unlimited")).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(uploaded).size(), size, 60000);
        AWAIT_OK(store.rm(mount));
    }

    // A log level of the user's hides the queued uploads from the log: the figures still count them,
    // and a stop waits for them.
    void figuresCountWhatTheLogHides()
    {
        MountStore store(m_env->host(), m_env->server());
        store.setFiguresInterval(200);
        const QString id = mountWrites(store, QStringLiteral("quiet"), QStringLiteral("-q --bwlimit 4M"));
        QVERIFY(!id.isEmpty());
        Mount *mount = store.find(id);
        const qint64 size = 24 * MiB;
        QVERIFY(writeFile(mount->settings().dst + QStringLiteral("/quiet.bin"), size));
        QTRY_COMPARE_WITH_TIMEOUT(store.queuedUploads(), 1, mountTimeout);
        QVERIFY(mount->run() && mount->run()->uploads().isEmpty());
        QVERIFY(!QFileInfo::exists(m_env->storageFolder() + QStringLiteral("/quiet.bin")));
        AWAIT_OK(mount->unmount());
        QCOMPARE(QFileInfo(m_env->storageFolder() + QStringLiteral("/quiet.bin")).size(), size);
        AWAIT_OK(store.rm(mount));
    }

    // The user's own --rc: no second one, no figures, and nothing said about them.
    void usersOwnRemoteControlIsLeftAlone()
    {
        MountStore store(m_env->host(), m_env->server());
        store.watch(true);
        const QString port = QString::number(m_env->host().system.freeLoopbackPort());
        const QString id =
            mountWrites(store, QStringLiteral("own"), QStringLiteral("--rc --rc-no-auth --rc-addr 127.0.0.1:") + port);
        QVERIFY(!id.isEmpty());
        Mount *mount = store.find(id);
        QVERIFY(mount->run());
        QVERIFY(!mount->run()->control());
        const QList<QByteArray> args = procFile(mount->pid(), "cmdline").split('\0');
        QCOMPARE(args.count("--rc"), 1);
        QCOMPARE(args.count("--rc-addr"), 1);
        QVERIFY(!procFile(mount->pid(), "environ").contains("RCLONE_RC_PASS="));
        QVERIFY(!mount->figures());
        const QStringList logs = mount->log()->entries();
        QVERIFY(logs.filter(QStringLiteral("remote control")).filter(QStringLiteral("no figures")).isEmpty());
        AWAIT_OK(store.rm(mount));
    }

private:
    QString mountWrites(MountStore &store, const QString &name, const QString &customArgs = {})
    {
        MountSettings v;
        v.src = QStringLiteral("/local");
        v.dst = m_env->newMountPoint(name);
        v.cacheMode = QStringLiteral("writes");
        v.customArgs = customArgs;
        const QString id = addOk(store, v);
        if (id.isEmpty() || !QTest::qWaitFor([&] { return healthOf(store, id) == MountHealth::Mounted; }, mountTimeout))
            return {};
        return id;
    }

    std::unique_ptr<MountTestEnv> m_env;
};

QTEST_GUILESS_MAIN(TestMountRemote)
#include "tst_mountremote.moc"
