// The window as a user meets it on a real desktop: xfwm4 manages it, sni.py is the panel's side of
// the tray on the test's own session bus. Window states are read as the window manager wrote them
// (xprop WM_STATE), clicks on the icon come as a panel sends them (Activate).

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
// Milliseconds; the longest a polled condition may take, not a fixed delay.
constexpr int kWait = 20000;
// One script in several roles: "watch" keeps running as the panel, "items" and "layout" print what
// is registered, "activate" and "click" act on an item.
const QString kSni = QStringLiteral(SKEIN_SOURCE_DIR "/tests/e2e/sni.py");

// The output comes trimmed, so it can be compared whole, as with a process id. An empty \a env
// leaves the process the test's own environment.
QByteArray output(const QString &program, const QStringList &args, const QProcessEnvironment &env = {})
{
    QProcess p;
    if (!env.isEmpty())
        p.setProcessEnvironment(env);
    p.start(program, args);
    p.waitForFinished(20000);
    return p.exitCode() == 0 ? p.readAllStandardOutput().trimmed() : QByteArray();
}

// A long-running helper (window manager, panel), ended when the test is.
struct Helper {
    QProcess process;
    ~Helper()
    {
        // Killed outright, then waited for, so that the next test doesn't meet the old window
        // manager or panel.
        process.kill();
        process.waitForFinished(5000);
    }
};
} // namespace

