// The running system with no window and no view at all: the session over a real host, the stand-in
// server, Debian's rclone and a real FUSE mount.

#include "core/pageerror.h"
#include "englishleft.h"
#include "lighthost.h"
#include "locales/i18n.h"
#include "mounts/mountstate.h"
#include "mounts/mountstore.h"
#include "mounttestenv.h"
#include "server/serverstore.h"
#include "session/commandline.h"
#include "session/instancecommands.h"
#include "session/session.h"
#include "settings/preferences.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace skein::test {
using MountTestEnv = MountTestEnvOf<LightHost>;
} // namespace skein::test

using namespace skein;
using namespace skein::test;

namespace {
constexpr int kWait = 30000;

int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A host in its own folders, with a server port of its own and one stored mount of the share's root.
struct Running {
    explicit Running(bool mountOnStart = true)
    {
        const QString data = dir.filePath(QStringLiteral("data"));
        QDir().mkpath(data);
        QDir().mkpath(mountPoint());
        QFile config(data + QStringLiteral("/config.json"));
        config.open(QIODevice::WriteOnly);
        config.write(QStringLiteral(R"({"scheme": {"http_port": %1}})").arg(freePort()).toUtf8());
        config.close();
        host = std::make_unique<test::LightHost>(
            LightPaths{QStringLiteral(SKEIN_BIN_DIR), data, dir.filePath(QStringLiteral("storage.json"))});
        MountRecord record;
        record.id = QStringLiteral("m1");
        record.settings.src = QStringLiteral("/");
        record.settings.dst = mountPoint();
        record.settings.mountOnStart = mountOnStart;
        host->storageSet(QStringLiteral("mount"), mountStateToStored(MountState{{record}, true}));
        host->storageSet(Preferences::languageKey, QStringLiteral("en"));
        prefs = std::make_unique<Preferences>(*host);
        i18n = std::make_unique<I18n>(*host, *prefs);
        session = std::make_unique<Session>(*host, *prefs, *i18n);
    }
    ~Running()
    {
        if (session)
            await(session->stop());
        session.reset();
        host.reset();
    }
    QString mountPoint() const { return dir.filePath(QStringLiteral("mnt")); }
    MountHealth health() const { return session->mounts().mounts().first()->health(); }

    QTemporaryDir dir;
    std::unique_ptr<test::LightHost> host;
    std::unique_ptr<Preferences> prefs;
    std::unique_ptr<I18n> i18n;
    std::unique_ptr<Session> session;
};
} // namespace

