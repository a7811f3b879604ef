/*
 * Drives the settings page as a user would, with simulated clicks and keys, and checks what it
 * shows, what reaches local storage and what it asks of the host. Input goes to the page's
 * widgets, through the stores built on a test host, and is read back from widgets, toasts, host
 * counters or a second host opened on the same storage file. A fresh temporary folder, host and
 * set of stores come before every test row; the tests then build the window themselves, since some
 * must change storage or host first. Teardown runs from the window down to the folder, because the
 * page is given references to the stores.
 */
#include "settle.h"
#include "testhost.h"
#include "testhttpserver.h"
#include "updatermanifest.h"

#include "locales/i18n.h"
#include "server/cronrestart.h"
#include "server/serverstore.h"
#include "settings/preferences.h"
#include "shell/busybutton.h"
#include "shell/theme.h"
#include "shell/toasts.h"
#include "shell/toggleswitch.h"
#include "views/settings/page.h"
#include "views/settings/updatedialog.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

using namespace skein;
using namespace skein::test;

namespace {
// Runs a command line tool to its end and turns every kind of failure into false, logging the
// tool's error output so that a failed QVERIFY on it can be understood.
bool runTool(const QString &program, const QStringList &args, const QString &workDir = {})
{
    QProcess p;
    // With the null device as input, a tool that asks a question reads end of file instead of
    // waiting for someone to type.
    p.setStandardInputFile(QProcess::nullDevice());
    p.setWorkingDirectory(workDir);
    p.start(program, args);
    // waitForFinished() is false both when the program could not be started and when a minute has
    // passed. Only after it is true do the exit status (crashed or not) and then the exit code
    // mean anything.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning() << program << args << p.readAllStandardError();
        return false;
    }
    return true;
}

// Gives an empty array for an unreadable file as for an empty one, so callers compare with content
// that is not empty and a missing file fails there.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the parent folders first, so callers may name a path in a tree that does not exist yet.
// A short write counts as failure, and the file is closed on return, ready for a tool to read.
bool writeAll(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// The ways a user may try to leave the update dialog. The same set is run against an idle dialog,
// which must close, and an installing one, which must not.
enum class Gesture { No, Escape, Outside, CloseButton };
} // namespace

// Lets the enum travel through QTest::addColumn and QFETCH, which store values as variants. The
// macro must stand at global scope, hence after the unnamed namespace has closed.
Q_DECLARE_METATYPE(Gesture)

class TestSettingsView final : public QObject {
    Q_OBJECT

private:
    // Holds everything a test writes to disk: storage, data, autostart entry and release files. It
    // goes last in cleanup(), after whatever may still use those paths.
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<TestHost> m_host;
    std::unique_ptr<Preferences> m_prefs;
    std::unique_ptr<ServerStore> m_server;
    std::unique_ptr<CronRestart> m_cron;
    std::unique_ptr<I18n> m_i18n;
    std::unique_ptr<QWidget> m_window;
    // Both are owned by m_window as child widgets, so they are valid only between makeView() and
    // the window's destruction.
    Toasts *m_toasts = nullptr;
    SettingsView *m_view = nullptr;

    // Must agree with the XDG_CONFIG_HOME that init() sets, since the tests look here for what the
    // host wrote.
    QString autostartEntry() const
    {
        return m_root->filePath(QStringLiteral("xdg-config/autostart/skein-desktop.desktop"));
    }
    QString storageFile() const { return m_root->filePath(QStringLiteral("storage.json")); }