// Each test starts the parts it needs in the order it is about: window manager and panel before
// the program, or the panel after it. They share m_env, which is copied into a process at its
// start, so changes to it must come first. The state is polled through xprop, xdotool and sni.py,
// since the program runs as a process of its own.
class TestWindowE2E : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;
    QProcessEnvironment m_env = QProcessEnvironment::systemEnvironment();
    // Held by pointer: a reference from helper() outlives later additions, until cleanup() clears
    // the list.
    std::vector<std::unique_ptr<Helper>> m_helpers;
    // Null until launch(); item() and shownAndActive() compare with its process id and need it
    // set.
    QProcess *m_app = nullptr;
    // The outcome of the last startWatcher(), which returns the process instead; to be checked
    // after each call.
    bool m_watcherReady = false;
    const QString m_program = QStringLiteral(SKEIN_BIN_DIR "/skein-desktop");

    QProcess &helper(const QString &program, const QStringList &args)
    {
        m_helpers.push_back(std::make_unique<Helper>());
        QProcess &p = m_helpers.back()->process;
        p.setProcessEnvironment(m_env);
        p.start(program, args);
        return p;
    }
    bool startWindowManager()
    {
        QProcess &wm = helper(QStringLiteral("xfwm4"), {QStringLiteral("--compositor=off")});
        // A started process doesn't manage windows yet. The property on the root window is the
        // sign: xprop prints "window id" once a window manager has set it.
        return wm.waitForStarted(5000) &&
               QTest::qWaitFor(
                   [this] {
                       return output("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}, m_env).contains("window id");
                   },
                   kWait);
    }
    // sni.py as the panel's watcher; ready once it printed so.
    QProcess &startWatcher()
    {
        QProcess &watcher = helper(kSni, {QStringLiteral("watch")});
        // Lines before "ready" are read and dropped, so other output ahead of it does no harm.
        m_watcherReady =
            QTest::qWaitFor([&] { return watcher.canReadLine() && watcher.readLine().startsWith("ready"); }, kWait);
        return watcher;
    }
    // For a second call of the program beside the running one. -1 means it did not start or did
    // not end in time, so a comparison with 0 fails in those cases too.
    int run(const QStringList &args)
    {
        QProcess p;
        p.setProcessEnvironment(m_env);
        p.start(m_program, args);
        return p.waitForFinished(kWait) ? p.exitCode() : -1;
    }
    // Returns at once; callers poll for the window or the tray item.
    void launch()
    {
        m_app = new QProcess(this);
        m_app->setProcessEnvironment(m_env);
        m_app->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_app->start(m_program, {});
    }
    QString window() const
    {
        // The anchors keep out windows that merely contain the name. Of several matches, one a
        // line, the first is taken; without a match the id is empty. Hidden windows are found too,
        // so callers that need it shown ask wmState() as well.
        return QString::fromLatin1(
            output("xdotool", {"search", "--name", "^Skein Desktop$"}, m_env).split('\n').value(0));
    }
    QString wmState(const QString &id) const
    {
        // From "window state: Iconic" this takes "Iconic". A window manager removes the property
        // from a withdrawn window, so its absence reads as "Withdrawn"; a failed xprop reads the
        // same, and the id has to be a valid one.
        const QByteArray text = output("xprop", {"-id", id, "WM_STATE"}, m_env);
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("window state: (\\w+)")).match(QString::fromLatin1(text));
        return m.hasMatch() ? m.captured(1) : QStringLiteral("Withdrawn");
    }
    // Normal, and the active window is the program's (the window, or a box of its own over it).
    bool shownAndActive(const QString &id) const
    {
        // xdotool passes the window found by the first command on to the second, so one call gives
        // the active window's process id.
        return wmState(id) == QLatin1String("Normal") &&
               output("xdotool", {"getactivewindow", "getwindowpid"}, m_env) == QByteArray::number(m_app->processId());
    }
    // True when the script ended with 0; what the window made of it is for the caller to poll.
    bool panel(const QStringList &args) const
    {
        QProcess p;
        p.setProcessEnvironment(m_env);
        p.start(kSni, args);
        return p.waitForFinished(20000) && p.exitCode() == 0;
    }
    // The program's item as the watcher lists it.
    QString item() const
    {
        // The pattern needs "item" directly before "pid", as sni.py prints them. The \\b keeps
        // process 123 from matching 1234.
        const QByteArray json = output(kSni, {QStringLiteral("items")}, m_env);
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("\"item\": \"([^\"]+)\", \"pid\": %1\\b").arg(m_app->processId()))
                .match(QString::fromUtf8(json));
        return m.hasMatch() ? m.captured(1) : QString();
    }
    int menuId(const QString &itemName, const QString &label) const
    {
        // [^{}]* keeps the id and the label within one object; otherwise one entry's id could pair
        // with a later entry's label. The label goes into the pattern as it is, so characters
        // special to expressions would need escaping. -1 means no such entry.
        const QString json = QString::fromUtf8(output(kSni, {QStringLiteral("layout"), itemName}, m_env));
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("\"id\": (\\d+), [^{}]*\"label\": \"%1\"").arg(label)).match(json);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    }
    void screenshot(const QString &name) const
    {
        const QString file = QDir(QStringLiteral(SKEIN_BIN_DIR "/.."))
                                 .absoluteFilePath(QStringLiteral("tests/window_e2e-") + name + QStringLiteral(".png"));
        // import runs with the test's own environment, so the display is named from m_env: the
        // small screen test uses another one.
        QProcess::execute(QStringLiteral("import"), {"-display", m_env.value("DISPLAY"), "-window", "root", file});
        qInfo().noquote() << "screenshot:" << file;
    }

