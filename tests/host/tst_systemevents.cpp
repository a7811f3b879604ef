// What the host hears of the system: logind's delay locks and its sleep and shutdown signals, the
// network coming back, and which processes hold a folder. logind and NetworkManager are stand-ins on
// a private bus that DBUS_SYSTEM_BUS_ADDRESS names; the processes are real.

#include "desktophost.h"
#include "procholders_linux.h"
#include "standinbus.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <unistd.h>

using namespace skein;
using namespace skein::test;

class TestSystemEvents final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        m_bus = std::make_unique<PrivateBus>(m_busDir.path());
        QVERIFY(m_bus->ok());
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_bus->address().toUtf8());
        m_logind = std::make_unique<ServiceThread<StandInLogind>>(m_bus->address());
        QVERIFY((*m_logind)->ok());
        m_network = std::make_unique<ServiceThread<StandInNetworkManager>>(m_bus->address());
        QVERIFY((*m_network)->ok());
        m_host = std::make_unique<DesktopHost>(HostPaths{QStringLiteral(SKEIN_BIN_DIR),
                                                         m_dir.filePath(QStringLiteral("data")),
                                                         m_dir.filePath(QStringLiteral("storage.json"))});
    }
    void cleanupTestCase()
    {
        m_host.reset();
        m_network.reset();
        m_logind.reset();
        m_bus.reset();
    }

    // One lock per reason: the same reason again takes none, another one takes a new lock before the
    // old one goes, and a release lets go of it.
    void shutdownLockFollowsHoldAndRelease()
    {
        StandInLogind &logind = **m_logind;
        const int before = int(logind.locks().size());
        m_host->holdShutdown(QStringLiteral("Uploading 2 files"));
        QTRY_COMPARE(logind.heldReasons(), QStringList{QStringLiteral("Uploading 2 files")});
        const StandInLogind::Lock lock = logind.locks().value(before);
        QCOMPARE(lock.what, QStringLiteral("shutdown:sleep"));
        QCOMPARE(lock.who, QStringLiteral("Skein Desktop"));
        QCOMPARE(lock.mode, QStringLiteral("delay"));

        m_host->holdShutdown(QStringLiteral("Uploading 2 files"));
        m_host->holdShutdown(QStringLiteral("Uploading 1 files"));
        QTRY_COMPARE(logind.heldReasons(), QStringList{QStringLiteral("Uploading 1 files")});
        QCOMPARE(logind.locks().size(), before + 2);

        m_host->releaseShutdown();
        QTRY_VERIFY(logind.heldReasons().isEmpty());
        QCOMPARE(logind.locks().size(), before + 2);
    }

    // A release while logind has not answered yet: the lock that arrives later is let go at once.
    void releaseBeforeTheAnswer()
    {
        StandInLogind &logind = **m_logind;
        const int before = int(logind.locks().size());
        logind.holdAnswers(true);
        m_host->holdShutdown(QStringLiteral("Uploading 3 files"));
        QTRY_COMPARE(logind.locks().size(), before + 1);
        m_host->releaseShutdown();
        logind.holdAnswers(false);
        logind.answerHeld();
        QTRY_VERIFY(logind.locks().value(before).released);
        QVERIFY(logind.heldReasons().isEmpty());
    }

    void sleepAndShutdownAreHeardOf()
    {
        QSignalSpy goingDown(m_host.get(), &DesktopHost::systemGoingDown);
        QSignalSpy resumed(m_host.get(), &DesktopHost::systemResumed);
        StandInLogind &logind = **m_logind;
        logind.sleep();
        QTRY_COMPARE(goingDown.size(), 1);
        QCOMPARE(resumed.size(), 0);
        logind.wake();
        QTRY_COMPARE(resumed.size(), 1);
        logind.shutDown();
        QTRY_COMPARE(goingDown.size(), 2);
        QCOMPARE(resumed.size(), 1);
    }

    // Only a return after the network was away counts; staying up does not.
    void networkComingBack()
    {
        QSignalSpy restored(m_host.get(), &DesktopHost::networkRestored);
        StandInNetworkManager &network = **m_network;
        network.setState(StandInNetworkManager::connectedGlobal);
        network.setState(StandInNetworkManager::disconnected);
        network.setState(StandInNetworkManager::connectedGlobal);
        QTRY_COMPARE(restored.size(), 1);
        network.setState(StandInNetworkManager::connectedGlobal);
        network.setState(StandInNetworkManager::disconnected);
        network.setState(StandInNetworkManager::connectedGlobal);
        QTRY_COMPARE(restored.size(), 2);
    }

    void liesInside_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("folder");
        QTest::addColumn<bool>("inside");
        QTest::newRow("the folder itself") << QByteArray("/mnt/s") << QByteArray("/mnt/s") << true;
        QTest::newRow("a file in it") << QByteArray("/mnt/s/a.txt") << QByteArray("/mnt/s") << true;
        QTest::newRow("deeper down") << QByteArray("/mnt/s/x/y (deleted)") << QByteArray("/mnt/s") << true;
        QTest::newRow("a sibling with the same start") << QByteArray("/mnt/s2/a") << QByteArray("/mnt/s") << false;
        QTest::newRow("the parent") << QByteArray("/mnt") << QByteArray("/mnt/s") << false;
        QTest::newRow("a socket") << QByteArray("socket:[1234]") << QByteArray("/mnt/s") << false;
        QTest::newRow("nothing read") << QByteArray() << QByteArray("/mnt/s") << false;
    }
    void liesInside()
    {
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, folder);
        QFETCH(bool, inside);
        QCOMPARE(procholders::liesInside(target, folder), inside);
    }

    // Real processes: one working in the folder, one with a file of it open, one beside it. The
    // folder is named through a link, as a user may have chosen it.
    void holdersOfAFolder()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("held"));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("held2"))));
        QFile file(folder + QStringLiteral("/sub/open.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(QFile::link(dir.path(), dir.filePath(QStringLiteral("link"))));

        QProcess working, reading, beside;
        working.setWorkingDirectory(folder + QStringLiteral("/sub"));
        reading.setStandardInputFile(file.fileName());
        beside.setWorkingDirectory(dir.filePath(QStringLiteral("held2")));
        for (QProcess *p : {&working, &reading, &beside}) {
            p->start(QStringLiteral("sleep"), {QStringLiteral("60")});
            QVERIFY(p->waitForStarted());
        }
        // This process has the file open too: it is never named.
        QFile ours(file.fileName());
        QVERIFY(ours.open(QIODevice::ReadOnly));

        const QList<FolderHolder> holders = m_host->folderHolders(dir.filePath(QStringLiteral("link/held")));
        QVERIFY(holders.contains(FolderHolder{working.processId(), QStringLiteral("sleep")}));
        QVERIFY(holders.contains(FolderHolder{reading.processId(), QStringLiteral("sleep")}));
        QVERIFY(!holders.contains(FolderHolder{beside.processId(), QStringLiteral("sleep")}));
        QVERIFY(std::none_of(holders.cbegin(), holders.cend(),
                             [](const FolderHolder &h) { return h.pid == qint64(::getpid()); }));
        // The bound holds: nothing is read past it.
        QVERIFY(procholders::holdersOf(QFileInfo(folder).canonicalFilePath(), qint64(::getpid()),
                                       QStringLiteral("/proc"), 1000, 0)
                    .isEmpty());
        for (QProcess *p : {&working, &reading, &beside}) {
            p->kill();
            p->waitForFinished();
        }
    }

private:
    QTemporaryDir m_busDir;
    QTemporaryDir m_dir;
    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<ServiceThread<StandInLogind>> m_logind;
    std::unique_ptr<ServiceThread<StandInNetworkManager>> m_network;
    std::unique_ptr<DesktopHost> m_host;
};

QTEST_GUILESS_MAIN(TestSystemEvents)
#include "tst_systemevents.moc"
