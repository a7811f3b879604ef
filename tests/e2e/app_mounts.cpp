// Mounts in the real program, with Debian's rclone, real FUSE and the stand-in server: nothing it
// leaves behind when it dies or is stopped is a dead mount point, and queued writes reach the server.

#include "app_mounted.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <vector>

using namespace skein;
using namespace skein::e2e;

namespace {
constexpr int mountTimeout = 60000;

// A plain listener on a port: it answers nothing and records every byte sent to it.
class Squatter : public QObject {
public:
    bool take(quint16 port) { return m_server.listen(QHostAddress::LocalHost, port); }
    void release() { m_server.close(); }
    Squatter()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                QObject::connect(socket, &QTcpSocket::readyRead, this,
                                 [this, socket] { received += socket->readAll(); });
        });
    }
    QByteArray received;

private:
    QTcpServer m_server;
};

} // namespace

class TestAppMounts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!QFile::exists(QStringLiteral("/dev/fuse")))
            QSKIP("no /dev/fuse here");
    }

    void killedProgramLeavesNoDeadMount_data()
    {
        QTest::addColumn<QString>("customArgs");
        QTest::newRow("default log level") << QString();
        QTest::newRow("-vv") << QStringLiteral("-vv");
    }
    void killedProgramLeavesNoDeadMount()
    {
        QFETCH(QString, customArgs);
        MountedApp m(customArgs);
        QVERIFY(m.app->start());
        QTRY_VERIFY_WITH_TIMEOUT(m.createStorage(), mountTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(isMountPoint(m.dst) && answers(m.dst), mountTimeout);
        const QList<qint64> rclones = m.rclones();
        QCOMPARE(rclones.size(), 1);

        ::kill(static_cast<pid_t>(m.app->pid()), SIGKILL);
        QVERIFY(m.app->process().waitForFinished(10000));
        // rclone outlives the program long enough to unmount, whatever it still writes.
        QTRY_VERIFY_WITH_TIMEOUT(!isMountPoint(m.dst), mountTimeout);
        QVERIFY(answers(m.dst));
        QTRY_VERIFY_WITH_TIMEOUT(::kill(static_cast<pid_t>(rclones.first()), 0) != 0, mountTimeout);
    }

    void deadMountIsClearedAtTheNextStart()
    {
        MountedApp m{QString()};
        QVERIFY(m.app->start());
        QTRY_VERIFY_WITH_TIMEOUT(m.createStorage(), mountTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(isMountPoint(m.dst) && answers(m.dst), mountTimeout);
        // rclone dies alone: the folder is a dead mount point. The program, paused, cannot mend it
        // before it is ended.
        const QList<qint64> rclones = m.rclones();
        QCOMPARE(rclones.size(), 1);
        ::kill(static_cast<pid_t>(m.app->pid()), SIGSTOP);
        ::kill(static_cast<pid_t>(rclones.first()), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(!answers(m.dst), mountTimeout);
        QVERIFY(isMountPoint(m.dst));
        m.app->stop(); // outright, no clean-up of any kind

        QVERIFY(isMountPoint(m.dst) && !answers(m.dst));
        QVERIFY(m.app->start());
        QTRY_VERIFY_WITH_TIMEOUT(isMountPoint(m.dst) && answers(m.dst) && m.rclones().size() == 1, mountTimeout);
        // What was cleared is told (the record's log lives in memory: the diagnostic output says it too).
        QTRY_VERIFY_WITH_TIMEOUT(m.app->output().contains("cleared a dead mount left at " + m.dst.toUtf8()),
                                 mountTimeout);
    }

    // rclone dies while the program runs: the program mounts it again by itself.
    void killedRcloneIsMountedAgain()
    {
        MountedApp m{QString()};
        QVERIFY(m.app->start());
        QTRY_VERIFY_WITH_TIMEOUT(m.createStorage(), mountTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(m.mountedAndAnswering(), mountTimeout);
        const QList<qint64> rclones = m.rclones();
        QCOMPARE(rclones.size(), 1);
        ::kill(static_cast<pid_t>(rclones.first()), SIGKILL);
        // One look at the processes per try: the list may change between two looks.
        const auto mendedByANewOne = [&] {
            const QList<qint64> now = m.rclones();
            return now.size() == 1 && now.first() != rclones.first() && m.mountedAndAnswering();
        };
        QTRY_VERIFY_WITH_TIMEOUT(mendedByANewOne(), mountTimeout);
        {
            QFile out(m.dst + QStringLiteral("/after.txt"));
            QVERIFY(out.open(QIODevice::WriteOnly));
            QCOMPARE(out.write("written after the mend"), 22);
        }
        QTRY_COMPARE_WITH_TIMEOUT(readAll(m.storage + QStringLiteral("/after.txt")),
                                  QStringLiteral("written after the mend"), mountTimeout);
    }

    void terminationRunsTheQuitCleanUp_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void terminationRunsTheQuitCleanUp()
    {
        QFETCH(int, signal);
        MountedApp m{QString()};
        QVERIFY(m.app->start());
        QTRY_VERIFY_WITH_TIMEOUT(m.createStorage(), mountTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(isMountPoint(m.dst) && answers(m.dst), mountTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(m.app->servers().size(), 1, mountTimeout);
        const qint64 server = m.app->servers().first();

        ::kill(static_cast<pid_t>(m.app->pid()), signal);
        QVERIFY(m.app->process().waitForFinished(30000));
        QCOMPARE(m.app->process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(m.app->process().exitCode(), 0);
        QVERIFY2(!isMountPoint(m.dst), m.app->output() + readAll(m.app->configDir() + "/storage.json").toUtf8());
        QVERIFY(answers(m.dst));
        QCOMPARE(::kill(static_cast<pid_t>(server), 0), -1);
    }

    void queuedWriteReachesTheServerBeforeQuit()
    {
        MountedApp m(QString(), QStringLiteral("writes"));
        QVERIFY(m.app->start());
        QTRY_VERIFY_WITH_TIMEOUT(m.createStorage(), mountTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(isMountPoint(m.dst) && answers(m.dst), mountTimeout);
        {
            QFile out(m.dst + QStringLiteral("/late.txt"));
            QVERIFY(out.open(QIODevice::WriteOnly));
            QCOMPARE(out.write("written just before quit"), 24);
        }
        QTest::qWait(1000); // the scenario: quit one second after the file was closed
        QVERIFY(!QFile::exists(m.storage + QStringLiteral("/late.txt"))); // still in rclone's cache
        ::kill(static_cast<pid_t>(m.app->pid()), SIGTERM);
        QVERIFY(m.app->process().waitForFinished(90000));
        QCOMPARE(readAll(m.storage + QStringLiteral("/late.txt")), QStringLiteral("written just before quit"));
        QVERIFY(!isMountPoint(m.dst));
    }

    // The server dies and another program takes its port at once: no rclone is left to send the
    // administrator token there; the mount waits, detached, and comes back once the server runs.
    void serverEndStopsMountsUntilItRunsAgain()
    {
        MountedApp m(QString(), QStringLiteral("writes"));
        QVERIFY(m.app->start());
        QTRY_VERIFY_WITH_TIMEOUT(m.createStorage(), mountTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(m.mountedAndAnswering(), mountTimeout);
        {
            QFile out(m.dst + QStringLiteral("/before.txt"));
            QVERIFY(out.open(QIODevice::WriteOnly));
            QCOMPARE(out.write("written before the server died"), 30);
        }
        QTest::qWait(1000); // still in rclone's cache: it goes up once the server is back
        const QList<qint64> servers = m.app->servers();
        QCOMPARE(servers.size(), 1);
        ::kill(static_cast<pid_t>(servers.first()), SIGKILL);
        Squatter squatter;
        QVERIFY(QTest::qWaitFor([&] { return squatter.take(quint16(m.port)); }, 10000));
        // Writes into the folder meanwhile reach nobody.
        for (int i = 0; i < 5; ++i) {
            QFile out(m.dst + QStringLiteral("/during-%1.txt").arg(i));
            if (out.open(QIODevice::WriteOnly))
                out.write("written while the server was away");
            QTest::qWait(200);
        }
        QTRY_COMPARE_WITH_TIMEOUT(m.mountState(), std::string("waiting-for-server"), mountTimeout);
        QVERIFY(m.rclones().isEmpty());
        QVERIFY(!isMountPoint(m.dst));
        QVERIFY(answers(m.dst)); // a plain folder, not a dead mount
        QTest::qWait(2000);
        QVERIFY2(!squatter.received.contains("Bearer") && !squatter.received.contains("Authorization"),
                 squatter.received.constData());

        // The port free again and the server started: the mount is back by itself.
        squatter.release();
        QVERIFY(QTest::qWaitFor([&] { return m.app->command({QStringLiteral("--start-server")}).code == 0; },
                                mountTimeout));
        QTRY_VERIFY_WITH_TIMEOUT(m.mountedAndAnswering(), mountTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(readAll(m.storage + QStringLiteral("/before.txt")),
                                  QStringLiteral("written before the server died"), mountTimeout);
    }

    // A planned restart unmounts first, while the server still takes the queued uploads.
    void plannedRestartKeepsAQueuedWrite()
    {
        MountedApp m(QString(), QStringLiteral("writes"));
        QVERIFY(m.app->start());
        QTRY_VERIFY_WITH_TIMEOUT(m.createStorage(), mountTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(m.mountedAndAnswering(), mountTimeout);
        {
            QFile out(m.dst + QStringLiteral("/restart.txt"));
            QVERIFY(out.open(QIODevice::WriteOnly));
            QCOMPARE(out.write("written just before a restart"), 29);
        }
        QTest::qWait(1000);
        QVERIFY(!QFile::exists(m.storage + QStringLiteral("/restart.txt")));
        const e2e::Launch::Outcome stopped = m.app->command({QStringLiteral("--stop-server")});
        QCOMPARE(stopped.code, 0);
        QCOMPARE(readAll(m.storage + QStringLiteral("/restart.txt")), QStringLiteral("written just before a restart"));
        QCOMPARE(m.mountState(), std::string("waiting-for-server"));
        QVERIFY(!isMountPoint(m.dst));
        QCOMPARE(m.app->command({QStringLiteral("--start-server")}).code, 0);
        QTRY_VERIFY_WITH_TIMEOUT(m.mountedAndAnswering(), mountTimeout);
    }

    // Each command-line action against the running program, checked in the program's own state.
    void commandLineControlsTheRunningProgram()
    {
        MountedApp m{QString()};
        QVERIFY(m.app->start());
        QTRY_VERIFY_WITH_TIMEOUT(m.createStorage(), mountTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(m.mountedAndAnswering(), mountTimeout);
        const nlohmann::json status = m.status();
        QCOMPARE(status["server"].value("state", ""), std::string("running"));
        QCOMPARE(status["mounts"][0].value("dst", ""), m.dst.toStdString());

        struct Step {
            QStringList args;
            int code;
            std::function<bool()> holds;
        };
        const QString parent = QFileInfo(m.dst).absolutePath();
        const std::vector<Step> steps = {
            {{"--unmount", m.dst}, 0, [&] { return !isMountPoint(m.dst) && m.mountState() == "not-mounted"; }},
            {{"--mount", QStringLiteral("mnt")}, 0, [&] { return m.mountedAndAnswering(); }}, // relative to cwd
            {{"--stop-server"}, 0, [&] { return m.serverState() == "stopped" && m.app->servers().isEmpty(); }},
            {{"--mount", m.dst}, 1, [&] { return !isMountPoint(m.dst); }}, // no server to mount from
            {{"--start-server"}, 0, [&] { return m.serverState() == "running" && m.mountedAndAnswering(); }},
            {{"--mount", QStringLiteral("/nowhere/at/all")}, 1, [] { return true; }},
            {{"--show"}, 0, [&] { return !visibleWindows(m.app->pid()).isEmpty(); }},
            {{"--frobnicate"}, 2, [&] { return m.app->process().state() == QProcess::Running; }},
            {{"--quit"}, 0, [&] { return m.app->process().waitForFinished(60000) && !isMountPoint(m.dst); }},
        };
        for (const Step &step : steps) {
            const e2e::Launch::Outcome outcome = m.app->command(step.args, parent);
            const QByteArray what = step.args.join(u' ').toUtf8() + ": " + outcome.out.toUtf8() + outcome.err.toUtf8();
            QVERIFY2(outcome.code == step.code, what.constData());
            if (step.code == 1)
                QVERIFY2(!outcome.err.trimmed().isEmpty(), what.constData()); // the reason, in words
            QVERIFY2(QTest::qWaitFor(step.holds, mountTimeout), what.constData());
        }
        QCOMPARE(m.app->process().exitCode(), 0);

        // With no program running, an action says so and ends with 1; --help and --version answer.
        for (const QString &action : {QStringLiteral("--status"), QStringLiteral("--quit"), QStringLiteral("--show")}) {
            const e2e::Launch::Outcome outcome = m.app->command({action});
            QCOMPARE(outcome.code, 1);
            QVERIFY2(outcome.err.contains(QStringLiteral("not running")), qPrintable(outcome.err));
        }
        QCOMPARE(m.app->command({QStringLiteral("--help")}).code, 0);
        QVERIFY(m.app->command({QStringLiteral("--help")}).out.contains(QStringLiteral("--unmount PATH")));
        QCOMPARE(m.app->command({QStringLiteral("--version")}).code, 0);
    }
};

QTEST_GUILESS_MAIN(TestAppMounts)
#include "app_mounts.moc"
