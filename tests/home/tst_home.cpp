#include "locales/i18n.h"
#include "logs/logmodel.h"
#include "mounts/mountstore.h"
#include "server/serverstore.h"
#include "session/session.h"
#include "settings/preferences.h"
#include "settle.h"
#include "shell/badge.h"
#include "shell/busybutton.h"
#include "shell/copybox.h"
#include "shell/diagnosticsdialog.h"
#include "shell/logfindbar.h"
#include "shell/logview.h"
#include "shell/mainlayout.h"
#include "shell/pagecontext.h"
#include "shell/pageframe.h"
#include "shell/theme.h"
#include "shell/toasts.h"
#include "tabs.h"
#include "testhost.h"
#include "views/home/page.h"
#include "views/home/passworddialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabBar>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <memory>

using namespace skein;
using skein::test::await;

namespace {

// Listening on port 0 makes the system pick an unused port. The probe stops listening when it is
// destroyed on return, which leaves the number for the server to bind.
int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The Home view as the program makes it: the session over a real host and the real stand-in
// server, started once the view is there.
struct Home {
    explicit Home(bool silent = false, const QString &programDir = QStringLiteral(SKEIN_BIN_DIR))
        : host(dir.path(), programDir), prefs(host), i18n(host, prefs), session(host, prefs, i18n),
          server(session.server()), window(new QWidget), toasts(new Toasts(window.get()))
    {
        // The texts that the tests compare are English, so the language is fixed here; tests that
        // need another one set it afterwards.
        i18n.setLanguage(QStringLiteral("en"));
        server.preferences().setSilenceStart(silent);
        server.setDataDir(host.dataDir());
        // QFile does not create missing folders, so the data folder has to exist before
        // config.json is opened in it.
        QDir().mkpath(host.dataDir());
        // A port of its own: other suites (and other developers' runs) start servers at the same time.
        QFile config(host.dataDir() + QStringLiteral("/config.json"));
        // With port 50123, for example, the file reads {"scheme":{"http_port":50123}}. It is
        // flushed and closed when config leaves scope at the end of the constructor, thus before
        // create() can start the server.
        if (config.open(QIODevice::WriteOnly))
            config.write(QStringLiteral(R"({"scheme":{"http_port":%1}})").arg(freePort()).toUtf8());
        host.setMainWindow(window.get());
        window->resize(800, 744);
    }
    // The order matters. The widgets go first, while the session they show still exists; then the
    // stop is awaited, and the event loop runs for up to ten more seconds until pid is -1. Only
    // after that are the members destroyed, the temporary folder last, so the server does not lose
    // its files while it is still ending.
    ~Home()
    {
        window.reset();
        await(session.stop());
        (void)QTest::qWaitFor([this] { return server.pid() == -1; }, 10000);
    }
    // Call it once per fixture. The view is built before the session starts, so it is there for
    // every state change of the startup. The window owns the view, and the returned pointer is
    // valid until the window goes or a test deletes the view itself.
    HomeView *create()
    {
        view = new HomeView(sessionContext(session, toasts), window.get());
        view->resize(window->size());
        session.start();
        return view;
    }
    // Returns an empty string when there is no toast, so a test can wait for the first one by
    // waiting for text.
    QString lastToast() const
    {
        const auto all = toasts->toasts();
        return all.isEmpty() ? QString() : all.last()->text();
    }

    // Members are built in this order and destroyed in reverse, and each one uses those above it:
    // the host needs the folder's path, the session needs the host, the preferences and the
    // language, and the toasts need the window. Moving a line changes what is alive when.
    QTemporaryDir dir;
    test::TestHost host;
    Preferences prefs;
    I18n i18n;
    Session session;
    // Belongs to the session and is kept here only as a shorthand, so it must stay declared below
    // it.
    ServerStore &server;
    std::unique_ptr<QWidget> window;
    // A child of the window and deleted with it, so it must not be read after the window is reset.
    Toasts *toasts;
    HomeView *view = nullptr;
};

} // namespace

