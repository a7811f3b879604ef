// Mounts in the real program, with Debian's rclone, real FUSE and the stand-in server: nothing it
// leaves behind when it dies or is stopped is a dead mount point, and queued writes reach the server.

#include "app_desktop.h"
#include "mounttable.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>

using namespace skein;
using namespace skein::e2e;

namespace {
constexpr int mountTimeout = 60000;

bool isMountPoint(const QString &path)
{
    QFile info(QStringLiteral("/proc/self/mountinfo"));
    if (!info.open(QIODevice::ReadOnly))
        return false;
    const QList<MountTableEntry> table = parseMountInfo(info.readAll());
    return std::any_of(table.cbegin(), table.cend(),
                       [&path](const MountTableEntry &e) { return e.path == QDir::cleanPath(path); });
}

// A mounted folder that answers, not a dead one ("Transport endpoint is not connected").
bool answers(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0;
}

QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A program in a temporary home whose server has a Local storage at /local and one mount record.
struct MountedApp {
    QTemporaryDir home;
    std::unique_ptr<Desktop> app;
    QString storage;
    QString dst;
    int port = freePort();
    bool storageCreated = false;

    explicit MountedApp(const QString &customArgs, const QString &cacheMode = QStringLiteral("off"))
    {
        storage = home.filePath(QStringLiteral("storage"));
        dst = home.filePath(QStringLiteral("mnt"));
        QDir().mkpath(storage);
        QDir().mkpath(dst);
        app = std::make_unique<Desktop>(QStringLiteral(SKEIN_BIN_DIR), home.path());
        QDir().mkpath(app->dataDir());
        QFile config(app->dataDir() + QStringLiteral("/config.json"));
        config.open(QIODevice::WriteOnly);
        config.write(QStringLiteral(R"({"scheme": {"http_port": %1}})").arg(port).toUtf8());
        config.close();
        nlohmann::ordered_json record{{"id", "mount-record-000000001"},
                                      {"src", "/local"},
                                      {"dst", dst.toStdString()},
                                      {"mountOnStart", true},
                                      {"networkMode", false},
                                      {"cacheMode", cacheMode.toStdString()},
                                      {"customArgs", customArgs.toStdString()},
                                      {"child", nullptr},
                                      {"command", nullptr},
                                      {"logs", nlohmann::ordered_json::array()}};
        const nlohmann::ordered_json mounts{
            {"state", {{"mounts", nlohmann::ordered_json::array({record})}, {"showPrerequisites", false}}},
            {"version", 0}};
        app->seed({{QStringLiteral("language"), QStringLiteral("en")},
                   {QStringLiteral("silenceStart"), QStringLiteral("true")},
                   {QStringLiteral("mount"), QString::fromStdString(mounts.dump())}});
    }
    ~MountedApp()
    {
        app.reset();
        // Whatever a failed case left: never a mount point inside a folder about to be removed.
        if (isMountPoint(dst))
            runTool(QStringLiteral("fusermount"), {QStringLiteral("-uz"), dst});
    }

    // Creates the Local storage once the server answers; the record's mount then sees it. Asked
    // again (QTRY checks once more), it answers as before.
    bool createStorage()
    {
        if (storageCreated)
            return true;
        // The server logs the token, on its error output.
        QProcess admin;
        admin.setProcessChannelMode(QProcess::MergedChannels);
        admin.start(QStringLiteral(SKEIN_BIN_DIR "/skein"),
                    {QStringLiteral("admin"), QStringLiteral("token"), QStringLiteral("--data=") + app->dataDir()});
        admin.waitForFinished(20000);
        const QRegularExpressionMatch token =
            QRegularExpression(QStringLiteral("Admin token: (\\S+)")).match(QString::fromUtf8(admin.readAll()));
        if (!token.hasMatch())
            return false;
        const nlohmann::ordered_json addition{{"root_folder_path", storage.toStdString()}};
        const nlohmann::ordered_json body{{"mount_path", "/local"}, {"driver", "Local"}, {"addition", addition.dump()}};
        QByteArray answer;
        runTool(QStringLiteral("curl"),
                {QStringLiteral("-sS"), QStringLiteral("-H"), QStringLiteral("Authorization: ") + token.captured(1),
                 QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"), QStringLiteral("-d"),
                 QString::fromStdString(body.dump()),
                 QStringLiteral("http://127.0.0.1:%1/api/admin/storage/create").arg(port)},
                &answer);
        const auto json = nlohmann::json::parse(answer.toStdString(), nullptr, false);
        storageCreated = json.is_object() && json.value("code", 0) == 200;
        return storageCreated;
    }

    QList<qint64> rclones() const { return children(app->pid(), QByteArrayLiteral("rclone")); }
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
        // rclone dies alone: the folder is a dead mount point.
        const QList<qint64> rclones = m.rclones();
        QCOMPARE(rclones.size(), 1);
        ::kill(static_cast<pid_t>(rclones.first()), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(!answers(m.dst), mountTimeout);
        QVERIFY(isMountPoint(m.dst));
        m.app->stop(); // outright, no clean-up of any kind

        QVERIFY(isMountPoint(m.dst) && !answers(m.dst));
        QVERIFY(m.app->start());
        QTRY_VERIFY_WITH_TIMEOUT(isMountPoint(m.dst) && answers(m.dst) && m.rclones().size() == 1, mountTimeout);
        // The record's log tells what was cleared (saved within a second).
        QTRY_VERIFY_WITH_TIMEOUT(readAll(m.app->configDir() + QStringLiteral("/storage.json"))
                                     .contains(QStringLiteral("cleared a dead mount")),
                                 mountTimeout);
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
};

QTEST_GUILESS_MAIN(TestAppMounts)
#include "app_mounts.moc"
