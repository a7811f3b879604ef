// The server program on the Settings tab: which one runs, a choice checked with `version` before it
// is taken (refused with the reason otherwise), and the way back to the one beside the program.
#include "settle.h"
#include "testhost.h"

#include "locales/i18n.h"
#include "server/serverstore.h"
#include "session/session.h"
#include "settings/preferences.h"
#include "shell/busybutton.h"
#include "shell/pagecontext.h"
#include "shell/theme.h"
#include "shell/toasts.h"
#include "views/settings/page.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace skein;
using namespace skein::test;

namespace {

constexpr int kWait = 30000;

bool writeScript(const QString &path, const QByteArray &body, bool executable = true)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write("#!/bin/sh\n" + body + "\n");
    file.close();
    const auto read = QFile::ReadOwner | QFile::WriteOwner;
    return file.setPermissions(executable ? read | QFile::ExeOwner : read);
}

bool copyStandIn(const QString &to)
{
    QDir().mkpath(QFileInfo(to).path());
    return QFile::copy(QStringLiteral(SKEIN_BIN_DIR "/skein"), to) &&
           QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The file the running process was started from.
QString runningProgram(qint64 pid)
{
    return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
}

// The texts a user reads, written out per language.
QString refusal(const QString &language, const QString &path, const QString &reason)
{
    return language == QLatin1String("en")
               ? QStringLiteral("Error: %1 was refused as the server program: %2").arg(path, reason)
               : QStringLiteral("Error: %1 不能用作服务器程序：%2").arg(path, reason);
}
QString besideText(const QString &language, const QString &path)
{
    return (language == QLatin1String("en") ? QStringLiteral("The one beside the program: %1")
                                            : QStringLiteral("程序旁边的服务器程序：%1"))
        .arg(path);
}
QString chosenText(const QString &language, const QString &path)
{
    return (language == QLatin1String("en") ? QStringLiteral("Chosen: %1") : QStringLiteral("已选择：%1")).arg(path);
}

// The program as the window holds it: the session over a real host in temporary folders, the stand-in
// beside the program (or nothing there), its server on a port of its own, the Settings tab shown.
struct Rig {
    QTemporaryDir root;
    std::unique_ptr<TestHost> host;
    std::unique_ptr<Preferences> prefs;
    std::unique_ptr<I18n> i18n;
    std::unique_ptr<Session> session;
    std::unique_ptr<QWidget> window;
    Toasts *toasts = nullptr;
    SettingsView *view = nullptr;

    QString programDir() const { return root.filePath(QStringLiteral("bin")); }
    QString beside() const { return programDir() + QStringLiteral("/skein"); }
    QString dataDir() const { return root.filePath(QStringLiteral("data")); }
    QString storageFile() const { return root.filePath(QStringLiteral("storage.json")); }

    // The host only; the session comes with start(), so a choice can be stored before.
    void make(bool standInBeside, const QString &language)
    {
        QDir().mkpath(programDir());
        if (standInBeside)
            QVERIFY(copyStandIn(beside()));
        QDir().mkpath(dataDir());
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        QFile config(dataDir() + QStringLiteral("/config.json"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral(R"({"scheme": {"http_port": %1}})").arg(probe.serverPort()).toUtf8());
        config.close();
        host = std::make_unique<TestHost>(HostPaths{programDir(), dataDir(), storageFile()});
        host->storageSet(Preferences::languageKey, language);
    }
    void start()
    {
        prefs = std::make_unique<Preferences>(*host);
        i18n = std::make_unique<I18n>(*host, *prefs);
        session = std::make_unique<Session>(*host, *prefs, *i18n);
        window = std::make_unique<QWidget>();
        window->resize(800, 744);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        toasts = new Toasts(window.get());
        view = new SettingsView(sessionContext(*session, toasts), window.get());
        layout->addWidget(view);
        QVERIFY(settle(session->start()).error == std::nullopt);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    std::optional<QString> stored(const QString &key) const
    {
        // A second host on the same file: what the next start of the program reads.
        TestHost reader(HostPaths{programDir(), root.filePath(QStringLiteral("data2")), storageFile()});
        return reader.storageGet(key);
    }
    QStringList errors() const
    {
        QStringList texts;
        for (Toast *toast : toasts->toasts())
            if (toast->kind() == Toast::Kind::Error)
                texts << toast->text();
        return texts;
    }
    // Presses Choose… and picks \a path in the open dialog (Qt's own here, as no native one runs).
    void choose(const QString &path)
    {
        QTest::mouseClick(view->chooseServerButton(), Qt::LeftButton);
        QFileDialog *dialog = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&dialog] {
                for (QWidget *widget : QApplication::topLevelWidgets())
                    if ((dialog = qobject_cast<QFileDialog *>(widget)) && dialog->isVisible())
                        return true;
                return false;
            },
            10000));
        // Typed into its name field and taken with Return, as a user would.
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setText(path);
        QTest::keyClick(name, Qt::Key_Return);
    }
    ~Rig()
    {
        window.reset();
        if (session)
            settle(session->stop());
        if (host)
            host->shutdownChildren();
    }
};

} // namespace