// Qt Test runs each private slot as a test of its own. A slot ending in _data is not a test but
// supplies the rows for the slot of the same name, which then runs once per row. Tests share no
// fixture: each one builds its own host and session.
class TestHome : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void findFromAnywhereOnHome()
    {
        // Ctrl+F reaches the server log's find from the window, with the focus nowhere in the log.
        Home home;
        HomeView *view = home.create();
        QTRY_VERIFY(home.window->isVisible());
        // Shortcuts and keyboard focus work only in the active window, so the test waits for
        // activation before it sends the key.
        home.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(home.window.get()));
        // Puts the focus on a widget outside the log, so the key press cannot reach the find bar
        // merely because the log had the focus.
        view->moreButton()->setFocus();
        QVERIFY(!view->logView()->findBar()->isVisible());
        QTest::keyClick(home.window.get(), Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(view->logView()->findBar()->isVisible());
        QVERIFY(view->logView()->findBar()->field()->hasFocus());
    }

    void startShowsWindowAndStartsServer()
    {
        Home home;
        // The window starts hidden, so its becoming visible below is the work of the session's
        // start.
        QVERIFY(!home.window->isVisible());
        HomeView *view = home.create();
        QTRY_VERIFY(home.window->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(home.server.pid() != -1, 20000);
        QCOMPARE(view->badge()->text(), QStringLiteral("Running"));
        QCOMPARE(view->badge()->role(), QStringLiteral("success"));
        QCOMPARE(view->startStopButton()->text(), QStringLiteral("Stop"));
        QCOMPARE(view->startStopButton()->variant(), QStringLiteral("danger"));
        QVERIFY(!view->startStopButton()->isBusy());
        // More than one row shows that output reaches the log model, not just a first line. It
        // arrives after the pid is set, hence the separate wait.
        QTRY_VERIFY_WITH_TIMEOUT(home.server.logModel()->rowCount() > 1, 20000);
        QVERIFY(home.toasts->toasts().isEmpty());

        // Stop: the own end line, the badge and the button follow pid.
        QTest::mouseClick(view->startStopButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(home.server.pid(), qint64(-1), 20000);
        QCOMPARE(view->badge()->text(), QStringLiteral("Stopped"));
        QCOMPARE(view->badge()->role(), QStringLiteral("danger"));
        QCOMPARE(view->startStopButton()->text(), QStringLiteral("Start"));
        QCOMPARE(view->startStopButton()->variant(), QStringLiteral("primary"));
        // Lines with the [SD] prefix are the program's own, so the last line of a finished run
        // comes from the program and not from the server's output.
        QVERIFY(home.server.logs().last().startsWith(QStringLiteral("[SD] ")));

        // Start again: busy while starting, running after.
        QSignalSpy busy(view->restartButton(), &BusyButton::busyChanged);
        QTest::mouseClick(view->startStopButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(home.server.pid() != -1, 20000);
        QVERIFY(busy.count() >= 2);
        QCOMPARE(busy.first().first().toBool(), true);
        QVERIFY(!view->restartButton()->isBusy());
        QCOMPARE(view->badge()->text(), QStringLiteral("Running"));
    }

    void restartIsBusyThroughout()
    {
        Home home;
        HomeView *view = home.create();
        QTRY_VERIFY_WITH_TIMEOUT(home.server.pid() != -1, 20000);
        // Kept to prove that a new process came up: a restart that left the old one running would
        // also end with a pid other than -1.
        const qint64 before = home.server.pid();
        QTest::mouseClick(view->restartButton(), Qt::LeftButton);
        QTRY_VERIFY(view->restartButton()->isBusy());
        QVERIFY(view->startStopButton()->isBusy());
        // Presses are ignored while busy.
        QTest::mouseClick(view->startStopButton(), Qt::LeftButton);
        // The end of the busy state marks the end of the restart. Had the extra press on Stop
        // counted, the server could be gone by now and the pid checks below would fail.
        QTRY_VERIFY_WITH_TIMEOUT(!view->restartButton()->isBusy(), 20000);
        QVERIFY(!view->startStopButton()->isBusy());
        QVERIFY(home.server.pid() != -1);
        QVERIFY(home.server.pid() != before);
        QCOMPARE(view->badge()->text(), QStringLiteral("Running"));
    }

    void silentStartKeepsWindowHidden()
    {
        Home home(true);
        // Shown by hand first, because the window is hidden from the beginning; without this the
        // last check would pass even if a silent start did nothing to the window.
        home.window->show();
        home.create();
        QTRY_VERIFY_WITH_TIMEOUT(home.server.pid() != -1, 20000);
        QTRY_VERIFY(!home.window->isVisible());
    }

    // The view only shows the server: it going away stops nothing; the session's stop does.
    void viewGoingStopsNothing()
    {
        Home home;
        HomeView *view = home.create();
        QTRY_VERIFY_WITH_TIMEOUT(home.server.pid() != -1, 20000);
        const qint64 pid = home.server.pid();
        // Deleting the view also takes it out of the window's children, so the fixture does not
        // delete it a second time. Its pointer must not be used after this.
        delete view;
        QCoreApplication::processEvents();
        QCOMPARE(home.server.pid(), pid);
        await(home.session.stop());
        QTRY_COMPARE_WITH_TIMEOUT(home.server.pid(), qint64(-1), 20000);
    }

    // Once the host ends the children itself, the session's stop runs no stop step of its own.
    void quitRunsNoStopStep()
    {
        Home home;
        home.create();
        QTRY_VERIFY_WITH_TIMEOUT(home.server.pid() != -1, 20000);
        // Ends the server from the host's side first, so the stop awaited next finds no running
        // child to end.
        home.host.shutdownChildren();
        await(home.session.stop());
        // Delivers events still queued after the stop, so that a late log line would be among
        // those checked.
        QCoreApplication::processEvents();
        for (const QString &line : home.server.logs())
            QVERIFY2(!line.startsWith(QLatin1String("[SD] Stopping")), qPrintable(line));
        QVERIFY(home.toasts->toasts().isEmpty());
    }

    // Another program holds the server's port: the server cannot start, and Home says why in words.
    void portTakenSaidInWords()
    {
        // Keeps listening until it is closed near the end of the test, so the port stays taken
        // throughout the first start.
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::LocalHost));
        Home home;
        QFile config(home.host.dataDir() + QStringLiteral("/config.json"));
        // Opening with WriteOnly truncates the file, so the taken port replaces the free one the
        // fixture wrote.
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral(R"({"scheme":{"http_port":%1}})").arg(squatter.serverPort()).toUtf8());
        // Closed by hand because the file object lives on to the end of the test: the text must be
        // on disk before create() starts the server.
        config.close();
        HomeView *view = home.create();
        QVERIFY(view->portTakenLabel()->isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(!view->portTakenLabel()->isHidden(), 20000);
        QCOMPARE(home.server.pid(), qint64(-1));
        const QString port = QString::number(squatter.serverPort());
        QCOMPARE(view->portTakenLabel()->text(),
                 QStringLiteral("Port %1 is used by another program, so the server could not start. Close that "
                                "program or change scheme.http_port in config.json, then press Start.")
                     .arg(port));
        const QString shots = QStringLiteral(SKEIN_TEST_BIN_DIR) + QStringLiteral("/screenshots");
        QVERIFY(QDir().mkpath(shots));
        home.window->show();
        QVERIFY(home.window->grab().save(shots + QStringLiteral("/home-port-taken-en.png")));
        // The label is already showing here, so this checks that a visible message is redrawn in
        // the new language and still carries the port number.
        home.i18n.setLanguage(QStringLiteral("zh-CN"));
        QVERIFY(view->portTakenLabel()->text().startsWith(QStringLiteral("端口 ") + port));
        QVERIFY(home.window->grab().save(shots + QStringLiteral("/home-port-taken-zh-CN.png")));

        // Freed and started again: the words go.
        squatter.close();
        // The config still names the same port, so this start works only because the squatter has
        // let go of it.
        QTest::mouseClick(view->startStopButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(home.server.pid() != -1, 20000);
        QVERIFY(view->portTakenLabel()->isHidden());
    }

    // The button's text follows the raw entry: an empty field offers a random password, while
    // three spaces already count as typed text and give "Set new password".
    void passwordDialogStates_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("button");
        QTest::newRow("set") << "n3w-Pass"
                             << "Set new password";
        QTest::newRow("random") << ""
                                << "Random new password";
        QTest::newRow("spaces only") << "   "
                                     << "Set new password";
    }
    void passwordDialogStates()
    {
        QFETCH(QString, typed);
        QFETCH(QString, button);
        Home home;
        HomeView *view = home.create();
        home.window->show();
        AdminPasswordDialog *dialog = view->passwordDialog();
        QVERIFY(!dialog->isOpen());
        QTest::mouseClick(view->passwordButton(), Qt::LeftButton);
        QVERIFY(dialog->isOpen());
        QCOMPARE(dialog->title(), QStringLiteral("Admin Info"));
        QCOMPARE(dialog->state(), AdminPasswordDialog::State::Entry);
        QCOMPARE(dialog->field()->placeholderText(), QStringLiteral("Keep it empty to set the random password"));
        QCOMPARE(dialog->submitButton()->text(), QStringLiteral("Random new password"));
        QTest::keyClicks(dialog->field(), typed);
        QCOMPARE(dialog->submitButton()->text(), button);

        QTest::mouseClick(dialog->submitButton(), Qt::LeftButton);
        // Checked with no wait after the click, so the dialog has to become busy within the click
        // itself and not on a later turn of the event loop.
        QVERIFY(dialog->isBusy());
        QTRY_COMPARE_WITH_TIMEOUT(dialog->state(), AdminPasswordDialog::State::Result, 20000);
        QVERIFY(!dialog->isBusy());
        QVERIFY(!dialog->usernameBox()->value().isEmpty());
        // For an empty entry the password is generated and cannot be known here, so only its
        // length is checked. "n3w-Pass" must come back exactly as typed.
        if (typed.trimmed().isEmpty() && typed.isEmpty())
            QVERIFY(dialog->passwordBox()->value().size() >= 8);
        else
            QCOMPARE(dialog->passwordBox()->value(), typed.trimmed());
        QVERIFY(home.toasts->toasts().isEmpty());

        // The result is seen once: Escape closes, and it opens again empty.
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(!dialog->isOpen());
        QTest::mouseClick(view->passwordButton(), Qt::LeftButton);
        QCOMPARE(dialog->state(), AdminPasswordDialog::State::Entry);
        QVERIFY(dialog->field()->text().isEmpty());
        // A click beside the card closes it too.
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
        QVERIFY(!dialog->isOpen());
    }

    void passwordFailureKeepsEntry()
    {
        // An empty program folder leaves no server program to run, so setting the password has to
        // fail.
        QTemporaryDir empty;
        Home home(false, empty.path());
        HomeView *view = home.create();
        home.window->show();
        AdminPasswordDialog *dialog = view->passwordDialog();
        QTest::mouseClick(view->passwordButton(), Qt::LeftButton);
        QTest::keyClicks(dialog->field(), QStringLiteral("kept"));
        QTest::mouseClick(dialog->submitButton(), Qt::LeftButton);
        // The failure ends the busy state and raises a toast, but the dialog stays open in its
        // entry state with the text still there, so the user can try again without typing it anew.
        QTRY_VERIFY(!dialog->isBusy());
        QTRY_VERIFY(!home.lastToast().isEmpty());
        QCOMPARE(dialog->state(), AdminPasswordDialog::State::Entry);
        QCOMPARE(dialog->field()->text(), QStringLiteral("kept"));
        QVERIFY(dialog->isOpen());
    }

    void moreMenuAndBrowser()
    {
        Home home;
        // Takes away the config the fixture wrote, to get the state of a first run. The server
        // writes a new one when it starts, which the wait below relies on.
        QVERIFY(QFile::remove(home.host.dataDir() + QStringLiteral("/config.json")));
        HomeView *view = home.create();
        // Before the server ever ran there is no config.json: nothing opens.
        QTest::mouseClick(view->openButton(), Qt::LeftButton);
        QVERIFY(home.host.opened.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(home.host.dataDir() + QStringLiteral("/config.json")), 20000);
        QTest::mouseClick(view->openButton(), Qt::LeftButton);
        QCOMPARE(home.host.opened.size(), 1);
        QVERIFY(home.host.opened.first().startsWith(QStringLiteral("http://127.0.0.1:")));

        // The actions are used by position from here on, so a new or moved menu entry changes the
        // meaning of every index below; the comparison of the texts catches that first.
        const auto actions = view->moreMenu()->actions();
        QStringList texts;
        for (QAction *a : actions)
            texts << a->text();
        QCOMPARE(texts, (QStringList{"View version", "Open config file", "Open log folder", "Cancel 2FA",
                                     "Save diagnostics…"}));
        actions.at(1)->trigger();
        actions.at(2)->trigger();
        // Index 0 of the opened list is the browser address from the click above, so the config
        // file is at 1 and the log folder at 2.
        QCOMPARE(home.host.opened.at(1), home.host.joinPath(home.host.dataDir(), QStringLiteral("config.json")));
        QCOMPARE(home.host.opened.at(2), home.host.joinPath(home.host.dataDir(), QStringLiteral("log")));

        // Awaited first so that the version is known before the menu entry shows it, and the
        // dialog can be compared with versionInfo().
        QVERIFY(await(home.server.checkVersion()).ok());
        actions.at(0)->trigger();
        QTRY_COMPARE(home.host.dialogs.size(), 1);
        QCOMPARE(home.host.dialogs.first(), (QStringList{QStringLiteral("Version"), home.server.versionInfo()}));

        actions.at(3)->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!home.toasts->toasts().isEmpty(), 20000);
        QCOMPARE(home.toasts->toasts().last()->kind(), Toast::Kind::Success);

        actions.at(4)->trigger();
        auto *diagnostics = view->window()->findChild<DiagnosticsDialog *>();
        QVERIFY(diagnostics && diagnostics->isOpen());
        QTRY_VERIFY_WITH_TIMEOUT(!diagnostics->files().isEmpty(), 20000);
        diagnostics->close();

        // Nothing on the system to open them with: each says so, never silently nothing.
        home.host.refuseOpening = true;
        actions.at(1)->trigger();
        QVERIFY2(home.lastToast().contains(QStringLiteral("config.json")), qPrintable(home.lastToast()));
        actions.at(2)->trigger();
        QVERIFY2(home.lastToast().contains(QStringLiteral("/log")), qPrintable(home.lastToast()));
        QTest::mouseClick(view->openButton(), Qt::LeftButton);
        QTRY_VERIFY(home.lastToast().contains(QStringLiteral("http://127.0.0.1:")));
    }

    void languageSwitchRedrawsEveryText()
    {
        Home home;
        HomeView *view = home.create();
        // The texts are gathered only once the server runs; otherwise the badge or a button could
        // change between the two passes for a reason other than the language.
        QTRY_VERIFY_WITH_TIMEOUT(home.server.pid() != -1, 20000);
        // Gathers the texts in the same order on every call, so entry i of one pass and entry i of
        // the next belong to the same widget. Empty texts are dropped, which means that a text
        // going empty in one language shows up as a different size.
        auto texts = [view] {
            // The dialog is built when first asked for: build it first so its own texts count too.
            AdminPasswordDialog *dialog = view->passwordDialog();
            QStringList all;
            for (QAbstractButton *b : view->findChildren<QAbstractButton *>())
                all << b->text();
            for (QLabel *l : view->findChildren<QLabel *>())
                all << l->text();
            for (QAction *a : view->moreMenu()->actions())
                all << a->text();
            all << dialog->title() << dialog->field()->placeholderText();
            all.removeAll(QString());
            all.removeAll(QStringLiteral("Skein Desktop")); // the one fixed text
            return all;
        };
        const QStringList english = texts();
        QVERIFY(english.contains(QStringLiteral("Running")));
        QVERIFY(english.contains(QStringLiteral("Open in browser")));
        home.i18n.setLanguage(QStringLiteral("zh-CN"));
        const QStringList chinese = texts();
        QCOMPARE(chinese.size(), english.size());
        for (int i = 0; i < english.size(); ++i)
            QVERIFY2(english.at(i) != chinese.at(i), qPrintable(english.at(i)));
        QVERIFY(chinese.contains(QStringLiteral("运行中")));
    }

    // Stop pressed while the server writes its data file (the stand-in writes it slowly for this):
    // the server is asked to end and finishes the write first, so the file is whole and holds it.
    void stopWhileWritingKeepsTheData()
    {
        Home home;
        // Set after the fixture is built but before create(), since a child process takes its
        // environment when it starts. It is removed again once the server runs, so that later
        // tests start theirs without the delay.
        qputenv("SKEIN_STANDIN_SLOW_WRITE_MS", "400");
        HomeView *view = home.create();
        QTRY_VERIFY_WITH_TIMEOUT(home.server.pid() != -1, 20000);
        qunsetenv("SKEIN_STANDIN_SLOW_WRITE_MS");
        QTRY_VERIFY_WITH_TIMEOUT(!home.server.logs().filter(QStringLiteral("start HTTP server")).isEmpty(), 20000);

        const QTemporaryDir folder;
        const nlohmann::ordered_json addition{{"root_folder_path", folder.path().toStdString()}};
        // The addition is itself JSON packed into a string, hence the inner dump() within the
        // outer object.
        const nlohmann::ordered_json body{
            {"mount_path", "/written"}, {"driver", "Local"}, {"addition", addition.dump()}};
        HttpRequest request;
        request.method = "POST";
        request.url =
            QStringLiteral("http://127.0.0.1:%1/api/admin/storage/create").arg(await(home.server.readServerPort()));
        request.headers = {{"Authorization", await(home.server.queryAdminToken()).toUtf8()},
                           {"Content-Type", "application/json"}};
        request.body = QByteArray::fromStdString(body.dump());
        // Started but not awaited, so the test can go on and press Stop while the request is still
        // open. The log line waited for next shows that the write has begun.
        auto creation = test::settleTask(home.host.http(request));
        QTRY_VERIFY_WITH_TIMEOUT(!home.server.logs().filter(QStringLiteral("writing data.json slowly")).isEmpty(),
                                 20000);

        QTest::mouseClick(view->startStopButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(home.server.pid(), qint64(-1), 20000);
        // The request must be over before the fixture it runs on is destroyed. Its result does not
        // matter, as the server may end before it answers.
        QCoro::waitFor(std::move(creation)); // answered or cut off, it is over
        QFile file(home.host.dataDir() + QStringLiteral("/data.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // With exceptions turned off, broken JSON yields a discarded value instead of a throw.
        // Such a value is not an object, so the next check reports the damage in words.
        const auto state = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
        QVERIFY2(state.is_object(), "data.json is damaged");
        QVERIFY(state["storages"].is_array() && state["storages"].size() == 1);
        QCOMPARE(state["storages"][0].value("mount_path", std::string()), std::string("/written"));
        // One write and one finish line: the stop neither cut the write short nor caused a second
        // one, and the process ended by itself with code 0 instead of being killed by a signal.
        QCOMPARE(home.server.logs().filter(QStringLiteral("data.json written")).size(), 1);
        QCOMPARE(home.server.logs().filter(QStringLiteral("[SD] Command finished")),
                 QStringList{QStringLiteral("[SD] Command finished with code 0 and signal null (ended on request)")});
        QCOMPARE(view->startStopButton()->text(), QStringLiteral("Start"));
    }

    // A server program whose `version` fails: Home says why in the user's language, next to the
    // way to choose another.
    void brokenServerSaidInTheUsersLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("words"); // %1: the program
        QTest::newRow("en") << "en"
                            << "The server program at %1 did not answer to \"version\": it ended with code 1: wrong "
                               "architecture";
        QTest::newRow("zh") << "zh-CN"
                            << "%1 处的服务器程序未能响应 \"version\"：它以代码 1 结束：wrong architecture";
    }
    void brokenServerSaidInTheUsersLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, words);
        QTemporaryDir bin;
        const QString program = bin.filePath(QStringLiteral("skein"));
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The script fails on any argument: its message goes to the error stream and its exit code
        // is 1, and both must turn up in the text the user sees.
        script.write("#!/bin/sh\necho 'wrong architecture' >&2\nexit 1\n");
        script.close();
        // A file created by QFile is not executable by default, so without this the run would fail
        // for another reason than the one tested.
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        Home home(false, bin.path());
        home.i18n.setLanguage(language);
        HomeView *view = home.create();
        QTRY_COMPARE_WITH_TIMEOUT(view->troubleLabel()->text(), words.arg(program), 20000);
        QVERIFY(view->chooseServerButton()->isVisible());
        QCOMPARE(home.server.pid(), qint64(-1));
    }

    // No server program at all: Start cannot work, and the banner already says why; no toast
    // repeats it, and the keyboard goes to Choose.
    void startWithTheProgramMissingRepeatsNothing()
    {
        QTemporaryDir bin;
        Home home(false, bin.path());
        HomeView *view = home.create();
        QTRY_VERIFY_WITH_TIMEOUT(view->chooseServerButton()->isVisible(), 20000);
        const QString banner = view->troubleLabel()->text();
        QVERIFY2(banner.contains(bin.path()), qPrintable(banner));
        // Created only after the banner is up. The press must switch starting on and off again,
        // and waiting for both changes makes sure the attempt is over before the absence of a
        // toast is checked.
        QSignalSpy starting(&home.server, &ServerStore::startingChanged);
        QTest::mouseClick(view->startStopButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return starting.size() >= 2 && !home.server.starting(); }, 20000));
        QCOMPARE(home.server.pid(), qint64(-1));
        QCOMPARE(home.toasts->toasts().size(), 0);
        QCOMPARE(view->troubleLabel()->text(), banner);
        // Asks the window for its focus widget instead of asking the button whether it has the
        // focus, which would also require the window to be active.
        QCOMPARE(view->window()->focusWidget(), view->chooseServerButton());
    }

    // The whole page as the user sees it, in both themes and both languages. With
    // SKEIN_SCREENSHOT_DIR set, the pictures are kept there for a look.
    void screens_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("language");
        QTest::newRow("light-en") << false << "en";
        QTest::newRow("dark-en") << true << "en";
        QTest::newRow("light-zh") << false << "zh-CN";
        QTest::newRow("dark-zh") << true << "zh-CN";
    }
    void screens()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        QTemporaryDir dir;
        test::TestHost host(dir.path());
        // Set before the session and the frame are built, so that they start out in the wanted
        // theme.
        host.setDark(dark);
        Preferences prefs(host);
        I18n i18n(host, prefs);
        i18n.setLanguage(language);
        Session session(host, prefs, i18n);
        ServerStore &server = session.server();
        {
            PageFrame frame(session);
            frame.setModules(programTabs());
            host.setMainWindow(&frame);
            frame.resize(800, 744);
            frame.start();
            session.start();
            QTRY_COMPARE_WITH_TIMEOUT(frame.state(), PageFrame::State::Ready, 30000);
            QTRY_VERIFY_WITH_TIMEOUT(server.pid() != -1, 20000);
            QTRY_VERIFY_WITH_TIMEOUT(server.logModel()->rowCount() > 2, 20000);
            // Adds a toast so that the picture shows one too.
            frame.toasts()->success(QStringLiteral("Storage created"));
            auto *home = qobject_cast<HomeView *>(frame.mainLayout()->view(QStringLiteral("home")));
            QVERIFY(home);
            QScrollBar *bar = home->logView()->listView()->verticalScrollBar();
            // The log must have scrolled to its newest line before the picture is taken; a grab in
            // the middle of scrolling would differ from run to run.
            QTRY_COMPARE(bar->value(), bar->maximum());
            // This format has no transparency, so pixel() returns opaque values that can be
            // compared directly with QColor::rgb().
            const QImage shot = frame.grab().toImage().convertToFormat(QImage::Format_RGB32);
            const ThemeColors colors = themeColors(dark);
            QCOMPARE(shot.pixelColor(5, 5), colors.window);
            // Looks for one exact pixel of the colour. Blended edges of text and shapes do not
            // match, so the colour must appear somewhere as a plain fill.
            auto has = [&shot](const QColor &c) {
                for (int y = 0; y < shot.height(); y += 1)
                    for (int x = 0; x < shot.width(); x += 1)
                        if (shot.pixel(x, y) == c.rgb())
                            return true;
                return false;
            };
            QVERIFY(has(colors.success)); // badge and Password
            QVERIFY(has(colors.danger));  // Stop
            QVERIFY(has(colors.primary)); // the selected tab
            // Without the variable no file is written and only the colours are checked. The
            // dark-zh row, for example, is saved as home-dark-zh-CN.png.
            if (const QByteArray where = qgetenv("SKEIN_SCREENSHOT_DIR"); !where.isEmpty())
                QVERIFY(shot.save(QString::fromLocal8Bit(where) +
                                  QStringLiteral("/home-%1-%2.png").arg(dark ? "dark" : "light", language)));
        }
        QCoro::waitFor(session.stop());
        (void)QTest::qWaitFor([&server] { return server.pid() == -1; }, 10000);
    }
};

// Supplies main() with a QApplication, which the widgets need. The include below brings in the moc
// output, required because a class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TestHome)
#include "tst_home.moc"
