// The window with the keyboard alone, real key events on the real widgets: buttons pressed by Return,
// Enter and Space, the window's shortcuts, the Tab order of the Mount tab once its rows are drawn and
// after one goes, and a visible ring on every control that takes the focus, in every tab and dialog.

#include "locales/i18n.h"
#include "mainwindow.h"
#include "mounts/mountstate.h"
#include "mounts/mountstore.h"
#include "session/session.h"
#include "settings/preferences.h"
#include "settle.h"
#include "shell/logfindbar.h"
#include "shell/logview.h"
#include "shell/mainlayout.h"
#include "shell/modal.h"
#include "shell/pageframe.h"
#include "tabs.h"
#include "testhost.h"
#include "tray.h"
#include "views/home/page.h"
#include "views/home/passworddialog.h"
#include "views/mount/mountdialogs.h"
#include "views/mount/mountform.h"
#include "views/mount/page.h"
#include "views/settings/page.h"
#include "views/settings/updatedialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace skein;

namespace {

// The whole window as app/main.cpp builds it, tray included, with no server program (nothing here
// needs one) and \a mounts stored mounts.
struct WholeWindow {
    // Declared first and so destroyed last. The window is declared after the session and goes
    // before it, so its widgets never outlive the stores they use.
    QTemporaryDir dir;
    std::unique_ptr<test::TestHost> host;
    std::unique_ptr<Preferences> prefs;
    std::unique_ptr<I18n> i18n;
    std::unique_ptr<Session> session;
    Tray tray;
    MainWindow window;
    PageFrame *frame = nullptr;

    explicit WholeWindow(int mounts = 0)
    {
        // The program directory is a path inside the temporary home that is never created, so no
        // server can be found there.
        host = std::make_unique<test::TestHost>(dir.path(), dir.filePath(QStringLiteral("no-programs")));
        // Written before Preferences is made below, so that the first texts built are already
        // English.
        host->storageSet(Preferences::languageKey, QStringLiteral("en"));
        QList<MountRecord> records;
        // With i at 0 this gives the id "m0", the source "/share0" and a destination "mnt0" in the
        // temporary home. The destination is created on disk and the source is not.
        for (int i = 0; i < mounts; ++i) {
            MountRecord record;
            record.id = QStringLiteral("m%1").arg(i);
            record.settings.src = QStringLiteral("/share%1").arg(i);
            record.settings.dst = dir.filePath(QStringLiteral("mnt%1").arg(i));
            QDir().mkpath(record.settings.dst);
            records << record;
        }
        if (mounts > 0)
            host->storageSet(QStringLiteral("mount"), mountStateToStored(MountState{records, false}));
        prefs = std::make_unique<Preferences>(*host);
        i18n = std::make_unique<I18n>(*host, *prefs);
        session = std::make_unique<Session>(*host, *prefs, *i18n);
        // Answers yes without asking the system, so that what Ctrl+W does not depend on whether
        // the desktop running the test has a tray.
        window.setTrayShown([] { return true; });
        tray.attach(&window);
        host->setMainWindow(&window);
        // Made without a parent and handed to the window two lines on. Nothing here deletes it;
        // the member is kept as a way to reach it.
        frame = new PageFrame(*session);
        frame->setModules(programTabs());
        window.setContent(frame);
        frame->start();
        session->start();
    }
    // Runs before any member is destroyed, so the session can finish stopping while everything it
    // refers to is still there.
    ~WholeWindow() { test::settle(session->stop()); }

    bool shown()
    {
        // The window is shown once the frame is Ready, so it comes up with its tabs already built.
        if (!QTest::qWaitFor([this] { return frame->state() == PageFrame::State::Ready; }, 30000))
            return false;
        window.show();
        window.activateWindow();
        // Focus and key events need an active window. Qt reports no focus widget while none of the
        // program's windows is active.
        return QTest::qWaitForWindowActive(&window);
    }
    MainLayout *layout() const { return frame->mainLayout(); }
    template <typename T> T *view(const char *key) const
    {
        // Null when the tab's view is not a T. The layout is used unchecked, so this may be called
        // only after shown() has succeeded.
        return qobject_cast<T *>(layout()->view(QString::fromLatin1(key)));
    }
    // Falls back to the frame, so that a key click always has a widget to go to. The answer is for
    // this moment only and has to be asked again after each key.
    QWidget *focus() const { return QApplication::focusWidget() ? QApplication::focusWidget() : frame; }
};

QString describe(const QWidget *w)
{
    if (!w)
        return QStringLiteral("nothing");
    // The accessible name is preferred, as it is closer to what a user meets. Either name may be
    // empty, and the class name still says something then.
    const QString name = w->accessibleName().isEmpty() ? w->objectName() : w->accessibleName();
    return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(w->metaObject()->className()), name);
}