class TestServerProgram final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        qApp->setPalette(themePalette(false));
        qApp->setStyleSheet(themeStyleSheet(false));
    }

    // A program that is not a server is refused with what is wrong with it, in the user's
    // language; the stand-in beside the program keeps running, and nothing is stored.
    void refusedWithTheReason_data()
    {
        QTest::addColumn<QString>("program"); // a program of the system, or empty for the script
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("reason");
        const QString truth = QStandardPaths::findExecutable(QStringLiteral("true"));
        const struct {
            const char *name;
            QString program;
            QByteArray script;
            bool executable;
            QString en, zh;
        } rows[] = {
            {"the system's true", truth, {}, true, "it printed no version text", "它没有输出版本信息"},
            {"fails",
             {},
             "echo 'cannot open the database' >&2; exit 3",
             true,
             "it ended with code 3: cannot open the database",
             "它以代码 3 结束：cannot open the database"},
            {"killed",
             {},
             "kill -9 $$",
             true,
             "it was ended by a signal and said nothing",
             "它被信号终止，没有任何输出"},
            {"never answers", {}, "exec sleep 60", true, "it did not answer within 10 s", "它在 10 秒内没有回应"},
            {"not executable",
             {},
             "echo 'Version: 1.0'",
             false,
             "it is not a file that can be run",
             "它不是可以运行的文件"},
            // Its interpreter is missing: the start fails, said once and with its reason.
            {"no interpreter",
             {},
             "#!/nowhere/sh",
             true,
             "it could not be started (the program is missing or may not be run)",
             "无法启动它（程序不存在或不允许运行）"},
        };
        for (const auto &row : rows) {
            QTest::addRow("%s, en", row.name) << row.program << row.script << row.executable << "en" << row.en;
            QTest::addRow("%s, zh", row.name) << row.program << row.script << row.executable << "zh-CN" << row.zh;
        }
    }
    void refusedWithTheReason()
    {
        QFETCH(QString, program);
        QFETCH(QByteArray, script);
        QFETCH(bool, executable);
        QFETCH(QString, language);
        QFETCH(QString, reason);
        Rig rig;
        rig.make(true, language);
        rig.start();
        QTRY_VERIFY_WITH_TIMEOUT(rig.session->server().pid() != -1, kWait);
        const qint64 pid = rig.session->server().pid();
        QCOMPARE(rig.view->serverProgramLabel()->text(), besideText(language, rig.beside()));
        if (program.isEmpty()) {
            program = rig.root.filePath(QStringLiteral("elsewhere/skein"));
            QVERIFY(writeScript(program, script, executable));
        }
        if (script.startsWith("#!")) { // the script's own interpreter line, in place of the shell's
            QFile file(program);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(script + "\n");
        }

        rig.choose(program);
        QTRY_COMPARE_WITH_TIMEOUT(rig.errors().size(), 1, kWait);
        QCOMPARE(rig.errors().first(), refusal(language, program, reason));
        QVERIFY(!rig.view->chooseServerButton()->isBusy());
        // Nothing changed: the row, the stored value, the server that runs.
        QCOMPARE(rig.view->serverProgramLabel()->text(), besideText(language, rig.beside()));
        QVERIFY(!rig.view->useBesideButton()->isEnabled());
        QVERIFY(!rig.host->serverProgram().chosen);
        QCOMPARE(rig.stored(QStringLiteral("serverProgram")), std::nullopt);
        QCOMPARE(rig.session->server().pid(), pid);
        QCOMPARE(rig.session->serverTrouble().kind, ServerTrouble::Kind::None);
    }

    // Settings says which program runs; a choice that answers runs at once, and "Use the one beside
    // the program" brings that one back.
    void shownAndReset_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("zh") << "zh-CN";
    }
    void shownAndReset()
    {
        QFETCH(QString, language);
        Rig rig;
        rig.make(true, language);
        rig.start();
        ServerStore &server = rig.session->server();
        QTRY_VERIFY_WITH_TIMEOUT(server.pid() != -1, kWait);
        QCOMPARE(runningProgram(server.pid()), rig.beside());
        QCOMPARE(rig.view->serverProgramLabel()->text(), besideText(language, rig.beside()));
        QVERIFY(!rig.view->useBesideButton()->isEnabled());

        const QString chosen = rig.root.filePath(QStringLiteral("mine/skein-server"));
        QVERIFY(copyStandIn(chosen));
        rig.choose(chosen);
        QTRY_COMPARE_WITH_TIMEOUT(rig.view->serverProgramLabel()->text(), chosenText(language, chosen), kWait);
        QVERIFY(rig.view->useBesideButton()->isEnabled());
        QCOMPARE(rig.stored(QStringLiteral("serverProgram")), chosen);
        // The server that ran was the other program: it runs from the chosen one now.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.view->chooseServerButton()->isBusy(), kWait);
        QVERIFY(server.pid() != -1);
        QCOMPARE(runningProgram(server.pid()), chosen);

        QTest::mouseClick(rig.view->useBesideButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(rig.view->serverProgramLabel()->text(), besideText(language, rig.beside()), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.view->useBesideButton()->isBusy(), kWait);
        QVERIFY(!rig.view->useBesideButton()->isEnabled());
        QCOMPARE(rig.stored(QStringLiteral("serverProgram")), std::nullopt);
        QVERIFY(server.pid() != -1);
        QCOMPARE(runningProgram(server.pid()), rig.beside());
        QVERIFY(rig.errors().isEmpty());
    }

    // A stored choice that is gone or is no server never beats the one beside the program; with
    // nothing there to run instead, the choice stays and the trouble names it.
    void besideWinsOverAFailingChoice_data()
    {
        QTest::addColumn<QByteArray>("chosenScript"); // empty: a copy of the stand-in, removed before the start
        QTest::addColumn<bool>("besideThere");
        QTest::newRow("chosen prints nothing") << QByteArray("exit 0") << true;
        QTest::newRow("chosen is gone") << QByteArray() << true;
        QTest::newRow("chosen fails, nothing beside") << QByteArray("exit 0") << false;
    }
    void besideWinsOverAFailingChoice()
    {
        QFETCH(QByteArray, chosenScript);
        QFETCH(bool, besideThere);
        Rig rig;
        rig.make(besideThere, QStringLiteral("en"));
        const QString chosen = rig.root.filePath(QStringLiteral("mine/skein"));
        QVERIFY(chosenScript.isEmpty() ? copyStandIn(chosen) : writeScript(chosen, chosenScript));
        rig.host->setServerProgram(chosen);
        if (chosenScript.isEmpty())
            QVERIFY(QFile::remove(chosen));

        rig.start();
        ServerStore &server = rig.session->server();
        if (!besideThere) {
            QCOMPARE(rig.session->serverTrouble().kind, ServerTrouble::Kind::Broken);
            QCOMPARE(rig.session->serverTrouble().path, chosen);
            QCOMPARE(rig.session->serverTrouble().check.fault, VersionCheck::Fault::NoText);
            QCOMPARE(rig.stored(QStringLiteral("serverProgram")), chosen);
            QCOMPARE(rig.view->serverProgramLabel()->text(), chosenText(QStringLiteral("en"), chosen));
            QCOMPARE(server.pid(), qint64(-1));
            return;
        }
        QCOMPARE(rig.session->serverTrouble().kind, ServerTrouble::Kind::None);
        QTRY_VERIFY_WITH_TIMEOUT(server.pid() != -1, kWait);
        QCOMPARE(runningProgram(server.pid()), rig.beside());
        QCOMPARE(rig.view->serverProgramLabel()->text(), besideText(QStringLiteral("en"), rig.beside()));
        QCOMPARE(rig.stored(QStringLiteral("serverProgram")), std::nullopt);
        // The log says what happened to the choice.
        QCOMPARE(server.logs().filter(QStringLiteral("[SD] The chosen server program %1").arg(chosen)).size(), 1);
    }

    void screenshots_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("language");
        QTest::newRow("light en") << false << "en";
        QTest::newRow("dark en") << true << "en";
        QTest::newRow("light zh") << false << "zh-CN";
        QTest::newRow("dark zh") << true << "zh-CN";
    }
    void screenshots()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        qApp->setPalette(themePalette(dark));
        qApp->setStyleSheet(themeStyleSheet(dark));
        Rig rig;
        rig.make(true, language);
        const QString chosen = rig.root.filePath(QStringLiteral("servers/skein-3.62/skein"));
        QVERIFY(copyStandIn(chosen));
        rig.host->setServerProgram(chosen);
        rig.start();
        QTRY_VERIFY_WITH_TIMEOUT(rig.session->server().pid() != -1, kWait);
        const QString dir = QStringLiteral(SKEIN_TEST_BIN_DIR) + QStringLiteral("/screenshots");
        QVERIFY(QDir().mkpath(dir));
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        const auto shoot = [&](const QString &what) {
            QApplication::processEvents();
            const QImage shot = rig.window->grab().toImage();
            QVERIFY(shot.save(QStringLiteral("%1/settings-server-%2-%3-%4.png").arg(dir, what, scheme, language)));
        };
        shoot(QStringLiteral("chosen"));
        const QString notServer = rig.root.filePath(QStringLiteral("downloads/true"));
        QVERIFY(writeScript(notServer, "exit 0"));
        rig.choose(notServer);
        QTRY_COMPARE_WITH_TIMEOUT(rig.errors().size(), 1, kWait);
        shoot(QStringLiteral("refused"));
        qApp->setPalette(themePalette(false));
        qApp->setStyleSheet(themeStyleSheet(false));
    }
};

QTEST_MAIN(TestServerProgram)
#include "tst_serverprogram.moc"
