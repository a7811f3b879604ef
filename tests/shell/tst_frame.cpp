/*
 * Tests the page frame from start to stop: when it builds its tabs, how it orders and lays them
 * out, and how it reacts to links, a second launch and a change of system theme. Page assembles
 * the stores, the session and a frame over a temporary home, and most tests set the modules on it,
 * start it and wait for Ready before looking at the main layout. Modules have to be set before the
 * start for the frame to build them. The tab order, column width and link address rules are plain
 * functions and are checked without a frame.
 */
#include "locales/i18n.h"
#include "mounts/mount.h"
#include "mounts/mountstate.h"
#include "mounts/mountstore.h"
#include "server/serverstore.h"
#include "session/session.h"
#include "settings/preferences.h"
#include "settle.h"
#include "shell/errorboundary.h"
#include "shell/layoutrules.h"
#include "shell/mainlayout.h"
#include "shell/pageframe.h"
#include "shell/spinner.h"
#include "shell/theme.h"
#include "shell/toasts.h"
#include "shell/view.h"
#include "tabs.h"
#include "testhost.h"
#include "views/home/page.h"
#include "views/mount/page.h"
#include "views/mount/prerequisites.h"
#include "views/storage/createcard.h"
#include "views/storage/page.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <optional>

using namespace skein;
using skein::test::settle;

namespace {

// A tab that counts how often views are made, so the test sees none is made twice.
int g_created = 0;

class CountingView : public View {
public:
    // The count goes up in the constructor and is never lowered, so a view that was destroyed and
    // made again would still show as a second one.
    CountingView(PageContext context, const QString &key, QWidget *parent) : View(context, key, parent)
    {
        ++g_created;
        setMinimumHeight(120);
    }
};

ViewModule counting(const QString &key)
{
    // The key is captured by value because the factory is called long after this function has
    // returned.
    return {key, [key](PageContext c, QWidget *p) -> View * { return new CountingView(c, key, p); }};
}

// Stores \a records in the host before any store reads them.
test::TestHost &withMounts(test::TestHost &host, const QList<MountRecord> &records)
{
    // With no records nothing is written, so the stores meet the host as a fresh home would leave
    // it.
    if (!records.isEmpty())
        host.storageSet(QStringLiteral("mount"), mountStateToStored(MountState{records, true}));
    // Returning the host lets the call stand inside Page's initialiser list, where the records are
    // stored just before Preferences is constructed on it.
    return host;
}

// A frame with its stores over a real host in a temporary home.
struct Page {
    // Members are initialised in the order they are declared, whatever the order written here. The
    // directory has to exist before the host is given its path, and the mounts have to be stored
    // before the session is made.
    explicit Page(const QString &programDir = QStringLiteral(SKEIN_BIN_DIR), const QList<MountRecord> &mounts = {})
        : host(dir.path(), programDir), prefs(withMounts(host, mounts)), i18n(host, prefs), session(host, prefs, i18n),
          server(session.server())
    {
        // Fixes the language, so that texts such as "Home" compare equal whatever the locale of
        // the machine.
        i18n.setLanguage(QStringLiteral("en"));
        frame = std::make_unique<PageFrame>(session);
        host.setMainWindow(frame.get());
        frame->resize(800, 744);
    }
    ~Page()
    {
        // The frame goes before the session it was built on. The server's stop is waited for while
        // all the stores are still alive; after that the members are destroyed in reverse order,
        // so the temporary home is removed last.
        frame.reset();
        settle(server.stopServer());
    }
    bool startAndWait()
    {
        frame->start();
        session.start();
        // Waits for the frame to leave Loading rather than for Ready, so a frame that ends up
        // Broken gives false at once instead of using up the 30 seconds.
        return QTest::qWaitFor([this] { return frame->state() != PageFrame::State::Loading; }, 30000) &&
               frame->state() == PageFrame::State::Ready;
    }