class TestSession : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // rclone's cache and config lookups stay inside the test's folder.
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("XDG_CACHE_HOME", (m_home.path() + QStringLiteral("/.cache")).toUtf8());
        qputenv("XDG_CONFIG_HOME", (m_home.path() + QStringLiteral("/.config")).toUtf8());
    }

    // Started without any view: the server runs and the record marked for start mounts; stopped: the
    // mount is released first, then the server ends.
    void startsAndStopsWithoutViews()
    {
        Running program;
        Session &session = *program.session;
        QSignalSpy states(&session, &Session::stateChanged);
        QSignalSpy failures(&session, &Session::failed);
        await(session.start());
        QCOMPARE(session.state(), Session::State::Running);
        QVERIFY(session.startFailure().isEmpty());
        QVERIFY(!session.server().dataDir().isEmpty());
        QVERIFY(session.server().versionInfo().contains(QStringLiteral("AppVersion: ")));

        QTRY_VERIFY_WITH_TIMEOUT(session.server().pid() != -1, kWait);
        const qint64 serverPid = session.server().pid();
        QTRY_COMPARE_WITH_TIMEOUT(program.health(), MountHealth::Mounted, kWait);
        QVERIFY(isMountPoint(program.mountPoint()));
        QVERIFY(failures.isEmpty());

        await(session.stop());
        QCOMPARE(session.state(), Session::State::Stopped);
        QVERIFY(isCleanFolder(program.mountPoint()));
        QVERIFY(!session.mounts().mounts().first()->hasProcess());
        QTRY_COMPARE_WITH_TIMEOUT(session.server().pid(), qint64(-1), kWait);
        QVERIFY(::kill(pid_t(serverPid), 0) != 0); // the process is gone, not only forgotten
        // Idle, Starting, Running, Stopping, Stopped: each once.
        QCOMPARE(states.size(), 4);
    }

    // What another launch is answered when the running program cannot do what it asks: in the
    // user's language, naming the folders as they are.
    void commandRefusalsInTheUsersLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QString>("answer"); // %1: the stored mount's folder
        QTest::newRow("en, no mount there") << "en" << QStringList{"--mount", "/nowhere"}
                                            << "Error: no mount is set up for /nowhere; the mounts are at: %1";
        QTest::newRow("zh, no mount there")
            << "zh-CN" << QStringList{"--mount", "/nowhere"} << "错误：没有为 /nowhere 设置挂载；现有挂载位于：%1";
        QTest::newRow("zh, relative folder") << "zh-CN" << QStringList{"--unmount", "elsewhere"}
                                             << "错误：没有为 /tmp/elsewhere 设置挂载；现有挂载位于：%1";
        QTest::newRow("zh, not for the running program")
            << "zh-CN" << QStringList{"--help"} << "错误：正在运行的程序不执行 --help";
    }
    void commandRefusalsInTheUsersLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, words);
        QFETCH(QString, answer);
        Running program(false);
        program.i18n->setLanguage(language);
        const auto settled =
            settle(runInstanceCommand(*program.session, parseCommandLine(words), QStringLiteral("/tmp")));
        QVERIFY(settled.exception);
        try {
            std::rethrow_exception(settled.exception);
        } catch (const std::exception &e) {
            const QString shown = errorDisplayText(e, program.i18n->translator());
            QCOMPARE(shown, answer.contains(QLatin1String("%1")) ? answer.arg(program.mountPoint()) : answer);
            if (language != QLatin1String("en")) {
                const QStringList left = englishLeft(shown, errorDisplayText(e), e);
                QVERIFY2(left.isEmpty(), qPrintable(left.join(u' ')));
            }
        }
        QVERIFY(!program.session->mounts().mounts().first()->hasProcess());
    }

    // With a mount marked for start, the window waits until its rclone runs (or it could not start):
    // the window's drawing would hold the server's news and the mount's preparation. Without one, it
    // shows at once.
    void windowShowsOnceMountsStarted_data()
    {
        QTest::addColumn<bool>("mountOnStart");
        QTest::newRow("no mount marked for start") << false;
        QTest::newRow("a mount marked for start") << true;
    }
    void windowShowsOnceMountsStarted()
    {
        QFETCH(bool, mountOnStart);
        Running program(mountOnStart);
        Session &session = *program.session;
        Mount *mount = session.mounts().mounts().first();
        int shownAtSettling = -1;
        bool runningAtSettling = false;
        MountHealth healthAtSettling = MountHealth::WaitingForServer;
        connect(&session, &Session::startSettled, this, [&] {
            shownAtSettling = program.host->desktop.shown;
            runningAtSettling = mount->hasProcess();
            healthAtSettling = mount->health();
        });
        await(session.start());
        QCOMPARE(session.state(), Session::State::Running);
        if (!mountOnStart) {
            QVERIFY(!session.startSettling());
            QCOMPARE(program.host->desktop.shown, 1);
            QCOMPARE(shownAtSettling, -1);
            return;
        }
        QVERIFY(session.startSettling());
        QCOMPARE(program.host->desktop.shown, 0);
        QTRY_VERIFY_WITH_TIMEOUT(!session.startSettling(), kWait);
        QCOMPARE(shownAtSettling, 1);
        QCOMPARE(program.host->desktop.shown, 1);
        QVERIFY(healthAtSettling != MountHealth::WaitingForServer);
        QVERIFY(runningAtSettling);
        QTRY_COMPARE_WITH_TIMEOUT(program.health(), MountHealth::Mounted, kWait);
    }

    // No server program beside the program: the session runs without it and says where it looked;
    // a choice that does not answer changes nothing; the stand-in, once chosen, starts at once and
    // is the one used at the next start.
    void runsWithoutServerUntilOneIsChosen()
    {
        QTemporaryDir empty;
        QTemporaryDir dir;
        const LightPaths paths{empty.path(), dir.filePath(QStringLiteral("data")),
                               dir.filePath(QStringLiteral("storage.json"))};
        QString broken = dir.filePath(QStringLiteral("broken-skein"));
        {
            QFile script(broken);
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\necho 'cannot open the database' >&2\nexit 3\n");
        }
        QFile::setPermissions(broken, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        {
            test::LightHost host(paths);
            Preferences prefs(host);
            I18n i18n(host, prefs);
            Session session(host, prefs, i18n);
            await(session.start());
            QCOMPARE(session.state(), Session::State::Running);
            QCOMPARE(session.serverTrouble().kind, ServerTrouble::Kind::Missing);
            QCOMPARE(session.serverTrouble().path, empty.filePath(QStringLiteral("skein")));
            QCOMPARE(session.server().pid(), qint64(-1));

            QCOMPARE(
                settle(session.useServerProgram(broken)).failure().contains(QStringLiteral("cannot open the database")),
                true);
            QCOMPARE(session.serverTrouble().kind, ServerTrouble::Kind::Missing);
            QVERIFY(!host.processes.serverProgram().chosen);

            QCOMPARE(settle(session.useServerProgram(QStringLiteral(SKEIN_BIN_DIR "/skein"))).failure(), QString());
            QCOMPARE(session.serverTrouble().kind, ServerTrouble::Kind::None);
            QTRY_VERIFY_WITH_TIMEOUT(session.server().pid() != -1, kWait);
            QVERIFY(session.server().versionInfo().contains(QStringLiteral("AppVersion: ")));
            await(session.stop());
            QTRY_COMPARE_WITH_TIMEOUT(session.server().pid(), qint64(-1), kWait);
        }
        // The next start uses the stored choice.
        test::LightHost host(paths);
        QCOMPARE(host.processes.serverProgram().path, QStringLiteral(SKEIN_BIN_DIR "/skein"));
        Preferences prefs(host);
        I18n i18n(host, prefs);
        Session session(host, prefs, i18n);
        await(session.start());
        QCOMPARE(session.serverTrouble().kind, ServerTrouble::Kind::None);
        QTRY_VERIFY_WITH_TIMEOUT(session.server().pid() != -1, kWait);
        await(session.stop());
    }

    // A server program that is there but whose `version` fails: the words carry what it said.
    void brokenServerSaysWhatItSaid()
    {
        QTemporaryDir programDir;
        QTemporaryDir dir;
        QFile script(programDir.filePath(QStringLiteral("skein")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho 'wrong architecture' >&2\nexit 1\n");
        script.close();
        QFile::setPermissions(script.fileName(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        test::LightHost host(LightPaths{programDir.path(), dir.filePath(QStringLiteral("data")),
                                        dir.filePath(QStringLiteral("storage.json"))});
        Preferences prefs(host);
        I18n i18n(host, prefs);
        Session session(host, prefs, i18n);
        await(session.start());
        QCOMPARE(session.state(), Session::State::Running);
        QCOMPARE(session.serverTrouble().kind, ServerTrouble::Kind::Broken);
        QVERIFY2(session.serverTrouble().detail.contains(QStringLiteral("wrong architecture")),
                 qPrintable(session.serverTrouble().detail));
        QCOMPARE(session.server().pid(), qint64(-1));
        // Put right where it is looked for: Check again starts it.
        QVERIFY(QFile::remove(script.fileName()));
        QVERIFY(QFile::copy(QStringLiteral(SKEIN_BIN_DIR "/skein"), script.fileName()));
        QVERIFY(await(session.checkServerAgain()));
        QTRY_VERIFY_WITH_TIMEOUT(session.server().pid() != -1, kWait);
        await(session.stop());
    }

private:
    QTemporaryDir m_home;
};

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
