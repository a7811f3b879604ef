// Nothing written into a mount is lost to a shutdown or sleep: while rclone has uploads queued the
// system is held up with logind's delay lock. Against the stand-in server, Debian's rclone, FUSE and
// a stand-in logind on a private system bus.

#include "core/pageerror.h"
#include "locales/i18n.h"
#include "mounts/mountstore.h"
#include "mounts/uploadguard.h"
#include "mounttestenv.h"
#include "settings/preferences.h"
#include "standinbus.h"
#include "testhost.h"

#include <QTest>

#include <csignal>
#include <memory>

namespace skein::test {
using MountTestEnv = MountTestEnvOf<TestHost>;
} // namespace skein::test

using namespace skein;
using namespace skein::test;

namespace {
constexpr int mountTimeout = 30000;
constexpr qint64 largeFile = 48ll * 1024 * 1024;

bool writeLarge(const QString &path)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    const QByteArray chunk(1024 * 1024, 'x');
    for (qint64 written = 0; written < largeFile; written += chunk.size())
        if (out.write(chunk) != chunk.size())
            return false;
    return true;
}

} // namespace

class TestUploadGuard final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (!QFile::exists(QStringLiteral("/dev/fuse")))
            QSKIP("no /dev/fuse here");
        m_bus = std::make_unique<PrivateBus>(m_busDir.path());
        QVERIFY(m_bus->ok());
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_bus->address().toUtf8());
        m_logind = std::make_unique<ServiceThread<StandInLogind>>(m_bus->address());
        QVERIFY((*m_logind)->ok());
        m_env = std::make_unique<MountTestEnv>();
        QVERIFY2(m_env->ok(), qPrintable(m_env->error()));
        m_env->host().storageSet(Preferences::languageKey, QStringLiteral("en"));
    }
    void cleanupTestCase()
    {
        m_env.reset();
        m_logind.reset();
        m_bus.reset();
    }

    // A large file through a `writes` mount: the lock is taken once the file is queued, and let go
    // once it is uploaded, never while the queue is empty nor missing while it is not.
    void heldExactlyWhileUploadsAreQueued()
    {
        MountStore store(m_env->host(), m_env->server());
        Preferences prefs(m_env->host());
        I18n i18n(m_env->host(), prefs);
        UploadGuard guard(store, i18n);
        const QString id = mountWrites(store, QStringLiteral("large"));
        QVERIFY(!id.isEmpty());
        QVERIFY((*m_logind)->locks().isEmpty());

        // Every time the lock changes hands, the queue must agree with it.
        QStringList disagreements;
        QTimer watch;
        bool wasHeld = false;
        connect(&watch, &QTimer::timeout, this, [&] {
            const bool held = !(*m_logind)->heldReasons().isEmpty();
            if (held != wasHeld && held != (store.queuedUploads() > 0))
                disagreements << QStringLiteral("lock %1 with %2 queued").arg(held).arg(store.queuedUploads());
            wasHeld = held;
        });
        watch.start(20);

        const QString dst = store.find(id)->settings().dst;
        QVERIFY(writeLarge(dst + QStringLiteral("/large.bin")));
        QTRY_COMPARE_WITH_TIMEOUT((*m_logind)->heldReasons(), QStringList{QStringLiteral("Uploading 1 file")},
                                  mountTimeout);
        QCOMPARE(store.queuedUploads(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(m_env->storageFolder() + QStringLiteral("/large.bin")).size(), largeFile,
                                  60000);
        QTRY_VERIFY_WITH_TIMEOUT((*m_logind)->heldReasons().isEmpty(), mountTimeout);
        watch.stop();
        QVERIFY2(disagreements.isEmpty(), qPrintable(disagreements.join(", ")));

        const QList<StandInLogind::Lock> locks = (*m_logind)->locks();
        QCOMPARE(locks.size(), 1);
        QCOMPARE(locks.first().what, QStringLiteral("shutdown:sleep"));
        QCOMPARE(locks.first().who, QStringLiteral("Skein Desktop"));
        QCOMPARE(locks.first().mode, QStringLiteral("delay"));
        QVERIFY(!guard.holding());
        QCOMPARE(settle(store.rm(store.find(id))).failure(), QString());
    }

    // Once the system goes down, uploads that cannot finish hold it up no longer than the upload wait
    // limit; after the wake-up the lock is taken again, until they are done.
    void goingDownHoldsNoLongerThanTheLimit()
    {
        MountStore store(m_env->host(), m_env->server());
        store.setUploadWaitLimit(1500);
        Preferences prefs(m_env->host());
        I18n i18n(m_env->host(), prefs);
        UploadGuard guard(store, i18n);
        const QString id = mountWrites(store, QStringLiteral("stuck"));
        QVERIFY(!id.isEmpty());
        const int before = int((*m_logind)->locks().size());
        {
            // The server stops answering: the upload waits for it.
            Paused server(m_env->server().pid());
            QFile out(store.find(id)->settings().dst + QStringLiteral("/stuck.txt"));
            QVERIFY(out.open(QIODevice::WriteOnly));
            QCOMPARE(out.write("held back"), 9);
            out.close();
            QTRY_COMPARE_WITH_TIMEOUT((*m_logind)->heldReasons(), QStringList{QStringLiteral("Uploading 1 file")},
                                      mountTimeout);

            (*m_logind)->sleep();
            QTRY_VERIFY_WITH_TIMEOUT((*m_logind)->heldReasons().isEmpty(), mountTimeout);
            QCOMPARE(store.queuedUploads(), 1); // let go all the same
            (*m_logind)->wake();
            QTRY_COMPARE_WITH_TIMEOUT((*m_logind)->heldReasons(), QStringList{QStringLiteral("Uploading 1 file")},
                                      mountTimeout);
        }
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(m_env->storageFolder() + QStringLiteral("/stuck.txt")).size(), qint64(9),
                                  60000);
        QTRY_VERIFY_WITH_TIMEOUT((*m_logind)->heldReasons().isEmpty(), mountTimeout);
        QCOMPARE((*m_logind)->locks().size(), before + 2);
        QCOMPARE(settle(store.rm(store.find(id))).failure(), QString());
    }

private:
    QString mountWrites(MountStore &store, const QString &name)
    {
        MountSettings v;
        v.src = QStringLiteral("/local");
        v.dst = m_env->newMountPoint(name);
        v.cacheMode = QStringLiteral("writes");
        const QString id = addOk(store, v);
        if (id.isEmpty())
            return {};
        if (!QTest::qWaitFor([&] { return healthOf(store, id) == MountHealth::Mounted; }, mountTimeout))
            return {};
        return id;
    }

    QTemporaryDir m_busDir;
    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<ServiceThread<StandInLogind>> m_logind;
    std::unique_ptr<MountTestEnv> m_env;
};

QTEST_GUILESS_MAIN(TestUploadGuard)
#include "tst_uploadguard.moc"