// The controls Tab visits from the tab bar until it comes back to it.
QList<QWidget *> tabWalk(WholeWindow &p)
{
    QList<QWidget *> walk;
    p.layout()->tabBar()->setFocus(Qt::TabFocusReason);
    // The bound ends a walk that gets caught in a loop away from the tab bar, which would
    // otherwise never finish.
    for (int i = 0; i < 200; ++i) {
        // Each key goes to whichever control has the focus now, as it would from a real keyboard.
        QTest::keyClick(p.focus(), Qt::Key_Tab);
        QWidget *now = QApplication::focusWidget();
        // The tab bar is both start and end and is not itself listed. The walk also ends if a Tab
        // leaves nothing focused.
        if (!now || now == p.layout()->tabBar())
            break;
        walk << now;
    }
    return walk;
}

// Says where \a walk leaves the order in which the controls stand on screen: left to right along a
// line, lines from top to bottom.
QString outOfOrder(const QList<QWidget *> &walk)
{
    // Compares each control with the one before it and reports the first pair that is wrong. A
    // walk of no controls or just one passes, so the caller has to check its length.
    for (int i = 1; i < walk.size(); ++i) {
        // The controls have different parents, so global positions are needed to compare them.
        const QRect a(walk[i - 1]->mapToGlobal(QPoint()), walk[i - 1]->size());
        const QRect b(walk[i]->mapToGlobal(QPoint()), walk[i]->size());
        // Two controls share a line when their vertical spans overlap. With a from 100 to 129 and
        // b starting at 120 they do, and b has to lie further right. With b starting at 140 it is
        // on a later line and may begin anywhere.
        const bool sameLine = b.top() < a.bottom() && a.top() < b.bottom();
        if (sameLine ? b.left() <= a.left() : b.top() < a.top())
            return QStringLiteral("%1 at (%2, %3) comes after %4 at (%5, %6)")
                .arg(describe(walk[i]))
                .arg(b.left())
                .arg(b.top())
                .arg(describe(walk[i - 1]))
                .arg(a.left())
                .arg(a.top());
    }
    return {};
}

// Every control on screen inside \a area that takes the focus, by Tab or by a click.
QList<QWidget *> focusable(QWidget *area)
{
    QList<QWidget *> found;
    for (QWidget *w : area->findChildren<QWidget *>()) {
        // A control with a focus proxy passes the focus on, so the proxy is the one to test.
        // isVisible() also needs every ancestor to be shown, which leaves out the controls of
        // hidden tabs and closed dialogs.
        if (w->focusPolicy() != Qt::NoFocus && !w->focusProxy() && w->isVisible() && w->isEnabled() &&
            !w->inherits("skein::Modal") && !w->inherits("QScrollBar"))
            found << w;
    }
    return found;
}

// The names of the controls in \a area whose look does not change when they take the focus.
QStringList ringless(QWidget *window, QWidget *area)
{
    QStringList missing;
    for (QWidget *w : focusable(area)) {
        // The control and a little around it, where a ring is drawn.
        const QRect where = QRect(w->mapTo(window, QPoint()), w->size()).adjusted(-3, -3, 3, 3);
        // Takes the focus off the control first, so the picture taken next shows it unfocused even
        // if it had the focus when the loop reached it.
        window->setFocus(Qt::OtherFocusReason);
        QCoreApplication::processEvents();
        const QImage before = window->grab(where).toImage();
        w->setFocus(Qt::TabFocusReason);
        // A control that refuses the focus is reported as well, since comparing its two pictures
        // would say nothing about a ring.
        if (!w->hasFocus()) {
            missing << describe(w) + QStringLiteral(" (takes no focus)");
            continue;
        }
        QCoreApplication::processEvents();
        // Two identical pictures mean that nothing in or within 3 pixels of the control shows the
        // focus.
        if (window->grab(where).toImage() == before)
            missing << describe(w);
    }
    return missing;
}

} // namespace