    QTemporaryDir dir;
    test::TestHost host;
    Preferences prefs;
    I18n i18n;
    Session session;
    ServerStore &server;
    std::unique_ptr<PageFrame> frame;
};

} // namespace

class TestFrame : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tabOrder_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("ordered");
        // The keys are given out of order on purpose, so a function that returned its input
        // unchanged would fail.
        QTest::newRow("the four") << QStringList{"settings", "home", "storage", "mount"}
                                  << QStringList{"home", "mount", "storage", "settings"};
        // "alpha" and "zeta" have no place of their own in the tab order, so they come after
        // "storage" and are sorted between themselves.
        QTest::newRow("unlisted after, by key")
            << QStringList{"zeta", "storage", "alpha", "home"} << QStringList{"home", "storage", "alpha", "zeta"};
        QTest::newRow("none listed") << QStringList{"b", "a"} << QStringList{"a", "b"};
    }
    void tabOrder()
    {
        QFETCH(QStringList, keys);
        QFETCH(QStringList, ordered);
        QCOMPARE(orderTabKeys(keys), ordered);
    }

    // The rows trace a stepped rule. A narrow window gives the column its whole width, and from
    // 640 on the column takes the largest step that fits: 1023 still gives 768, 1024 gives 1024,
    // 1300 gives 1280, and 2000 gives 1536.
    void columnWidthRule_data()
    {
        QTest::addColumn<int>("window");
        QTest::addColumn<int>("column");
        QTest::newRow("narrow") << 500 << 500;
        QTest::newRow("exactly 640") << 640 << 640;
        QTest::newRow("default window") << 800 << 768;
        QTest::newRow("1023") << 1023 << 768;
        QTest::newRow("1024") << 1024 << 1024;
        QTest::newRow("1300") << 1300 << 1280;
        QTest::newRow("wide") << 2000 << 1536;
    }
    void columnWidthRule()
    {
        QFETCH(int, window);
        QFETCH(int, column);
        QCOMPARE(contentColumnWidth(window), column);
    }

    // The documentation, source and prerequisites links fail silently when no handler takes them.
    void refusedLinksFailSilently()
    {
        // A system with no handler for anything: every open is refused, and counted.
        Page page;
        page.host.refuseOpening = true;
        page.frame->setModules(programTabs());
        QVERIFY(page.startAndWait());
        PageFrame &frame = *page.frame;
        for (LinkItem *link : frame.mainLayout()->links())
            QTest::mouseClick(link, Qt::LeftButton);
        // The Mount tab makes its widgets when first shown or asked for.
        auto *mount = qobject_cast<MountView *>(frame.mainLayout()->view(QStringLiteral("mount")));
        // The cast gives null if the tab is absent or of another type, so it is checked before
        // use.
        QVERIFY(mount);
        PrerequisitesPanel *panel = mount->prerequisitesPanel();
        QVERIFY(panel);
        QLabel *prerequisite = nullptr;
        // Looks for a label that really holds a link. If several match, the last one is used,
        // which is enough because any of them will do.
        for (QLabel *label : panel->findChildren<QLabel *>())
            if (label->textFormat() == Qt::RichText && label->text().contains(QLatin1String("href")))
                prerequisite = label;
        QVERIFY(prerequisite);
        // The signal is emitted directly, since a click would have to hit the link's exact place
        // in the text. The address itself is never reached, as the host refuses every open.
        Q_EMIT prerequisite->linkActivated(QStringLiteral("https://example.com/fuse"));
        // Two from the links row and one from the prerequisites panel. The host records an open
        // even when it refuses it.
        QCOMPARE(page.host.opened.size(), 3);
        // Lets queued work run, so that a toast or a failure arriving late would be seen by the
        // checks that follow.
        QCoreApplication::processEvents();
        QCOMPARE(frame.state(), PageFrame::State::Ready);
        QVERIFY(frame.toasts()->toasts().isEmpty());
        // Stops the session inside the test, where its result can be checked, instead of leaving
        // it to Page's destructor. A pid of -1 then shows that no server process is left.
        QCOMPARE(settle(page.session.stop()).failure(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(page.server.pid(), qint64(-1), 20000);
    }

    void linkAddresses()
    {
        auto translate = [](const QString &key) { return QStringLiteral("<") + key + QStringLiteral(">"); };
        QCOMPARE(resolveLinkAddress(QStringLiteral("https://a.example/x"), translate),
                 QStringLiteral("https://a.example/x"));
        QCOMPARE(resolveLinkAddress(QStringLiteral("docs_url"), translate), QStringLiteral("<docs_url>"));
    }

    // While the mounts marked for start come up, a frame not on screen builds its tabs only once they
    // run (the layout would hold their start); one on screen builds them at once.
    void tabsWaitForMountsStarting_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::newRow("hidden") << false;
        QTest::newRow("shown") << true;
    }
    void tabsWaitForMountsStarting()
    {
        QFETCH(bool, shown);
        QTemporaryDir mountPoint;
        MountRecord record;
        record.id = QStringLiteral("m1");
        record.settings.src = QStringLiteral("/");
        record.settings.dst = mountPoint.path();
        record.settings.mountOnStart = true;
        Page page(QStringLiteral(SKEIN_BIN_DIR), {record});
        // The record was stored before the session was made, so the store already holds it here
        // and first() has something to return before anything has started.
        Mount *mount = page.session.mounts().mounts().first();
        if (shown)
            page.frame->show();
        page.frame->start();
        bool mountStartedFirst = false, settlingWhenRunning = false;
        std::optional<PageFrame::State> frameWhenRunning;
        // Connected before the session starts, so that no change is missed. At the moment the
        // frame becomes Ready it notes whether the mount had already left WaitingForServer.
        connect(page.frame.get(), &PageFrame::stateChanged, this, [&](PageFrame::State state) {
            if (state == PageFrame::State::Ready)
                mountStartedFirst = mount->health() != MountHealth::WaitingForServer;
        });
        connect(&page.session, &Session::stateChanged, this, [&](Session::State state) {
            if (state != Session::State::Running)
                return;
            // Qt calls slots in the order they were connected, and the frame was connected before
            // this lambda. The state read here is therefore the one the frame chose on hearing
            // Running.
            frameWhenRunning = page.frame->state(); // the frame heard it first
            settlingWhenRunning = page.session.startSettling();
        });
        page.session.start();
        // The optional stays empty until the session reports Running, which keeps "not heard yet"
        // apart from every real frame state.
        QTRY_VERIFY_WITH_TIMEOUT(frameWhenRunning.has_value(), 30000);
        // Without a mount still coming up at this moment, the hidden frame would have nothing to
        // wait for and the comparison below would prove nothing.
        QVERIFY(settlingWhenRunning);
        QTRY_COMPARE_WITH_TIMEOUT(page.frame->state(), PageFrame::State::Ready, 30000);
        // A shown frame is Ready as soon as the session runs, with the mount still waiting for the
        // server. A hidden one is still Loading then, and turns Ready after the mount has moved
        // on.
        QCOMPARE(*frameWhenRunning, shown ? PageFrame::State::Ready : PageFrame::State::Loading);
        QCOMPARE(mountStartedFirst, !shown);
        QVERIFY(page.frame->mainLayout());
        // The mount is given time to finish coming up, so that the stop below does not cut into
        // its start.
        QTRY_VERIFY_WITH_TIMEOUT(!page.session.startSettling(), 30000);
        QCOMPARE(settle(page.session.stop()).failure(), QString());
    }

    // No server program: never stuck on the spinner; the tabs come and the session says why.
    void missingServerStillReachesTheTabs()
    {
        // The counter is global and keeps its value from one test to the next, so each test that
        // reads it sets it back first.
        g_created = 0;
        QTemporaryDir empty;
        // An empty directory stands in for the one with the programs, so the session finds no
        // server there.
        Page page(empty.path());
        page.frame->setModules({counting(QStringLiteral("home")), counting(QStringLiteral("mount"))});
        page.frame->show();
        QVERIFY(page.startAndWait());
        QVERIFY(!page.frame->gateSpinner()->isVisible());
        QVERIFY(page.frame->mainLayout());
        QCOMPARE(g_created, 2);
        QCOMPARE(page.session.serverTrouble().kind, ServerTrouble::Kind::Missing);
        QCOMPARE(page.server.pid(), qint64(-1));
    }

    void startUpBuildsEveryViewOnceAndMovesActive()
    {
        g_created = 0;
        Page page;
        // Given in mixed order and with one unknown key, so the order read back below has to come
        // from the frame's own sorting, with "zeta" last.
        page.frame->setModules(
            {counting("settings"), counting("zeta"), counting("home"), counting("storage"), counting("mount")});
        page.frame->show();
        QVERIFY(page.startAndWait());
        QVERIFY(!page.server.dataDir().isEmpty());
        QVERIFY(page.server.versionInfo().contains(QStringLiteral("AppVersion: ")));
        QVERIFY(!page.frame->gateSpinner()->isVisible());

        MainLayout *main = page.frame->mainLayout();
        QTabBar *tabs = main->tabBar();
        QCOMPARE(tabs->accessibleName(), QStringLiteral("Nav tabs"));
        QStringList order;
        for (View *v : main->views())
            order << v->key();
        QCOMPARE(order, (QStringList{"home", "mount", "storage", "settings", "zeta"}));
        QCOMPARE(tabs->tabText(0), QStringLiteral("Home"));
        QCOMPARE(tabs->tabText(3), QStringLiteral("Settings"));
        QVERIFY(!tabs->tabIcon(0).isNull());
        QCOMPARE(g_created, 5);

        // The active views, each marked "!" when its visibility disagrees with its flag.
        auto activeKeys = [&] {
            QStringList keys;
            for (View *v : main->views()) {
                // A view that is active but hidden would yield both "storage" and "!storage".
                // Comparing with a list of one key thus checks at once that a single view is
                // active and that visibility agrees for all of them.
                if (v->isActive())
                    keys << v->key();
                if (v->isVisible() != v->isActive())
                    keys << QStringLiteral("!") + v->key();
            }
            return keys;
        };
        QCOMPARE(main->selectedKey(), QStringLiteral("home"));
        QCOMPARE(activeKeys(), QStringList{"home"});

        View *storage = main->view(QStringLiteral("storage"));
        // Watching begins before the first switch, so both the coming and the going of this view
        // are recorded.
        QSignalSpy storageActive(storage, &View::activeChanged);
        // Index 2 is "storage" and index 3 below is "settings", by the order compared above.
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(2).center());
        QCOMPARE(activeKeys(), QStringList{"storage"});
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(3).center());
        QCOMPARE(activeKeys(), QStringList{"settings"});
        main->select(QStringLiteral("home"));
        QCOMPARE(activeKeys(), QStringList{"home"});
        // One signal for becoming active and one for ceasing to be. The later move from settings
        // to home does not concern this view and must add no third.
        QCOMPARE(storageActive.count(), 2);
        QCOMPARE(storageActive.at(0).at(0).toBool(), true);
        QCOMPARE(storageActive.at(1).at(0).toBool(), false);
        QCOMPARE(main->view(QStringLiteral("storage")), storage); // kept, not made again
        QCOMPARE(g_created, 5);
    }

    void layoutFollowsWindowWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("column");
        QTest::newRow("default") << 800 << 768;
        QTest::newRow("wide") << 1100 << 1024;
    }
    void layoutFollowsWindowWidth()
    {
        QFETCH(int, width);
        QFETCH(int, column);
        Page page;
        page.frame->setModules({counting("home")});
        // Replaces the 800 that Page set, before the first show, so the layout is built at the
        // width under test.
        page.frame->resize(width, 744);
        page.frame->show();
        QVERIFY(page.startAndWait());
        MainLayout *main = page.frame->mainLayout();
        QTRY_COMPARE(main->column()->width(), column);
        const QPoint topLeft = main->column()->mapTo(page.frame.get(), QPoint(0, 0));
        QCOMPARE(topLeft.y(), DragStrip::Height);
        // The column is centred: 800 with a column of 768 leaves 16 on each side, and 1100 with
        // 1024 leaves 38. One pixel either way is allowed for rounding.
        QVERIFY(qAbs(topLeft.x() - (width - column) / 2) <= 1);
        QCOMPARE(main->findChild<DragStrip *>()->height(), DragStrip::Height);
        QCOMPARE(main->tabBar()->mapTo(main->column(), QPoint(0, 0)).y(), 0);
    }

    // At the default size no tab scrolls, in either language, also with a notice or a problem of the
    // server's above the log, or the server not running under Storage's list: the links row stays
    // whole at the bottom.
    void defaultWindowNeedsNoScrolling_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("situation");
        // Two languages times three situations make six rows, each named after its pair, as in
        // "zh-CN, server ended".
        for (const char *language : {"en", "zh-CN"})
            for (const char *situation : {"running", "no server program", "server ended"})
                QTest::addRow("%s, %s", language, situation) << language << situation;
    }
    void defaultWindowNeedsNoScrolling()
    {
        QFETCH(QString, language);
        QFETCH(QString, situation);
        QTemporaryDir empty;
        Page page(situation == QLatin1String("no server program") ? empty.path() : QStringLiteral(SKEIN_BIN_DIR));
        // Page's constructor has chosen English, so the row's language is set here, before the
        // tabs are built.
        page.i18n.setLanguage(language);
        page.frame->setModules(programTabs());
        page.frame->show();
        page.frame->start();
        page.session.start();
        QTRY_VERIFY_WITH_TIMEOUT(page.frame->state() == PageFrame::State::Ready, 30000);
        auto *home = qobject_cast<HomeView *>(page.frame->mainLayout()->view(QStringLiteral("home")));
        if (situation == QLatin1String("no server program")) {
            QTRY_VERIFY(home->troubleLabel()->isVisible());
        } else {
            // The wait matters for more than timing. The pid is -1 while no server runs, and
            // kill() with -1 would signal every process the user may signal.
            QTRY_VERIFY_WITH_TIMEOUT(page.server.pid() != -1, 20000);
            // SIGKILL cannot be caught, so the server ends without any orderly shutdown, and the
            // notice has to come from the program noticing that it is gone.
            if (situation == QLatin1String("server ended")) {
                ::kill(pid_t(page.server.pid()), SIGKILL);
                QTRY_VERIFY_WITH_TIMEOUT(home->endNotice()->isVisible(), 20000);
            }
        }
        MainLayout *main = page.frame->mainLayout();
        for (const char *tab : {"home", "mount", "storage", "settings"}) {
            main->select(QString::fromLatin1(tab));
            QCoreApplication::processEvents();
            // With the server running the form comes once the drivers are in.
            if (qstrcmp(tab, "storage") == 0 && situation == QLatin1String("running"))
                QTRY_VERIFY_WITH_TIMEOUT(
                    qobject_cast<StorageView *>(main->view(QStringLiteral("storage")))->createCard()->isVisible(),
                    20000);
            // A maximum of 0 means the content fits and there is nothing to scroll. It is polled
            // because the layout settles some time after the tab is selected.
            QTRY_COMPARE(main->verticalScrollBar()->maximum(), 0);
            for (LinkItem *link : main->links()) {
                // Brought into the frame's coordinates, so that a link cut off at the bottom edge
                // fails even when part of it can still be seen.
                const QRect where(link->mapTo(page.frame.get(), QPoint()), link->size());
                QVERIFY2(page.frame->rect().contains(where), tab);
            }
        }
    }

    void linksOpenTheirAddressInTheCurrentLanguage()
    {
        Page page;
        page.frame->setModules({counting("home")});
        page.frame->show();
        QVERIFY(page.startAndWait());
        const auto links = page.frame->mainLayout()->links();
        QCOMPARE(links.size(), 2);
        QCOMPARE(links.at(0)->text(), QStringLiteral("📖 Documentation"));
        QCOMPARE(links.at(1)->text(), QStringLiteral("😺 Github"));
        QCOMPARE(links.at(0)->cursor().shape(), Qt::PointingHandCursor);
        // The first link ends before the second begins, so they stand side by side without
        // overlapping.
        QVERIFY(links.at(0)->geometry().right() < links.at(1)->geometry().left());

        // The language changes after the links were built, so the click has to look the address up
        // anew rather than use one kept from English.
        page.i18n.setLanguage(QStringLiteral("zh-CN"));
        QTest::mouseClick(links.at(0), Qt::LeftButton);
        QTest::mouseClick(links.at(1), Qt::LeftButton);
        QCOMPARE(page.host.opened.size(), 2);
        QCOMPARE(page.host.opened.at(0), page.i18n.translate(QStringLiteral("docs_url")));
        QVERIFY(page.host.opened.at(0).startsWith(QStringLiteral("http")));
        QVERIFY(page.host.opened.at(1).startsWith(QStringLiteral("https://")));
        page.i18n.setLanguage(QStringLiteral("en"));
        // Shows that the address differs between the two languages. If it were the same in both,
        // the comparison above would pass with the wrong one too.
        QVERIFY(page.i18n.translate(QStringLiteral("docs_url")) != page.host.opened.at(0));
    }

    void secondLaunchShowsWindowThenNotice()
    {
        Page page;
        page.frame->setModules({counting("home"), counting("mount")});
        QVERIFY(page.startAndWait());
        // Leaves the tab selected at start, so the last check can tell whether the selection
        // survives the hiding and showing.
        page.frame->mainLayout()->select(QStringLiteral("mount"));
        page.frame->hide();
        // The host's signal is emitted by hand, with an arbitrary argument list and directory, in
        // place of starting a second process.
        Q_EMIT page.host.secondLaunch(QStringList{"x"}, QStringLiteral("/"));
        QTRY_VERIFY(page.frame->isVisible());
        // The dialog is looked for after the window has become visible, and exactly one is
        // expected.
        QTRY_COMPARE(page.host.dialogs.size(), 1);
        QCOMPARE(page.host.dialogs.first(), (QStringList{QString(), QStringLiteral("Already in running")}));
        QCOMPARE(page.frame->mainLayout()->selectedKey(), QStringLiteral("mount"));
    }

    void themeFollowsSystem()
    {
        Page page;
        // Set before the frame starts, so the tab icons are first drawn for the dark theme.
        page.host.setDark(true);
        page.frame->setModules({counting("home")});
        QVERIFY(page.startAndWait());
        QVERIFY(page.frame->theme()->dark());
        QCOMPARE(page.frame->palette().color(QPalette::Window), themeColors(true).window);
        // Taken while the theme is dark, to compare with the icon drawn after the switch.
        const QImage darkIcon = page.frame->mainLayout()->tabBar()->tabIcon(0).pixmap(16).toImage();
        page.host.setDark(false);
        // The theme and the palette are checked without waiting, so they have to change within
        // setDark() itself. The icons further down may follow later and are polled.
        QVERIFY(!page.frame->theme()->dark());
        QCOMPARE(page.frame->palette().color(QPalette::Window), themeColors(false).window);
        // The glyphs are drawn again in the new text colour.
        QTRY_VERIFY(page.frame->mainLayout()->tabBar()->tabIcon(0).pixmap(16).toImage() != darkIcon);
    }
};

QTEST_MAIN(TestFrame)
#include "tst_frame.moc"
