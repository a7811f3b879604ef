// rclone's remote control as the program runs it: figures of real uploads through a `writes` mount,
// the credentials kept out of sight, and nothing sent to a port rclone does not hold. Against the
// stand-in server, Debian's rclone and FUSE.

#include "locales/i18n.h"
#include "mounts/mountstore.h"
#include "mounts/rcloneremote.h"
#include "mounttestenv.h"
#include "session/traystatus.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>

#include <memory>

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

MountRuntime runtimeOf(const MountStore &store, const QString &id)
{
    return store.find(id).value_or(MountRecord{}).runtime;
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
        m_env->host().storageSet(I18n::storageKey, QStringLiteral("en"));
    }
    void init() { m_env->host().storageRemove(QStringLiteral("mount")); }
    void cleanupTestCase() { m_env.reset(); }

    // A large file through a `writes` mount: queued, then in progress at some rate, then nothing;
    // the tray's tooltip adds it up while it lasts.
    void figuresFollowAnUpload()
    {
        MountStore store(m_env->host(), m_env->server());
        store.setFiguresInterval(300);
        I18n i18n(m_env->host());
        TrayStatus tray(m_env->host(), i18n, m_env->server(), &store);
        // rclone's own limit keeps the upload going long enough to be watched.
        const QString id = mountWrites(store, QStringLiteral("figures"), QStringLiteral("--bwlimit 8M"));
        QVERIFY(!id.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(runtimeOf(store, id).figures.has_value(), mountTimeout);
        QVERIFY(runtimeOf(store, id).figures->idle());
        QVERIFY(!tray.text().contains(QStringLiteral("Uploads")));

        bool sawQueued = false, sawInProgress = false, sawRate = false, sawTray = false;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            const auto figures = runtimeOf(store, id).figures;
            if (!figures)
                return;
            sawQueued = sawQueued || figures->uploadsQueued > 0;
            sawInProgress = sawInProgress || figures->uploadsInProgress > 0;
            sawRate = sawRate || figures->rate > 0;
            sawTray = sawTray || tray.text().contains(QStringLiteral("Uploads: 1"));
        });
        watch.start(50);
        const qint64 size = 40 * MiB;
        QVERIFY(writeFile(store.find(id)->settings.dst + QStringLiteral("/large.bin"), size));
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(m_env->storageFolder() + QStringLiteral("/large.bin")).size(), size, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(runtimeOf(store, id).figures && runtimeOf(store, id).figures->idle(), mountTimeout);
        watch.stop();
        QVERIFY(sawQueued);
        QVERIFY(sawInProgress);
        QVERIFY(sawRate);
        QVERIFY(sawTray);
        QVERIFY(runtimeOf(store, id).figures->transferred >= size);
        QTRY_VERIFY(!tray.text().contains(QStringLiteral("Uploads")));
        QCOMPARE(store.queuedUploads(), 0);
        AWAIT_OK(store.rm(id));
    }

    // The credentials are in rclone's environment alone; only rclone's own port gets them; a
    // remote control that refuses them leaves the mount without figures and says so once.
    void remoteControlIsOursAlone()
    {
        MountStore store(m_env->host(), m_env->server());
        store.setFiguresInterval(200);
        const QString id = mountWrites(store, QStringLiteral("alone"));
        QVERIFY(!id.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(runtimeOf(store, id).figures.has_value(), mountTimeout);
        const MountRuntime runtime = runtimeOf(store, id);
        const RcloneRemote remote = *runtime.remote;
        const QByteArray commandLine = procFile(runtime.pid, "cmdline");
        QVERIFY(commandLine.contains("--rc-addr"));
        QVERIFY(!commandLine.contains(remote.user.toUtf8()));
        QVERIFY(!commandLine.contains(remote.password.toUtf8()));
        QVERIFY(procFile(runtime.pid, "environ").split('\0').contains("RCLONE_RC_PASS=" + remote.password.toUtf8()));
        // rclone names the user in its log (at -v, which a `writes` mount gets): masked there.
        const QString log = runtime.logs.join(u'\n');
        QVERIFY2(log.contains(QStringLiteral("Using --user XXXX")), qPrintable(log));
        QVERIFY(!log.contains(remote.user));
        QVERIFY(!log.contains(remote.password));

        // Another program on a port: asked with rclone's pid, nothing is sent there.
        QTcpServer other;
        QVERIFY(other.listen(QHostAddress::LocalHost, 0));
        RcloneRemote elsewhere = remote;
        elsewhere.port = other.serverPort();
        const QString refused =
            settle(callRcloneRemote(m_env->host(), runtime.pid, elsewhere, QStringLiteral("core/stats"))).failure();
        QVERIFY2(refused.contains(QStringLiteral("used by another program")), qPrintable(refused));
        QCoreApplication::processEvents();
        QVERIFY(!other.hasPendingConnections());

        // Wrong credentials: rclone refuses them; no figures, and one line in the log for the process
        // however often it happens.
        const auto useRemote = [&store, &id](const RcloneRemote &given) {
            MountRecord changed = *store.find(id);
            changed.runtime.remote = given;
            store.update(changed);
        };
        const auto troubleLines = [&] {
            return runtimeOf(store, id).logs.filter(QStringLiteral("no figures from rclone's remote control")).size();
        };
        RcloneRemote wrong = remote;
        wrong.password = QStringLiteral("wrong");
        for (int round = 0; round < 2; ++round) {
            useRemote(wrong);
            QTRY_VERIFY_WITH_TIMEOUT(!runtimeOf(store, id).figures.has_value(), mountTimeout);
            QTRY_COMPARE(troubleLines(), 1);
            useRemote(remote);
            QTRY_VERIFY_WITH_TIMEOUT(runtimeOf(store, id).figures.has_value(), mountTimeout);
        }
        QCOMPARE(troubleLines(), 1);
        QVERIFY(runtimeOf(store, id)
                    .logs.filter(QStringLiteral("no figures"))
                    .first()
                    .contains(QStringLiteral("did not accept")));
        AWAIT_OK(store.rm(id));
    }

    // A limit set on a running mount: the same rclone takes it at once and the upload slows to it;
    // taken off again, the upload finishes.
    void limitSetLiveSlowsTheUpload()
    {
        MountStore store(m_env->host(), m_env->server());
        store.setFiguresInterval(200);
        const QString id = mountWrites(store, QStringLiteral("limited"));
        QVERIFY(!id.isEmpty());
        const MountRuntime before = runtimeOf(store, id);

        MountSettings limited = store.find(id)->settings;
        limited.bwLimit = QStringLiteral("1M");
        AWAIT_OK(store.edit(id, limited));
        QCOMPARE(runtimeOf(store, id).pid, before.pid);
        QCOMPARE(runtimeOf(store, id).logOwner, before.logOwner);
        QCOMPARE(store.find(id)->settings.bwLimit, QStringLiteral("1M"));
        QTRY_VERIFY(!runtimeOf(store, id).logs.filter(QStringLiteral("Bandwidth limit set to")).isEmpty());

        // 20 MiB at 1 MiB/s: still going after the 5 s it would take at four times the limit, and
        // over the 4 s after that (rclone's first burst long spent) moving no faster than the limit allows.
        const qint64 size = 20 * MiB;
        const QString uploaded = m_env->storageFolder() + QStringLiteral("/limited.bin");
        QVERIFY(writeFile(store.find(id)->settings.dst + QStringLiteral("/limited.bin"), size));
        QTRY_VERIFY_WITH_TIMEOUT(runtimeOf(store, id).figures && runtimeOf(store, id).figures->uploadsInProgress > 0,
                                 mountTimeout);
        QVERIFY(!QTest::qWaitFor([&] { return QFileInfo::exists(uploaded); }, 5000));
        QElapsedTimer window;
        window.start();
        const qint64 movedBefore = runtimeOf(store, id).figures->transferred;
        QVERIFY(!QTest::qWaitFor([&] { return QFileInfo::exists(uploaded); }, 4000));
        const double rate = double(runtimeOf(store, id).figures->transferred - movedBefore) * 1000 / window.elapsed();
        QCOMPARE(runtimeOf(store, id).figures->uploadsInProgress, 1);
        QVERIFY2(rate > 0 && rate <= 1.5 * MiB, qPrintable(QString::number(rate)));

        // Off again, live: the rest goes up at full speed, in the same process.
        limited.bwLimit.clear();
        AWAIT_OK(store.edit(id, limited));
        QCOMPARE(runtimeOf(store, id).pid, before.pid);
        QTRY_VERIFY(!runtimeOf(store, id).logs.filter(QStringLiteral("Bandwidth limit reset to unlimited")).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(uploaded).size(), size, 60000);
        AWAIT_OK(store.rm(id));
    }

    // A log level of the user's hides the queued uploads from the log: the figures still count them,
    // and a stop waits for them.
    void figuresCountWhatTheLogHides()
    {
        MountStore store(m_env->host(), m_env->server());
        store.setFiguresInterval(200);
        const QString id = mountWrites(store, QStringLiteral("quiet"), QStringLiteral("-q --bwlimit 4M"));
        QVERIFY(!id.isEmpty());
        const qint64 size = 24 * MiB;
        QVERIFY(writeFile(store.find(id)->settings.dst + QStringLiteral("/quiet.bin"), size));
        QTRY_COMPARE_WITH_TIMEOUT(store.queuedUploads(), 1, mountTimeout);
        QVERIFY(runtimeOf(store, id).uploads.isEmpty());
        QVERIFY(!QFileInfo::exists(m_env->storageFolder() + QStringLiteral("/quiet.bin")));
        AWAIT_OK(store.unmount(id));
        QCOMPARE(QFileInfo(m_env->storageFolder() + QStringLiteral("/quiet.bin")).size(), size);
        AWAIT_OK(store.rm(id));
    }

    // The user's own --rc: no second one, no figures, and nothing said about them.
    void usersOwnRemoteControlIsLeftAlone()
    {
        MountStore store(m_env->host(), m_env->server());
        const QString port = QString::number(m_env->host().freeLoopbackPort());
        const QString id =
            mountWrites(store, QStringLiteral("own"), QStringLiteral("--rc --rc-no-auth --rc-addr 127.0.0.1:") + port);
        QVERIFY(!id.isEmpty());
        const MountRuntime runtime = runtimeOf(store, id);
        QVERIFY(!runtime.remote);
        const QList<QByteArray> args = procFile(runtime.pid, "cmdline").split('\0');
        QCOMPARE(args.count("--rc"), 1);
        QCOMPARE(args.count("--rc-addr"), 1);
        QVERIFY(!procFile(runtime.pid, "environ").contains("RCLONE_RC_PASS="));
        QVERIFY(!runtime.figures);
        QVERIFY(runtime.logs.filter(QStringLiteral("remote control")).filter(QStringLiteral("no figures")).isEmpty());
        AWAIT_OK(store.rm(id));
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
        if (id.isEmpty() ||
            !QTest::qWaitFor([&] { return runtimeOf(store, id).health == MountHealth::Mounted; }, mountTimeout))
            return {};
        return id;
    }

    std::unique_ptr<MountTestEnv> m_env;
};

QTEST_GUILESS_MAIN(TestMountRemote)
#include "tst_mountremote.moc"