class TestKeyboard : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Sends QStandardPaths to its test locations, so the tests do not touch the user's own files.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void keysPressTheFocusedButton_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("key");
        QTest::newRow("Return on the log's find button") << "home"
                                                         << "logFindButton" << int(Qt::Key_Return);
        QTest::newRow("Enter on the log's find button") << "home"
                                                        << "logFindButton" << int(Qt::Key_Enter);
        QTest::newRow("Space on the log's find button") << "home"
                                                        << "logFindButton" << int(Qt::Key_Space);
        QTest::newRow("Return on New") << "mount"
                                       << "newMount" << int(Qt::Key_Return);
        QTest::newRow("Enter on New") << "mount"
                                      << "newMount" << int(Qt::Key_Enter);
    }
    void keysPressTheFocusedButton()
    {
        QFETCH(QString, tab);
        QFETCH(QString, button);
        QFETCH(int, key);
        WholeWindow p;
        QVERIFY(p.shown());
        p.layout()->select(tab);
        // Found by object name within the tab's view, and null if no such button exists there.
        auto *target = p.layout()->view(tab)->findChild<QAbstractButton *>(button);
        QVERIFY(target && target->isVisible());
        QSignalSpy clicked(target, &QAbstractButton::clicked);
        target->setFocus(Qt::TabFocusReason);
        // The Enter key of the numeric keypad arrives with the keypad modifier, so the event is
        // given it here too.
        QTest::keyClick(target, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        // Exactly one click: a key that both the button and some other handler acted on would
        // count twice.
        QCOMPARE(clicked.count(), 1);
        // The find bar has to be there as soon as the key is handled, while the mount dialog is
        // given time to appear.
        if (tab == QLatin1String("home"))
            QVERIFY(p.view<HomeView>("home")->logView()->findBar()->isVisible());
        else
            QTRY_VERIFY(p.view<MountView>("mount")->createDialog()->isVisible());
    }

    void shortcuts_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        // Either "tab:" followed by the key of the tab that should be selected, or a word for one
        // of the other outcomes told apart in shortcuts().
        QTest::addColumn<QString>("expect");
        const int ctrl = int(Qt::ControlModifier);
        const int ctrlShift = int(Qt::ControlModifier | Qt::ShiftModifier);
        QTest::newRow("Ctrl+Tab: the next tab") << "home" << int(Qt::Key_Tab) << ctrl << "tab:mount";
        // The tabs form a ring in the order home, mount, storage, settings. Going on from settings
        // leads to home, and going back from home, as in a later row, leads to settings.
        QTest::newRow("Ctrl+Tab on the last tab: the first") << "settings" << int(Qt::Key_Tab) << ctrl << "tab:home";
        QTest::newRow("Ctrl+Page Down: the next tab") << "mount" << int(Qt::Key_PageDown) << ctrl << "tab:storage";
        QTest::newRow("Ctrl+Shift+Tab: the tab before") << "mount" << int(Qt::Key_Tab) << ctrlShift << "tab:home";
        QTest::newRow("Ctrl+Shift+Tab as X sends it") << "home" << int(Qt::Key_Backtab) << ctrlShift << "tab:settings";
        QTest::newRow("Ctrl+Page Up: the tab before") << "storage" << int(Qt::Key_PageUp) << ctrl << "tab:mount";
        QTest::newRow("Ctrl+F: find in the log shown") << "home" << int(Qt::Key_F) << ctrl << "find";
        QTest::newRow("Ctrl+W: the window goes to the tray") << "mount" << int(Qt::Key_W) << ctrl << "hidden";
        QTest::newRow("Ctrl+Q: the tray's Quit") << "settings" << int(Qt::Key_Q) << ctrl << "quit";
    }
    void shortcuts()
    {
        QFETCH(QString, from);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, expect);
        WholeWindow p;
        QVERIFY(p.shown());
        p.layout()->select(from);
        // From a control inside the tab, as a user would have it.
        const QList<QWidget *> controls = focusable(p.layout()->view(from));
        QVERIFY(!controls.isEmpty());
        controls.first()->setFocus(Qt::TabFocusReason);
        // Set up before the key is sent, because it also has to show that Ctrl+W asks for no quit.
        QSignalSpy quit(&p.tray, &Tray::quitRequested);
        QTest::keyClick(p.focus(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        if (expect.startsWith(QLatin1String("tab:"))) {
            // mid(4) drops the "tab:", so "tab:mount" is compared as "mount".
            QCOMPARE(p.layout()->selectedKey(), expect.mid(4));
            // The keyboard goes on from where it is: never from a control now hidden.
            QVERIFY(QApplication::focusWidget() && QApplication::focusWidget()->isVisible());
        } else if (expect == QLatin1String("find")) {
            LogFindBar *bar = p.view<HomeView>("home")->logView()->findBar();
            QVERIFY(bar->isVisible());
            QTRY_VERIFY(bar->field()->hasFocus());
        } else if (expect == QLatin1String("hidden")) {
            QTRY_VERIFY(!p.window.isVisible());
            // Hiding to the tray must leave the program running, so no quit may have been asked
            // for.
            QCOMPARE(quit.count(), 0);
        } else {
            QCOMPARE(quit.count(), 1);
            QVERIFY(p.window.isVisible()); // the way down is main's, through the session, not the window's
        }
    }

    // A dialog over the page keeps the page behind it still.
    void tabSwitchingWaitsForTheDialog()
    {
        WholeWindow p;
        QVERIFY(p.shown());
        p.layout()->select(QStringLiteral("mount"));
        MountFormDialog *dialog = p.view<MountView>("mount")->createDialog();
        dialog->openFor(nullptr);
        // Waits until the focus is inside the dialog. Before that, the key would go to a control
        // of the page behind, and the test would not show what an open dialog does.
        QTRY_VERIFY(dialog->isVisible() && QApplication::focusWidget() && dialog->isAncestorOf(p.focus()));
        QTest::keyClick(p.focus(), Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(p.layout()->selectedKey(), QStringLiteral("mount"));
        QVERIFY(dialog->isVisible());
    }

    void mountTabOrderFollowsTheScreen()
    {
        WholeWindow p(3);
        QVERIFY(p.shown());
        // The rows come from the stored records, so the walk starts once all three mounts are
        // there.
        QTRY_COMPARE(p.session->mounts().mounts().size(), 3);
        p.layout()->select(QStringLiteral("mount"));
        QList<QWidget *> walk = tabWalk(p);
        // Asks for more than 12 stops, which is four for each of the three rows and at least one
        // besides. A walk that missed the rows would be in order too, and would pass without this.
        QVERIFY2(walk.size() > 3 * 4, qPrintable(QString::number(walk.size())));
        QString wrong = outOfOrder(walk);
        QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("rows drawn on first show: ") + wrong));

        // A row goes: the others keep their places between the toolbar and the links.
        Mount *first = p.session->mounts().mounts().first();
        // The pointer is not used again after this call, since the mount it points to has been
        // removed.
        QVERIFY(!test::settle(p.session->mounts().rm(first)).error);
        QTRY_COMPARE(p.session->mounts().mounts().size(), 2);
        walk = tabWalk(p);
        wrong = outOfOrder(walk);
        QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("after a row went: ") + wrong));

        // The rows' actions change to the narrow window's set.
        p.window.resize(520, p.window.height());
        // A resize may take effect later, so the walk waits until the layout has the narrow width.
        QTRY_VERIFY(p.layout()->width() <= 520);
        walk = tabWalk(p);
        wrong = outOfOrder(walk);
        QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("in a narrow window: ") + wrong));
    }

    void everyFocusableControlShowsItsFocus_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<bool>("dark");
        // Eight places in two themes make sixteen rows, each with a window of its own.
        for (bool dark : {false, true})
            for (const char *tab : {"home", "mount", "storage", "settings", "mount form", "mount log",
                                    "password dialog", "update dialog"})
                QTest::addRow("%s, %s", tab, dark ? "dark" : "light") << QString::fromLatin1(tab) << dark;
    }
    void everyFocusableControlShowsItsFocus()
    {
        QFETCH(QString, tab);
        QFETCH(bool, dark);
        // One stored mount gives the Mount tab a row with its controls, and gives the log dialog a
        // mount to open for.
        WholeWindow p(1);
        // Set before the window is shown, so the controls are first painted in the theme under
        // test.
        p.host->setDark(dark);
        QVERIFY(p.shown());
        QWidget *area = nullptr;
        if (tab == QLatin1String("mount form")) {
            p.layout()->select(QStringLiteral("mount"));
            MountFormDialog *dialog = p.view<MountView>("mount")->createDialog();
            dialog->openFor(nullptr);
            QTRY_VERIFY(dialog->isVisible());
            area = dialog;
        } else if (tab == QLatin1String("mount log")) {
            p.layout()->select(QStringLiteral("mount"));
            QTRY_COMPARE(p.session->mounts().mounts().size(), 1);
            MountLogDialog *dialog = p.view<MountView>("mount")->logDialog();
            dialog->openFor(p.session->mounts().mounts().first());
            QTRY_VERIFY(dialog->isVisible());
            area = dialog;
        } else if (tab == QLatin1String("update dialog")) {
            p.layout()->select(QStringLiteral("settings"));
            UpdateDialog *dialog = p.view<SettingsView>("settings")->updateDialog();
            // The offer is made up here, so the dialog opens without any look for a real update.
            dialog->offer(UpdateInfo{QStringLiteral("9.9.9"), QStringLiteral("1.0.0"), {}, {}, {}});
            QTRY_VERIFY(dialog->isVisible());
            area = dialog;
        } else if (tab == QLatin1String("password dialog")) {
            // No tab is selected first, because Home is the one selected at the start.
            AdminPasswordDialog *dialog = p.view<HomeView>("home")->passwordDialog();
            dialog->open();
            QTRY_VERIFY(dialog->isVisible());
            area = dialog;
        } else {
            p.layout()->select(tab);
            area = p.layout()->view(tab);
        }
        // An area with no controls would give an empty list of faults and pass unchecked, so at
        // least one control has to be there before the comparison.
        QTRY_VERIFY(!focusable(area).isEmpty());
        const QStringList missing = ringless(&p.window, area);
        // The message joins all the names, so one run tells of each control that fails and not
        // just the first.
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral(", "))));
    }
};

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