private Q_SLOTS:
    void init()
    {
        m_tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tmp->isValid());
        QDir(m_tmp->path()).mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(m_tmp->filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Taken afresh for each test, which also undoes the DISPLAY that the small screen test
        // sets.
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert("HOME", m_tmp->filePath("home"));
        m_env.insert("XDG_CONFIG_HOME", m_tmp->filePath("home/.config"));
        m_env.insert("XDG_DATA_HOME", m_tmp->filePath("home/.local/share"));
        m_env.insert("XDG_RUNTIME_DIR", m_tmp->filePath("runtime"));
    }
    // The program goes first, while its window manager and display still run; --quit is asked
    // before anything is forced.
    void cleanup()
    {
        if (m_app) {
            if (m_app->state() != QProcess::NotRunning) {
                run({QStringLiteral("--quit")});
                if (!m_app->waitForFinished(kWait))
                    m_app->kill();
                m_app->waitForFinished(5000);
            }
            delete m_app;
            m_app = nullptr;
        }
        m_helpers.clear();
    }

    // Minimised, the window comes back Normal and active from each way to show it.
    void everyWayToShowRestores_data()
    {
        // The value decides the branch in the test: "--..." is passed as an argument, "launch"
        // runs the program without any, "activate" is a click on the icon. Any other value is
        // looked up as a label in the tray's menu.
        QTest::addColumn<QString>("way");
        QTest::newRow("--show") << QStringLiteral("--show");
        QTest::newRow("second launch") << QStringLiteral("launch");
        QTest::newRow("tray Show") << QStringLiteral("Show");
        QTest::newRow("click on the icon") << QStringLiteral("activate");
    }
    void everyWayToShowRestores()
    {
        QFETCH(QString, way);
        QVERIFY(startWindowManager());
        startWatcher();
        QVERIFY(m_watcherReady);
        launch();
        QString id;
        // id is assigned within the condition and keeps the value of the last poll.
        QVERIFY(QTest::qWaitFor([&] { return !(id = window()).isEmpty() && wmState(id) == "Normal"; }, kWait));
        QString itemName;
        QVERIFY(QTest::qWaitFor([&] { return !(itemName = item()).isEmpty(); }, kWait));

        QCOMPARE(output("xdotool", {"windowminimize", "--sync", id}, m_env), QByteArray());
        // The window must be seen minimised first; else a way that does nothing would pass the
        // check at the end.
        QTRY_COMPARE_WITH_TIMEOUT(wmState(id), QStringLiteral("Iconic"), kWait);
        if (way.startsWith(QLatin1String("--")))
            QCOMPARE(run({way}), 0);
        else if (way == QLatin1String("launch"))
            QCOMPARE(run({}), 0);
        else if (way == QLatin1String("activate"))
            QVERIFY(panel({"activate", itemName}));
        else {
            // Polled, as the menu's layout may not have the entry yet; ids from 0 up are accepted.
            int menu = -1;
            QVERIFY(QTest::qWaitFor([&] { return (menu = menuId(itemName, way)) >= 0; }, kWait));
            QVERIFY(panel({"click", itemName, QString::number(menu)}));
        }
        QTRY_VERIFY_WITH_TIMEOUT(shownAndActive(id), kWait);
        // way is a local copy, so changing it leaves the data row alone. "--show" gives
        // "restored-show" and the menu's row "restored-Show": the two names differ in case alone.
        screenshot(QStringLiteral("restored-") + way.remove(u'-').replace(u' ', u'_'));
    }

    // A panel's click shows the window, and hides it while it is shown and active.
    void singleClickShowsAndHides()
    {
        QVERIFY(startWindowManager());
        startWatcher();
        QVERIFY(m_watcherReady);
        launch();
        QString id;
        // Active as well as shown: the first click hides the window just in that state.
        QVERIFY(QTest::qWaitFor([&] { return !(id = window()).isEmpty() && shownAndActive(id); }, kWait));
        QString itemName;
        QVERIFY(QTest::qWaitFor([&] { return !(itemName = item()).isEmpty(); }, kWait));
        QVERIFY(panel({"activate", itemName}));
        QTRY_COMPARE_WITH_TIMEOUT(wmState(id), QStringLiteral("Withdrawn"), kWait);
        QVERIFY(panel({"activate", itemName}));
        QTRY_VERIFY_WITH_TIMEOUT(shownAndActive(id), kWait);
        screenshot(QStringLiteral("clicked"));
    }

    // No panel at the start: the icon registers with the watcher that comes later, and again with
    // the next one after the panel restarts.
    void iconFindsALatePanel()
    {
        launch();
        QTRY_VERIFY_WITH_TIMEOUT(!window().isEmpty(), kWait);
        // The first round is the late panel, the second its restart; the program runs on through
        // both.
        for (int start = 0; start < 2; ++start) {
            QProcess &watcher = startWatcher();
            QVERIFY(m_watcherReady);
            QTRY_VERIFY_WITH_TIMEOUT(!item().isEmpty(), kWait);
            // Gone before the next round, so that the item found there is registered with the new
            // watcher.
            watcher.kill();
            watcher.waitForFinished(5000);
        }
    }

    // On a 1024x600 screen the whole frame is on it, the window as large as fits.
    void smallScreenHoldsTheWholeWindow()
    {
        // Xvfb picks a free display number itself and writes it to descriptor 1, its standard
        // output, when it is ready for clients.
        QProcess &xvfb = helper(QStringLiteral("Xvfb"),
                                {"-displayfd", "1", "-screen", "0", "1024x600x24", "-nolisten", "tcp", "-noreset"});
        QVERIFY(QTest::qWaitFor([&] { return xvfb.canReadLine(); }, kWait));
        // "99" becomes ":99". This must come before the window manager and the program start, or
        // they would open on the old display.
        m_env.insert("DISPLAY", QStringLiteral(":") + QString::fromLatin1(xvfb.readLine().trimmed()));
        // It belongs to the other display; this one is started without an authority file.
        m_env.remove("XAUTHORITY");
        QVERIFY(startWindowManager());
        launch();
        QString id;
        QVERIFY(QTest::qWaitFor([&] { return !(id = window()).isEmpty() && wmState(id) == "Normal"; }, kWait));
        QMap<QString, int> g;
        QByteArray extents;
        // The window manager sets the extents, perhaps after the window is mapped; " = " appears
        // once there are values.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return (extents = output("xprop", {"-id", id, "_NET_FRAME_EXTENTS"}, m_env)).contains(" = ");
            },
            kWait));
        // From "... = 5, 5, 29, 5" the part after the sign gives four numbers; toInt() ignores the
        // blanks around them.
        const QStringList e = QString::fromLatin1(extents.split('=').value(1)).split(u',');
        QCOMPARE(e.size(), 4); // left, right, top, bottom
        // Where the client area sits on the screen, as the X server says (xwininfo's absolute place).
        for (const QByteArray &line : output("xwininfo", {"-id", id}, m_env).split('\n'))
            if (const QList<QByteArray> kv = line.trimmed().split(':'); kv.size() == 2)
                g.insert(QString::fromLatin1(kv[0]), kv[1].trimmed().toInt());
        // Lines with exactly one colon were taken, such as "Width: 800". A key that was not
        // printed reads as 0 here, and a width of 0 fails the last check.
        g["X"] = g["Absolute upper-left X"];
        g["Y"] = g["Absolute upper-left Y"];
        g["WIDTH"] = g["Width"];
        g["HEIGHT"] = g["Height"];
        // The frame is the client area grown by the borders. With extents 5, 5, 29, 5 a client
        // area of 800x560 at 112,35 gives a frame of 810x594 at 107,6, which ends at row 599, the
        // screen's last.
        const QRect frame(g["X"] - e[0].toInt(), g["Y"] - e[2].toInt(), g["WIDTH"] + e[0].toInt() + e[1].toInt(),
                          g["HEIGHT"] + e[2].toInt() + e[3].toInt());
        screenshot(QStringLiteral("1024x600"));
        QVERIFY2(QRect(0, 0, 1024, 600).contains(frame), qPrintable(QStringLiteral("frame %1,%2 %3x%4")
                                                                        .arg(frame.x())
                                                                        .arg(frame.y())
                                                                        .arg(frame.width())
                                                                        .arg(frame.height())));
        QCOMPARE(g["WIDTH"], 800); // as wide as on any screen that holds it
    }
};

// No GUI application is needed: the test opens no window itself and works through other processes.
QTEST_GUILESS_MAIN(TestWindowE2E)
#include "window_e2e.moc"