    // The settings and the stores over them, read from local storage as at a start.
    void loadStores()
    {
        // Objects built over the preferences are dropped before the assignment below destroys the
        // old Preferences; otherwise they would hold references to a dead object for a while. The
        // restart schedule goes first because it was given the server store too.
        m_cron.reset();
        m_server.reset();
        m_i18n.reset();
        m_prefs = std::make_unique<Preferences>(*m_host);
        m_server = std::make_unique<ServerStore>(*m_host, *m_prefs);
        m_server->setDataDir(m_host->dataDir());
        m_i18n = std::make_unique<I18n>(*m_host, *m_prefs);
        // Fixes the language, so that the English texts expected below do not depend on the
        // machine's locale. A test that wants another language must set it after loadStores().
        m_i18n->setLanguage(QStringLiteral("en"));
        m_cron = std::make_unique<CronRestart>(*m_prefs, *m_server);
    }
    // Builds the page over the current stores. Whatever the page should find at construction, such
    // as stored values or an autostart entry, has to be in place before this call.
    void makeView()
    {
        m_window = std::make_unique<QWidget>();
        m_window->resize(800, 744);
        auto *layout = new QVBoxLayout(m_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        m_toasts = new Toasts(m_window.get());
        // The toasts are created first because the page receives them through its context. The two
        // null members leave those parts of the context out; the page has to work without them
        // here.
        m_view = new SettingsView(PageContext{*m_host, *m_i18n, *m_server, nullptr, m_toasts, nullptr, m_cron.get()},
                                  m_window.get());
        layout->addWidget(m_view);
        m_window->show();
        // Checks such as isVisible() on a child widget hold only while its window is shown, so
        // nothing goes on before the window system has exposed it.
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    // Picks the current toasts of one kind, in the order the container lists them. The pointers
    // stay owned by the toast code, so a test that keeps one across a wait should only compare its
    // address.
    QList<Toast *> toastsOf(Toast::Kind kind) const
    {
        QList<Toast *> found;
        for (Toast *toast : m_toasts->toasts()) {
            if (toast->kind() == kind)
                found.append(toast);
        }
        return found;
    }
    // Comparing this whole list with an expected one checks the number of toasts and their wording
    // at once.
    QStringList textsOf(Toast::Kind kind) const
    {
        QStringList texts;
        for (Toast *toast : toastsOf(kind))
            texts.append(toast->text());
        return texts;
    }
    // Types the pattern key by key, as the page reacts to every edit and therefore sees each
    // prefix on the way to the final text. For an empty pattern only the Backspace counts. The
    // closing comparison catches a field that drops or alters characters.
    void setCronText(const QString &pattern)
    {
        QLineEdit *field = m_view->cronField();
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, pattern);
        QCOMPARE(field->text(), pattern);
    }
    // Returns no value when the key is absent, which the tests use to tell "never set" or
    // "removed" from a stored text. The reader gets a data folder of its own, so that it shares
    // nothing but the storage file with m_host.
    std::optional<QString> stored(const QString &key) const
    {
        // A second host on the same file: what the next start of the program would read.
        TestHost reader(
            HostPaths{QStringLiteral(SKEIN_BIN_DIR), m_root->filePath(QStringLiteral("data2")), storageFile()});
        return reader.storageGet(key);
    }
    // Brings the page to an open update dialog by the normal route: a prepared answer, a click on
    // the check button, then a wait because the answer arrives through the event loop. Tests that
    // hold the updater do so only after this call, or the check itself would be held and the wait
    // would time out.
    void openDialogFor(const QString &version)
    {
        m_host->checkAnswer = UpdateInfo{version, QStringLiteral("0.1.0"), {}, {}, {}};
        QTest::mouseClick(m_view->checkUpdateButton(), Qt::LeftButton);
        QTRY_VERIFY(m_view->updateDialog()->isOpen());
    }
    // Performs the gesture and judges nothing, so that one caller can demand a closed dialog and
    // another an open one.
    void dismissBy(Gesture gesture)
    {
        UpdateDialog *dialog = m_view->updateDialog();
        switch (gesture) {
        case Gesture::No:
            QTest::mouseClick(dialog->noButton(), Qt::LeftButton);
            break;
        case Gesture::Escape:
            QTest::keyClick(dialog, Qt::Key_Escape);
            break;
        case Gesture::Outside:
            // The click goes to the dialog widget itself, near its top left corner. The point has
            // to stay clear of the dialog's panel, or the row would no longer test a click
            // outside.
            QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(4, 4));
            break;
        case Gesture::CloseButton:
            QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
            break;
        }
    }
    // The column name and type must match QFETCH(Gesture, gesture) in both tests that use these
    // rows.
    void addGestureRows()
    {
        QTest::addColumn<Gesture>("gesture");
        QTest::newRow("No") << Gesture::No;
        QTest::newRow("Escape") << Gesture::Escape;
        QTest::newRow("click outside") << Gesture::Outside;
        QTest::newRow("close button") << Gesture::CloseButton;
    }

private Q_SLOTS:
    // Qt Test calls this before every test function and again before each data row, so no row sees
    // storage, host flags or counters left by the one before.
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        // Launch at login writes below here, never into the real user's autostart folder.
        qputenv("XDG_CONFIG_HOME", m_root->filePath(QStringLiteral("xdg-config")).toUtf8());
        m_host = std::make_unique<TestHost>(m_root->path());
        loadStores();
        // Palette and style sheet belong to the whole application and would carry over from a dark
        // screenshots() row, so the light theme is set again each time.
        qApp->setPalette(themePalette(false));
        qApp->setStyleSheet(themeStyleSheet(false));
    }
    // Qt Test calls this after every row, also after a failed one, so it must cope with whatever
    // state the test stopped in.
    void cleanup()
    {
        // Deletes the page and the toasts with it, while the stores they were given still exist.
        // The two raw pointers would dangle from here on and are cleared.
        m_window.reset();
        m_view = nullptr;
        m_toasts = nullptr;
        // A pid of -1 means no server process. A test that started one may end while it runs, and
        // it has to be gone before its store and data folder are removed.
        if (m_server && m_server->pid() != -1) {
            // settle() yields the outcome of the stop request; the wait after it, of up to 20
            // seconds, is for the process itself to be gone.
            QVERIFY(!settle(m_server->stopServer()).error);
            QTRY_COMPARE_WITH_TIMEOUT(m_server->pid(), qint64(-1), 20000);
        }
        m_cron.reset();
        m_server.reset();
        m_i18n.reset();
        m_host.reset();
        m_root.reset();
    }

    void autostartFollowsTheSystem_data()
    {
        QTest::addColumn<bool>("initially");
        QTest::newRow("off at start") << false;
        QTest::newRow("on at start") << true;
    }
    // Switches there and back from either starting state, so both enabling and disabling are seen
    // as first and as second action. From off: a click gives on with the entry present, a second
    // gives off with the entry gone.
    void autostartFollowsTheSystem()
    {
        QFETCH(bool, initially);
        // Set through the host before the page exists, so the page can learn it only by asking the
        // system.
        if (initially)
            QCOMPARE(settle(m_host->setLaunchAtLogin(true)).error, std::nullopt);
        makeView();
        ToggleSwitch *toggle = m_view->autostartSwitch();
        QTRY_COMPARE(toggle->isChecked(), initially);

        QTest::mouseClick(toggle, Qt::LeftButton);
        QTRY_COMPARE(toggle->isChecked(), !initially);
        // Checked without a wait on purpose: the switch may move only once the entry has really
        // been written or removed.
        QCOMPARE(QFile::exists(autostartEntry()), !initially);
        QTest::mouseClick(toggle, Qt::LeftButton);
        QTRY_COMPARE(toggle->isChecked(), initially);
        QCOMPARE(QFile::exists(autostartEntry()), initially);
        QVERIFY(m_toasts->toasts().isEmpty());
    }

    // The second column is only the start of the message; what follows it is not fixed by the
    // test.
    void autostartFailureKeepsTheSwitch_data()
    {
        QTest::addColumn<bool>("initially");
        QTest::addColumn<QString>("errorStart");
        QTest::newRow("enable refused") << false << "failed to write";
        QTest::newRow("disable refused") << true << "failed to remove";
    }
    void autostartFailureKeepsTheSwitch()
    {
        QFETCH(bool, initially);
        QFETCH(QString, errorStart);
        // Something in the way of the entry: a file where its folder goes, or a folder where it goes.
        if (initially) {
            // A folder at the entry's own path makes the system look enabled, and the file put
            // inside keeps the folder from being removed as an empty one. Disabling therefore has
            // to fail.
            QVERIFY(QDir().mkpath(autostartEntry()));
            QVERIFY(QFile(autostartEntry() + QStringLiteral("/keep")).open(QIODevice::WriteOnly));
        } else {
            QVERIFY(QDir().mkpath(m_root->filePath(QStringLiteral("xdg-config"))));
            // Opening the temporary QFile creates an empty file and closes it at the end of the
            // statement. With a file named autostart, the folder of that name cannot be made, so
            // enabling has to fail.
            QVERIFY(QFile(m_root->filePath(QStringLiteral("xdg-config/autostart"))).open(QIODevice::WriteOnly));
        }
        makeView();
        ToggleSwitch *toggle = m_view->autostartSwitch();
        QTRY_COMPARE(toggle->isChecked(), initially);

        QTest::mouseClick(toggle, Qt::LeftButton);
        QTRY_COMPARE(toastsOf(Toast::Kind::Error).size(), 1);
        QVERIFY2(textsOf(Toast::Kind::Error).first().startsWith(errorStart),
                 qPrintable(textsOf(Toast::Kind::Error).first()));
        QCOMPARE(toastsOf(Toast::Kind::Error).first()->duration(), Toasts::ErrorMs);
        // The switch shows the state of the system and not the wish of the user, so after the
        // refusal it stands where it stood before the click.
        QCOMPARE(toggle->isChecked(), initially);
    }

    // None of the checks here wait: a click or key press must have reached the shared preferences
    // and the storage file by the time it returns.
    void silentStartAndProxyAreStored()
    {
        makeView();
        ToggleSwitch *silence = m_view->silenceSwitch();
        QVERIFY(!silence->isChecked());
        QCOMPARE(stored(QStringLiteral("silenceStart")), std::nullopt);

        QTest::mouseClick(silence, Qt::LeftButton);
        QVERIFY(silence->isChecked());
        // Read through the server store, which was built on the same Preferences object, to show
        // that the change is visible outside the page.
        QVERIFY(m_server->preferences().silenceStart());
        QCOMPARE(stored(QStringLiteral("silenceStart")), QStringLiteral("true"));
        QVERIFY(m_window->isVisible()); // only the next start is silent
        QTest::mouseClick(silence, Qt::LeftButton);
        QVERIFY(!m_server->preferences().silenceStart());
        QCOMPARE(stored(QStringLiteral("silenceStart")), QStringLiteral("false"));

        QLineEdit *proxy = m_view->proxyField();
        QCOMPARE(proxy->placeholderText(), QStringLiteral("http://127.0.0.1:7890"));
        proxy->setFocus();
        // A single key is checked alone to show that saving happens on each edit and does not wait
        // for Enter or for the field to lose focus.
        QTest::keyClick(proxy, Qt::Key_H);
        QCOMPARE(stored(QStringLiteral("httpProxy")), QStringLiteral("h"));
        // Completes the "h" already typed. The text is no valid address and is kept as it stands:
        // the page stores the proxy without judging it.
        QTest::keyClicks(proxy, QStringLiteral("ttp://not a url"));
        QCOMPARE(m_server->preferences().httpProxy(), QStringLiteral("http://not a url"));
        QCOMPARE(stored(QStringLiteral("httpProxy")), QStringLiteral("http://not a url"));
        proxy->selectAll();
        QTest::keyClick(proxy, Qt::Key_Backspace);
        QCOMPARE(m_server->preferences().httpProxy(), QString());
        QCOMPARE(stored(QStringLiteral("httpProxy")), QString(""));
    }

    void storedValuesAreShown()
    {
        m_host->storageSet(QStringLiteral("silenceStart"), QStringLiteral("true"));
        m_host->storageSet(QStringLiteral("httpProxy"), QStringLiteral("http://10.0.0.1:3128"));
        // The stores made in init() were built before these values were written, so they are
        // rebuilt to read them as a new start would.
        loadStores();
        makeView();
        QVERIFY(m_view->silenceSwitch()->isChecked());
        QCOMPARE(m_view->proxyField()->text(), QStringLiteral("http://10.0.0.1:3128"));
        // No schedule is stored here. The field then shows the default pattern, midnight each day,
        // but showing it does not arm it.
        QCOMPARE(m_view->cronField()->text(), QStringLiteral("0 0 0 * * *"));
        QVERIFY(!m_view->cronRestart()->enabled());
    }

    // Follows one schedule through arming, editing, arming again and disarming. The rule checked
    // throughout is that the cron-restart key is in storage exactly while the schedule is armed,
    // so a later start cannot arm what the user has switched off.
    void enableThenEditDisarms()
    {
        makeView();
        CronRestart *cron = m_view->cronRestart();
        BusyButton *button = m_view->cronButton();
        QCOMPARE(m_view->cronField()->text(), QStringLiteral("0 0 0 * * *"));
        QCOMPARE(button->text(), QStringLiteral("Enable"));
        QCOMPARE(button->variant(), QStringLiteral("primary"));

        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(cron->enabled());
        QCOMPARE(stored(QStringLiteral("cron-restart")), QStringLiteral("0 0 0 * * *"));
        QCOMPARE(button->text(), QStringLiteral("Disable"));
        QCOMPARE(button->variant(), QStringLiteral("danger"));
        const std::optional<QDateTime> next = cron->schedule().nextFire();
        QVERIFY(next);
        QCOMPARE(next->time(), QTime(0, 0));
        // The next midnight is at most 24 hours off, or 25 on a day when the clocks go back: 25 *
        // 3600 = 90000 seconds.
        QVERIFY(QDateTime::currentDateTime().secsTo(*next) <= 25 * 3600);

        // One typed character disarms at once; the edit is not armed by itself.
        QTest::keyClick(m_view->cronField(), Qt::Key_End);
        // Removes the last star of "0 0 0 * * *"; the 6 typed further down takes its place, giving
        // "0 0 0 * * 6".
        QTest::keyClick(m_view->cronField(), Qt::Key_Backspace);
        QVERIFY(!cron->enabled());
        QCOMPARE(stored(QStringLiteral("cron-restart")), std::nullopt);
        QCOMPARE(button->text(), QStringLiteral("Enable"));
        QTest::keyClick(m_view->cronField(), Qt::Key_6);
        QVERIFY(!cron->enabled());

        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(cron->enabled());
        QCOMPARE(stored(QStringLiteral("cron-restart")), QStringLiteral("0 0 0 * * 6"));
        // Disabling clears the stored pattern but leaves the text in the field, so the user can
        // enable the same pattern again.
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(!cron->enabled());
        QCOMPARE(stored(QStringLiteral("cron-restart")), std::nullopt);
        QCOMPARE(m_view->cronField()->text(), QStringLiteral("0 0 0 * * 6"));
    }

    // The rows fail at different stages: wrong shape, wrong number of fields, a value out of
    // range, and a pattern whose fields are fine but which has no date.
    void unparsablePatternChangesNothing_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::newRow("word") << "nightly";
        QTest::newRow("too few fields") << "0 0 *";
        QTest::newRow("seven fields") << "0 0 0 * * * *";
        // With five fields the first is the minute and the second the hour, so the 61 in this row
        // lands in the hour field.
        QTest::newRow("minute out of range") << "0 61 * * *";
        // Both 31 and 2 are in range taken alone. Only looking for an actual next date shows that
        // 31 February never comes.
        QTest::newRow("date that never comes") << "0 0 0 31 2 *";
        QTest::newRow("empty") << "";
    }
    void unparsablePatternChangesNothing()
    {
        QFETCH(QString, pattern);
        makeView();
        setCronText(pattern);
        // Clicked regardless of whether the page offers the button: neither the armed state nor
        // storage may change, and the typed text must stay for the user to correct.
        QTest::mouseClick(m_view->cronButton(), Qt::LeftButton);
        QVERIFY(!m_view->cronRestart()->enabled());
        QCOMPARE(stored(QStringLiteral("cron-restart")), std::nullopt);
        QCOMPARE(m_view->cronButton()->text(), QStringLiteral("Enable"));
        QCOMPARE(m_view->cronField()->text(), pattern);
        QVERIFY(m_toasts->toasts().isEmpty());
    }

    // Each keystroke is checked: a bad pattern says why and offers no Enable, a good one says when.
    void patternCheckedAsTyped_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("shown"); // the start of the line under the field
        QTest::addColumn<bool>("enable");
        QTest::newRow("en words") << "en"
                                  << "banana split"
                                  << "A pattern has 5 or 6 fields" << false;
        QTest::newRow("en minute") << "en"
                                   << "61 0 * * *"
                                   << "Minute 61 is outside 0–59" << false;
        QTest::newRow("en good") << "en"
                                 << "0 0 4 * * *"
                                 << "Next restart: " << true;
        QTest::newRow("zh words") << "zh-CN"
                                  << "banana split"
                                  << "规则应有 5 或 6 个字段" << false;
        QTest::newRow("zh minute") << "zh-CN"
                                   << "61 0 * * *"
                                   << "分钟 61 超出 0–59 的范围" << false;
        QTest::newRow("zh good") << "zh-CN"
                                 << "0 0 4 * * *"
                                 << "下次重启：" << true;
    }
    // The language is changed after the page is built, so the line under the field has to follow a
    // switch made while the page is open.
    void patternCheckedAsTyped()
    {
        QFETCH(QString, language);
        QFETCH(QString, pattern);
        QFETCH(QString, shown);
        QFETCH(bool, enable);
        makeView();
        m_i18n->setLanguage(language);
        setCronText(pattern);
        // This is a copy of the text, taken before Enable is clicked, so that the comparison below
        // uses what the user saw while typing.
        const QString line = m_view->cronCheckLabel()->text();
        QVERIFY2(line.startsWith(shown), qPrintable(line));
        QCOMPARE(m_view->cronButton()->isEnabled(), enable);
        if (enable) {
            // The time shown is the one the schedule takes once enabled.
            QTest::mouseClick(m_view->cronButton(), Qt::LeftButton);
            const std::optional<QDateTime> next = m_view->cronRestart()->schedule().nextFire();
            QVERIFY(next);
            // Cuts the fixed part off and compares the rest. For "Next restart: " that is 14
            // characters, which leaves just the date and time; the Chinese prefix has 5 and no
            // space after its colon.
            QCOMPARE(line.mid(shown.size()), next->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
            // In a six-field pattern the seconds come first, so "0 0 4 * * *" reads as second 0,
            // minute 0, hour 4.
            QCOMPARE(next->time(), QTime(4, 0));
        }
        // Going back to the default pattern brings the button back.
        setCronText(QStringLiteral("0 0 0 * * *"));
        QVERIFY(m_view->cronButton()->isEnabled());
        // Translating with an empty time yields just the fixed text, which serves as the expected
        // start. This works as long as the time stands at the end of the sentence in every
        // language tested.
        QVERIFY(m_view->cronCheckLabel()->text().startsWith(
            m_i18n->translate(QStringLiteral("cron_next_restart"), {{QStringLiteral("time"), QString()}})));
    }

    void storedPatternRearmsAtStart_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("armed");
        QTest::newRow("six fields") << "30 15 4 * * mon-fri" << true;
        QTest::newRow("five fields") << "*/10 * * * *" << true;
        QTest::newRow("unparsable") << "every day" << false;
    }
    // Storage is filled, the stores are rebuilt, and restore() runs only after the page exists, so
    // the button has to follow an arming that did not come from the page itself.
    void storedPatternRearmsAtStart()
    {
        QFETCH(QString, pattern);
        QFETCH(bool, armed);
        m_host->storageSet(Preferences::restartScheduleKey, pattern);
        loadStores();
        makeView();
        m_view->cronRestart()->restore(); // the session's start step
        QCOMPARE(m_view->cronField()->text(), pattern);
        QCOMPARE(m_view->cronRestart()->enabled(), armed);
        QCOMPARE(m_view->cronButton()->text(), armed ? QStringLiteral("Disable") : QStringLiteral("Enable"));
        // A pattern that cannot be parsed stays in storage and in the field and raises no toast;
        // it is simply not armed. Deleting it would take away the text the user may want to mend.
        QCOMPARE(stored(Preferences::restartScheduleKey), pattern);
        QVERIFY(m_toasts->toasts().isEmpty());
    }

    // A firing restarts the server through the supervisor; a stopped server gets started.
    void scheduleRunsTheServerRestart()
    {
        // Listening without a port number makes the system choose a free one. The probe is closed
        // again so that the server can take that port, which it learns from the configuration file
        // written below.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        QVERIFY(QDir().mkpath(m_host->dataDir()));
        QFile config(m_host->dataDir() + QStringLiteral("/config.json"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QByteArray::fromStdString(nlohmann::ordered_json{{"scheme", {{"http_port", port}}}}.dump()));
        // Closed by hand because the object lives until the end of the test, and buffered data
        // must be on disk before the first firing starts the server.
        config.close();

        makeView();
        QCOMPARE(m_server->pid(), qint64(-1));
        // Six stars match every second, so the first firing is due almost at once and the log line
        // can be expected within 5 seconds.
        setCronText(QStringLiteral("* * * * * *"));
        QTest::mouseClick(m_view->cronButton(), Qt::LeftButton);
        QVERIFY(m_view->cronRestart()->enabled());
        QTRY_VERIFY_WITH_TIMEOUT(m_server->logs().contains(QStringLiteral("[SD] Restarting Skein...")), 5000);
        QTest::mouseClick(m_view->cronButton(), Qt::LeftButton); // one firing is enough
        // The schedule is off by now, but the start it caused goes on. Waiting for the process and
        // then for the end of the starting phase leaves cleanup() a settled server to stop.
        QTRY_VERIFY_WITH_TIMEOUT(m_server->pid() != -1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_server->starting(), 20000);
    }

    void languageMenuSwitchesEveryText()
    {
        makeView();
        const QList<QAction *> actions = m_view->languageMenu()->actions();
        QStringList names, codes;
        for (QAction *action : actions) {
            names << action->text();
            codes << action->data().toString();
        }
        // The order is part of the check, as the actions are picked by position below: 0 is
        // English, 1 is Chinese.
        QCOMPARE(names, (QStringList{QStringLiteral("English"), QStringLiteral("简体中文")}));
        QCOMPARE(codes, (QStringList{QStringLiteral("en"), QStringLiteral("zh-CN")}));

        // trigger() acts like choosing the entry without opening the menu, whose popup would take
        // over the input.
        actions.at(1)->trigger();
        QCOMPARE(m_i18n->language(), QStringLiteral("zh-CN"));
        QCOMPARE(stored(Preferences::languageKey), QStringLiteral("zh-CN"));
        const QString zhAutostart = m_i18n->translate(QStringLiteral("autostart"));
        // Guards the comparisons that follow: if translate() still gave the English text, they
        // would pass on a page that had not changed at all.
        QVERIFY(zhAutostart != QStringLiteral("Start with system"));
        QCOMPARE(m_view->autostartSwitch()->text(), zhAutostart);
        QCOMPARE(m_view->cronButton()->text(), m_i18n->translate(QStringLiteral("enable")));
        QCOMPARE(m_view->checkUpdateButton()->text(), m_i18n->translate(QStringLiteral("check_update")));

        actions.at(0)->trigger();
        QCOMPARE(m_view->autostartSwitch()->text(), QStringLiteral("Start with system"));
        QCOMPARE(m_view->languageButton()->text(), QStringLiteral("Language"));
    }

    // An empty failure stands for a check that succeeds and finds nothing newer. The toast kind
    // travels as an int, which needs no metatype of its own.
    void checkWithoutUpdate_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<int>("duration");
        QTest::newRow("up to date") << QString() << int(Toast::Kind::Success) << "Already the latest version" << 5000;
        QTest::newRow("check failed") << "both update sources failed" << int(Toast::Kind::Error)
                                      << "both update sources failed" << 4000;
    }
    void checkWithoutUpdate()
    {
        QFETCH(QString, failure);
        QFETCH(int, kind);
        QFETCH(QString, toast);
        QFETCH(int, duration);
        if (!failure.isEmpty())
            m_host->checkError = failure;
        // Holds the answer back, because otherwise the busy state might be over before it could be
        // checked. The flag has to be set before the click.
        m_host->holdUpdater = true;
        makeView();
        BusyButton *check = m_view->checkUpdateButton();
        QTest::mouseClick(check, Qt::LeftButton);
        QVERIFY(check->isBusy());
        QTest::mouseClick(check, Qt::LeftButton); // ignored while busy
        // Two clicks but one request: the busy button swallowed the second.
        QCOMPARE(m_host->checks, 1);
        m_host->release();
        QTRY_VERIFY(!check->isBusy());
        QCOMPARE(m_toasts->toasts().size(), 1);
        QCOMPARE(int(m_toasts->toasts().first()->kind()), kind);
        QCOMPARE(m_toasts->toasts().first()->text(), toast);
        QCOMPARE(m_toasts->toasts().first()->duration(), duration);
        QVERIFY(!m_view->updateDialog()->isOpen());
    }

    // A build whose update sources are all placeholders says so instead of looking them up.
    void checkWithoutUpdateSource_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("zh-CN") << "zh-CN";
    }
    // The outcome is checked right after the click, without waiting, since no lookup is started
    // that could take time. The message is a Success toast because nothing has failed.
    void checkWithoutUpdateSource()
    {
        QFETCH(QString, language);
        m_host->updateSource = false;
        makeView();
        m_i18n->setLanguage(language);
        QTest::mouseClick(m_view->checkUpdateButton(), Qt::LeftButton);
        QCOMPARE(m_host->checks, 0);
        QVERIFY(!m_view->checkUpdateButton()->isBusy());
        QCOMPARE(textsOf(Toast::Kind::Success), QStringList{m_i18n->translate(QStringLiteral("no_update_source"))});
        QVERIFY(textsOf(Toast::Kind::Error).isEmpty());
        QVERIFY(!m_view->updateDialog()->isOpen());
    }

    // The program's version is shown, and the server's once its `version` answered.
    void versionsAreShown()
    {
        makeView();
        const QString app = m_host->appVersion();
        QVERIFY(!app.isEmpty());
        // Before the server has answered, the label holds the program's version alone, with no
        // empty place for the other.
        QCOMPARE(m_view->versionsLabel()->text(), QStringLiteral("Skein Desktop ") + app);
        const Settled<VersionCheck> checked = QCoro::waitFor(settleTask(m_server->checkVersion()));
        // Comes before the check of the value so that a failed run prints the reason.
        QVERIFY2(checked.failure().isEmpty(), qPrintable(checked.failure()));
        QVERIFY(checked.value && checked.value->ok());
        // The stand-in server answers "Version: v<its version>-dev".
        QCOMPARE(m_view->versionsLabel()->text(), QStringLiteral("Skein Desktop %1 · server v%2-dev").arg(app, app));
        // The label has to be put together again in the new language from the versions already
        // known; the server is not asked a second time here.
        m_i18n->setLanguage(QStringLiteral("zh-CN"));
        QCOMPARE(m_view->versionsLabel()->text(), QStringLiteral("Skein Desktop %1 · 服务端 v%2-dev").arg(app, app));
    }

    // A package manager's install never looks for an update; the button says where updates come from.
    void packageManagedInstallNeverChecks_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("toast");
        QTest::newRow("en") << "en"
                            << "Updates come from your system's package manager";
        QTest::newRow("zh-CN") << "zh-CN"
                               << "更新由系统的软件包管理器提供";
    }
    void packageManagedInstallNeverChecks()
    {
        QFETCH(QString, language);
        QFETCH(QString, toast);
        m_host->packageManaged = true;
        // Set before the page is built, so the text is right from the start and not only after a
        // change of language.
        m_i18n->setLanguage(language);
        makeView();
        QTest::mouseClick(m_view->checkUpdateButton(), Qt::LeftButton);
        QCOMPARE(m_host->checks, 0);
        QVERIFY(!m_view->checkUpdateButton()->isBusy());
        QCOMPARE(m_toasts->toasts().size(), 1);
        QCOMPARE(m_toasts->toasts().first()->kind(), Toast::Kind::Success);
        QCOMPARE(m_toasts->toasts().first()->text(), toast);
        QVERIFY(!m_view->updateDialog()->isOpen());
    }

    void dialogClosesWhenIdle_data() { addGestureRows(); }
    // With no install running, each gesture closes the dialog at once and leaves nothing behind:
    // no install request and no toast.
    void dialogClosesWhenIdle()
    {
        QFETCH(Gesture, gesture);
        makeView();
        openDialogFor(QStringLiteral("9.9.9"));
        UpdateDialog *dialog = m_view->updateDialog();
        QCOMPARE(dialog->title(), QStringLiteral("Found a new version 9.9.9"));
        QVERIFY(!dialog->downloadingLine()->isVisible());
        QVERIFY(!m_view->checkUpdateButton()->isBusy());
        dismissBy(gesture);
        QVERIFY(!dialog->isOpen());
        QVERIFY(m_host->installs.isEmpty());
        QVERIFY(m_toasts->toasts().isEmpty());
    }

    void installLocksTheDialog_data() { addGestureRows(); }
    // While an install runs the dialog must neither close nor send a second request, whatever the
    // user tries. Holding the updater keeps it in that state for as long as the checks take.
    void installLocksTheDialog()
    {
        QFETCH(Gesture, gesture);
        makeView();
        openDialogFor(QStringLiteral("2.0.0"));
        UpdateDialog *dialog = m_view->updateDialog();
        // Set only now, since the check that opened the dialog goes through the same updater and
        // would have been held as well.
        m_host->holdUpdater = true;
        QTest::mouseClick(dialog->yesButton(), Qt::LeftButton);
        QVERIFY(dialog->installing());
        QVERIFY(dialog->yesButton()->isBusy());
        QVERIFY(!dialog->noButton()->isEnabled());
        QVERIFY(dialog->downloadingLine()->isVisible());
        QCOMPARE(dialog->downloadingLine()->text(),
                 QStringLiteral("Downloading and installing update, please wait..."));
        dismissBy(gesture);
        QVERIFY(dialog->isOpen());
        // A second Yes must be ignored: the number of installs stays at 1.
        QTest::mouseClick(dialog->yesButton(), Qt::LeftButton);
        QCOMPARE(m_host->installs.size(), 1);
        QCOMPARE(m_host->installs.first().version, QStringLiteral("2.0.0"));
        m_host->release();
        // Lets the held install finish and be reported before cleanup() takes the page away.
        QTRY_VERIFY(!toastsOf(Toast::Kind::Success).isEmpty());
    }

    void installThenRelaunchAfterTwoSeconds()
    {
        makeView();
        openDialogFor(QStringLiteral("2.0.0"));
        UpdateDialog *dialog = m_view->updateDialog();
        // The spy has to be connected before the click, or a signal sent early would be missed.
        QSignalSpy installed(dialog, &UpdateDialog::installed);
        QTest::mouseClick(dialog->yesButton(), Qt::LeftButton);
        QTRY_COMPARE(installed.size(), 1);
        QElapsedTimer clock;
        // Started after the signal was noticed, so a little later than the page's own countdown of
        // two seconds. The lower bound of 1900 ms below allows for that difference.
        clock.start();
        QCOMPARE(textsOf(Toast::Kind::Success),
                 QStringList{"Update installed successfully, app will restart in 2 seconds"});
        Toast *notice = toastsOf(Toast::Kind::Success).first();
        QCOMPARE(notice->duration(), 3000);
        QCOMPARE(m_host->starts, 0);

        QTRY_COMPARE_WITH_TIMEOUT(m_host->starts, 1, 8000);
        QVERIFY2(clock.elapsed() >= 1900, qPrintable(QString::number(clock.elapsed())));
        // One entry with value 0: the host was asked to quit exactly once, with exit code 0.
        QCOMPARE(m_host->quits, QList<int>{0});
        QVERIFY(m_toasts->toasts().contains(notice)); // the notice is still up when the relaunch comes
        QVERIFY(dialog->isOpen());
        // The dialog stays locked through the countdown, so no second install can begin between
        // success and restart.
        QVERIFY(dialog->installing());
        QVERIFY(textsOf(Toast::Kind::Error).isEmpty());
    }

    // The real updater on loopback: a release signed with a key minisign made just now.
    void updateEndToEnd()
    {
        // Keeps the material of the release apart from the installed copy, which lies under
        // installed/ in the same temporary folder.
        const auto work = [this](const QString &name) { return m_root->filePath(QStringLiteral("release/") + name); };
        QVERIFY(QDir().mkpath(work(QStringLiteral("stage"))));
        // Needs minisign on the path. -G makes a key pair and -W leaves the secret key without a
        // password, which matters because runTool() gives the tools no input to read one from.
        QVERIFY(
            runTool(QStringLiteral("minisign"), {"-G", "-W", "-p", work("release.pub"), "-s", work("release.sec")}));
        QVERIFY(writeAll(work("stage/skein-desktop"), "new program"));
        QVERIFY(writeAll(work("stage/skein"), "new server"));
        QVERIFY(writeAll(work("stage/skein-desktop.version"), "0.2.0\n"));
        // Run inside the stage folder on ".", so the files sit at the root of the archive and not
        // below a stage/ folder.
        QVERIFY(runTool(QStringLiteral("tar"), {"-czf", work("release.tar.gz"), "."}, work("stage")));
        // Must follow tar, as it signs the finished archive's bytes. The signature is written next
        // to the archive as release.tar.gz.minisig, which goes into the manifest below.
        QVERIFY(runTool(QStringLiteral("minisign"), {"-S", "-s", work("release.sec"), "-m", work("release.tar.gz")}));
        const QString installDir = m_root->filePath(QStringLiteral("installed/skein-desktop"));
        QVERIFY(writeAll(installDir + "/skein-desktop", "old program"));
        QVERIFY(writeAll(installDir + "/skein", "old server"));
        // Not part of the release. It stands for a user's file in the install folder and has to
        // survive the update.
        QVERIFY(writeAll(installDir + "/notes.txt", "the user's document"));

        TestHttpServer server;
        server.serve("/pkg/release.tar.gz", readAll(work("release.tar.gz")));
        nlohmann::ordered_json manifest = {{"version", "0.2.0"}, {"platforms", nlohmann::ordered_json::object()}};
        // The entry is stored under updateTarget(), the platform this build asks for. The
        // signature field carries the whole signature file in base64, not just a line of it.
        manifest["platforms"][updateTarget().toStdString()] = {
            {"url", server.url("/pkg/release.tar.gz").toStdString()},
            {"signature", readAll(work("release.tar.gz.minisig")).toBase64().toStdString()}};
        server.serve("/latest.json", QByteArray::fromStdString(manifest.dump()));
        // The first source is dead, so the check passes only if the updater moves on to the
        // second. The public key file is handed over in base64, and the install folder is the
        // temporary one, so the program under test is not replaced.
        m_host->updater = std::make_unique<Updater>(QStringList{TestHttpServer::deadUrl(), server.url("/latest.json")},
                                                    readAll(work("release.pub")).toBase64(), installDir);

        makeView();
        QTest::mouseClick(m_view->checkUpdateButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(m_view->updateDialog()->isOpen(), 20000);
        QCOMPARE(m_view->updateDialog()->title(), QStringLiteral("Found a new version 0.2.0"));
        QTest::mouseClick(m_view->updateDialog()->yesButton(), Qt::LeftButton);
        // The relaunch comes after the install, so once it is counted the new files must already
        // be in place and can be compared without waiting.
        QTRY_COMPARE_WITH_TIMEOUT(m_host->starts, 1, 20000);
        QVERIFY2(textsOf(Toast::Kind::Error).isEmpty(), qPrintable(textsOf(Toast::Kind::Error).join(", ")));
        QCOMPARE(m_host->quits, QList<int>{0});
        QCOMPARE(readAll(installDir + "/skein-desktop"), QByteArray("new program"));
        QCOMPARE(readAll(installDir + "/skein"), QByteArray("new server"));
        QCOMPARE(readAll(installDir + "/notes.txt"), QByteArray("the user's document"));
    }

    // A failed install must give the dialog back in full: Yes free again, No enabled, progress
    // line hidden. The second half shows that the unlocked dialog really works by installing once
    // more.
    void failedInstallUnlocks()
    {
        makeView();
        openDialogFor(QStringLiteral("2.0.0"));
        UpdateDialog *dialog = m_view->updateDialog();
        m_host->installError = QStringLiteral("signature verification failed");
        QTest::mouseClick(dialog->yesButton(), Qt::LeftButton);
        QTRY_COMPARE(textsOf(Toast::Kind::Error), QStringList{"signature verification failed"});
        QVERIFY(dialog->isOpen());
        QVERIFY(!dialog->installing());
        QVERIFY(!dialog->yesButton()->isBusy());
        QVERIFY(dialog->noButton()->isEnabled());
        QVERIFY(!dialog->downloadingLine()->isVisible());

        // Answered again: Yes sends a new request.
        m_host->installError.reset();
        QSignalSpy installed(dialog, &UpdateDialog::installed);
        QTest::mouseClick(dialog->yesButton(), Qt::LeftButton);
        QTRY_COMPARE(installed.size(), 1);
        // The failed attempt is counted too, hence 2 and not 1.
        QCOMPARE(m_host->installs.size(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(m_host->starts, 1, 8000);
    }

    // Covers the case where the update is installed but the new program will not start. The error
    // can appear only after the two-second countdown, hence the timeout of 8 seconds.
    void failedRelaunchShowsFixedText()
    {
        m_i18n->setLanguage(QStringLiteral("zh-CN"));
        m_host->startSucceeds = false;
        makeView();
        openDialogFor(QStringLiteral("2.0.0"));
        QTest::mouseClick(m_view->updateDialog()->yesButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(toastsOf(Toast::Kind::Error).size(), 1, 8000);
        const QString text = textsOf(Toast::Kind::Error).first();
        QVERIFY2(text.startsWith(QStringLiteral("重启失败: 无法重新启动 ")), qPrintable(text));
        // The running program may quit only when its successor has started; otherwise the user
        // would be left with none.
        QVERIFY(m_host->quits.isEmpty());
        // The install itself succeeded, so the dialog is not unlocked for another try as it is
        // after a failed install.
        QVERIFY(m_view->updateDialog()->installing());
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
    // Takes pictures of the page in four states for each theme and language. Apart from checking
    // that each image was made and saved, it does not judge how the page looks.
    void screenshots()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        qApp->setPalette(themePalette(dark));
        qApp->setStyleSheet(themeStyleSheet(dark));
        m_host->storageSet(Preferences::restartScheduleKey, QStringLiteral("0 30 3 * * *"));
        loadStores();
        // Has to follow loadStores(), which sets the language back to English.
        m_i18n->setLanguage(language);
        makeView();
        QTest::mouseClick(m_view->silenceSwitch(), Qt::LeftButton);
        // Outside the temporary folder, so the images remain after the run. Names repeat from run
        // to run, and new images replace the old.
        const QString dir = QStringLiteral(SKEIN_TEST_BIN_DIR) + QStringLiteral("/screenshots");
        QVERIFY(QDir().mkpath(dir));
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        auto shoot = [&](const QString &what) {
            // Lets pending layout, style and paint events run first; otherwise the picture could
            // show the state before the last change.
            QApplication::processEvents();
            const QImage shot = m_window->grab().toImage();
            QVERIFY(!shot.isNull());
            QVERIFY(shot.save(QStringLiteral("%1/settings-%2-%3-%4.png").arg(dir, what, scheme, language)));
        };
        shoot(QStringLiteral("tab"));
        openDialogFor(QStringLiteral("1.2.0"));
        shoot(QStringLiteral("update"));
        m_host->holdUpdater = true;
        QTest::mouseClick(m_view->updateDialog()->yesButton(), Qt::LeftButton);
        shoot(QStringLiteral("installing"));
        // Ends the held install with an error instead of success, because success would start the
        // relaunch countdown. The failure also unlocks the dialog, without which dismiss() might
        // not close it. The error must be set before release().
        m_host->installError = QStringLiteral("stopped");
        m_host->release();
        QTRY_VERIFY(!m_view->updateDialog()->installing());
        m_view->updateDialog()->dismiss();
        // Removes the error toast just raised, so that it does not appear in the last picture.
        qDeleteAll(m_toasts->toasts());
        setCronText(QStringLiteral("banana split"));
        shoot(QStringLiteral("cron-bad"));
    }
};

// Supplies main() with a QApplication, which the widgets need, and runs the private slots as
// tests. Since the Q_OBJECT class lives in a source file, the generated .moc must be included
// after it.
QTEST_MAIN(TestSettingsView)
#include "tst_settingsview.moc"
