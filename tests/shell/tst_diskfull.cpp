// Local storage on a full disk: a small tmpfs this test mounts and fills (the tests run as root).
// The program starts, keeps what it could not write in memory, says so once, writes it once the
// space is back, and ends without damage.

#include "locales/i18n.h"
#include "mounts/mountstate.h"
#include "mounts/mountstore.h"
#include "server/cronrestart.h"
#include "server/serverstore.h"
#include "session/session.h"
#include "settings/preferences.h"
#include "shell/pageframe.h"
#include "shell/toasts.h"
#include "tabs.h"
#include "testhost.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <memory>

using namespace skein;

namespace {

int run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// A tmpfs of 256 KiB at \a dir, filled to the last byte on request.
class SmallDisk {
public:
    explicit SmallDisk(const QString &dir) : m_dir(dir)
    {
        QDir().mkpath(dir);
        m_mounted = run(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=256k,mode=0700", "tmpfs", dir}) == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            run(QStringLiteral("umount"), {QStringLiteral("-l"), m_dir});
    }
    bool mounted() const { return m_mounted; }
    bool fill()
    {
        QFile filler(filler_path());
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            return false;
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size()) {
        }
        while (filler.write("f", 1) == 1) {
        }
        // Full: not even one more byte goes in.
        QFile probe(m_dir + QStringLiteral("/probe"));
        const bool full = !probe.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || probe.write("x", 1) != 1;
        probe.remove();
        return full;
    }
    void free() { QFile::remove(filler_path()); }

private:
    QString filler_path() const { return m_dir + QStringLiteral("/filler"); }
    QString m_dir;
    bool m_mounted = false;
};

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int errorToasts(Toasts *toasts)
{
    int n = 0;
    for (Toast *t : toasts->toasts())
        n += t->kind() == Toast::Kind::Error;
    return n;
}

} // namespace

class TestDiskFull : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_root;
    std::unique_ptr<SmallDisk> m_disk;

    QString storageFile() const { return m_root.filePath(QStringLiteral("config/storage.json")); }
    HostPaths paths() const
    {
        return {QStringLiteral(SKEIN_BIN_DIR), m_root.filePath(QStringLiteral("data")), storageFile()};
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        m_disk = std::make_unique<SmallDisk>(m_root.filePath(QStringLiteral("config")));
        if (!m_disk->mounted())
            QSKIP("cannot mount a tmpfs here (the tests need root)");
    }
    void cleanupTestCase() { m_disk.reset(); }
    void cleanup() { m_disk->free(); }

    void startSaveAndQuitOnAFullDisk()
    {
        // What an earlier run left: a record whose log the start-up clears, so it must write.
        MountRecord record;
        record.id = QStringLiteral("m1");
        record.settings.src = QStringLiteral("/a");
        record.settings.dst = m_root.filePath(QStringLiteral("mnt"));
        {
            test::TestHost seed(paths());
            seed.storageSet(
                QStringLiteral("mount"),
                mountStateToStored(MountState{{record}, true}, {StoredRun{0, 0, {QStringLiteral("old line")}}}));
            seed.storageSet(Preferences::languageKey, QStringLiteral("en"));
        }
        const QByteArray before = readAll(storageFile());
        QVERIFY(m_disk->fill());

        test::TestHost host(paths());
        Preferences prefs(host);
        I18n i18n(host, prefs);
        auto session = std::make_unique<Session>(host, prefs, i18n);
        ServerStore &server = session->server();
        MountStore *mounts = &session->mounts();
        auto frame = std::make_unique<PageFrame>(*session);
        frame->setModules(programTabs());
        host.setMainWindow(frame.get());
        frame->resize(800, 744);
        frame->start();
        session->start();
        QTRY_COMPARE_WITH_TIMEOUT(frame->state(), PageFrame::State::Ready, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(server.pid() != -1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(errorToasts(frame->toasts()), 1, 10000);
        QVERIFY(mounts->mounts().first()->log()->entries().isEmpty()); // cleared in memory all the same
        QCOMPARE(readAll(storageFile()), before);

        // Still full: the next change is kept as well, and the user is not told again.
        mounts->preferences().setShowPrerequisites(false);
        QVERIFY(!mounts->preferences().showPrerequisites());
        QCOMPARE(errorToasts(frame->toasts()), 1);

        // Space comes back: the pending state is written without anyone asking.
        m_disk->free();
        const QString wanted = mountStateToStored(MountState{{mounts->mounts().first()->record()}, false});
        QTRY_VERIFY_WITH_TIMEOUT(
            QString::fromStdString(nlohmann::ordered_json::parse(readAll(storageFile()).toStdString(), nullptr, false)
                                       .value("mount", std::string())) == wanted,
            20000);
        QCOMPARE(errorToasts(frame->toasts()), 1);
        const QByteArray saved = readAll(storageFile());

        // Full again at Quit with a change pending: the program ends cleanly, the file as it was.
        QVERIFY(m_disk->fill());
        mounts->preferences().setShowPrerequisites(true);
        host.shutdownChildren();
        frame.reset();
        session.reset();
        QCOMPARE(readAll(storageFile()), saved);
    }

    // The scheduled restart is armed only once its key is stored.
    void cronArmsNothingUnstored()
    {
        test::TestHost host(paths());
        Preferences serverPrefs(host);
        ServerStore server(host, serverPrefs);
        CronRestart cron(serverPrefs, server);
        cron.setPattern(QStringLiteral("0 0 3 * * *"));
        QVERIFY(m_disk->fill());
        QVERIFY_THROWS_EXCEPTION(HostError, cron.enable());
        QVERIFY(!cron.enabled());
        QCOMPARE(host.storageGet(Preferences::restartScheduleKey), std::nullopt);
        m_disk->free();
        QVERIFY(cron.enable());
        QVERIFY(cron.enabled());
        QCOMPARE(host.storageGet(Preferences::restartScheduleKey), QStringLiteral("0 0 3 * * *"));
        // A key that cannot be removed keeps the schedule armed, as the next start would find it.
        QVERIFY(m_disk->fill());
        QVERIFY_THROWS_EXCEPTION(HostError, cron.disable());
        QVERIFY(cron.enabled());
        m_disk->free();
        cron.disable();
        QVERIFY(!cron.enabled());
        QCOMPARE(host.storageGet(Preferences::restartScheduleKey), std::nullopt);
    }
};

QTEST_MAIN(TestDiskFull)
#include "tst_diskfull.moc"
