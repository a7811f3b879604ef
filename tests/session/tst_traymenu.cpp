// The page's part of the tray: the menu it describes from the session's state, the tooltip and
// emblem, and what the entries do, through the real host and its tray icon (offscreen: no tray shows
// it, the menu and icon are there all the same).

#include "locales/i18n.h"
#include "mounts/mountstate.h"
#include "mounts/mountstore.h"
#include "server/serverstore.h"
#include "server/serverwatchdog.h"
#include "session/traymenu.h"
#include "session/traystatus.h"
#include "settings/preferences.h"
#include "testhost.h"
#include "tray.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace skein;
using namespace skein::test;

// Checks the tray in two ways: by calling trayMenuItems() with chosen states, and by letting
// TrayMenu and TrayStatus drive a real Tray through the host. In the second way a change enters by
// MountStore::update(), a ServerStore signal or the language, and the checks follow without
// waiting, so menu, icon and tooltip have to be up to date when the call returns. A chosen entry
// is reported by Host::trayItemTriggered under its id. The outline functions flatten nested menus
// to string lists for comparison. init() and cleanup() give each test and data row fresh objects.
Q_DECLARE_METATYPE(skein::TrayServerState)
Q_DECLARE_METATYPE(skein::MountHealth)

namespace {

MountRecord record(const QString &id, const QString &dst)
{
    MountRecord r;
    r.id = id;
    r.settings.src = QStringLiteral("/");
    r.settings.dst = dst;
    return r;
}

// One line per entry: its id or text, "-" for a separator, "[disabled]" where it is; a submenu's
// entries indented under its title.
QStringList outline(const QList<TrayMenuItem> &items, const QString &indent = {})
{
    QStringList lines;
    for (const TrayMenuItem &item : items) {
        if (item.separator) {
            lines << indent + QStringLiteral("-");
            continue;
        }
        // The id is printed only for entries without children, so a mount's submenu shows as
        // "/home/u/mnt — Mounted" while its child reads "unmount:a Unmount".
        QString line = indent + (item.children.isEmpty() ? item.id + QStringLiteral(" ") : QString()) + item.text;
        if (!item.enabled)
            line += QStringLiteral(" [disabled]");
        lines << line;
        lines += outline(item.children, indent + QStringLiteral("  "));
    }
    return lines;
}

// The menu as the tray holds it: texts of the actions, submenus indented.
QStringList menuOutline(const QMenu *menu, const QString &indent = {})
{
    QStringList lines;
    for (const QAction *action : menu->actions()) {
        // The text is what QAction holds, so an ampersand in a path reads && here; disabled
        // entries are not marked.
        lines << indent + (action->isSeparator() ? QStringLiteral("-") : action->text());
        if (action->menu())
            lines += menuOutline(action->menu(), indent + QStringLiteral("  "));
    }
    return lines;
}

} // namespace

class TestTrayMenu : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_host = std::make_unique<TestHost>(m_dir->path());
        m_host->storageSet(Preferences::languageKey, QStringLiteral("en"));
        m_prefs = std::make_unique<Preferences>(*m_host);
        m_i18n = std::make_unique<I18n>(*m_host, *m_prefs);
        m_server = std::make_unique<ServerStore>(*m_host, *m_prefs);
        m_mounts = std::make_unique<MountStore>(*m_host, *m_server);
        m_watchdog = std::make_unique<ServerWatchdog>(*m_server, *m_i18n);
        m_tray = std::make_unique<Tray>();
        m_host->setTray(m_tray.get());
    }
    void cleanup()
    {
        m_watchdog.reset();
        m_mounts.reset();
        m_server.reset();
        m_i18n.reset();
        m_host.reset();
        m_tray.reset();
        m_dir.reset();
    }

    void describesTheState_data()
    {
        QTest::addColumn<TrayServerState>("server");
        QTest::addColumn<MountHealth>("health");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QStringList>("expected");
        const QString s = QStringLiteral("/home/u/mnt");
        QTest::newRow("running, mounted") << TrayServerState::Running << MountHealth::Mounted << false
                                          << QStringList{"server-state Server running [disabled]",
                                                         "server-stop Stop server",
                                                         "-",
                                                         s + " — Mounted",
                                                         "  unmount:a Unmount",
                                                         "  open-folder:a Open folder"};
        QTest::newRow("running, mount busy") << TrayServerState::Running << MountHealth::Starting << true
                                             << QStringList{"server-state Server running [disabled]",
                                                            "server-stop Stop server",
                                                            "-",
                                                            s + " — Starting…",
                                                            "  unmount:a Unmount [disabled]",
                                                            "  open-folder:a Open folder [disabled]"};
        QTest::newRow("starting, waiting") << TrayServerState::Starting << MountHealth::WaitingForServer << false
                                           << QStringList{"server-state Server starting… [disabled]",
                                                          "server-start Start server [disabled]",
                                                          "-",
                                                          s + " — Waiting for the server",
                                                          "  unmount:a Unmount",
                                                          "  open-folder:a Open folder [disabled]"};
        QTest::newRow("ended, failed") << TrayServerState::EndedUnexpectedly << MountHealth::Failed << false
                                       << QStringList{"server-state Server stopped unexpectedly [disabled]",
                                                      "server-start Start server",
                                                      "-",
                                                      s + " — Failed",
                                                      "  mount:a Mount",
                                                      "  open-folder:a Open folder [disabled]"};
        QTest::newRow("stopped, no mounts")
            << TrayServerState::Stopped << MountHealth::NotMounted << false
            << QStringList{"server-state Server stopped [disabled]", "server-start Start server", "-",
                           "no-mounts No mounts [disabled]"};
    }
    void describesTheState()
    {
        QFETCH(TrayServerState, server);
        QFETCH(MountHealth, health);
        QFETCH(bool, busy);
        QFETCH(QStringList, expected);
        QList<TrayMount> mounts;
        if (!QByteArray(QTest::currentDataTag()).contains("no mounts")) {
            // A process of ours runs while it starts and once it is mounted.
            const bool process = health == MountHealth::Starting || health == MountHealth::Mounted;
            mounts << TrayMount{QStringLiteral("a"), QStringLiteral("/home/u/mnt"), mountStatus(health), process, busy};
        }
        QCOMPARE(outline(trayMenuItems(*m_i18n, server, mounts)), expected);
        // Every entry follows the language.
        m_i18n->setLanguage(QStringLiteral("zh-CN"));
        const QStringList chinese = outline(trayMenuItems(*m_i18n, server, mounts));
        QCOMPARE(chinese.size(), expected.size());
        for (qsizetype i = 0; i < chinese.size(); ++i)
            if (expected[i] != QStringLiteral("-"))
                QVERIFY2(chinese[i] != expected[i], qPrintable(chinese[i]));
    }

    // The host's tray shows the page's entries between Show and Quit, texts as they stand, and
    // reports the chosen one; an entry that only changes state is changed in place.
    void trayShowsAndReports()
    {
        QStringList shown;
        {
            TrayMenu menu(*m_host, *m_i18n, *m_server, *m_mounts, m_watchdog.get());
            shown = menuOutline(m_tray->menu());
            QCOMPARE(shown.first(), QStringLiteral("Show"));
            QCOMPARE(shown.last(), QStringLiteral("Quit"));
            QVERIFY(shown.contains(QStringLiteral("Start server")));
            QVERIFY(shown.contains(QStringLiteral("No mounts")));
            // The host's own entries follow the language too.
            m_i18n->setLanguage(QStringLiteral("zh-CN"));
            shown = menuOutline(m_tray->menu());
            QCOMPARE(shown.first(), QStringLiteral("显示"));
            QCOMPARE(shown.last(), QStringLiteral("退出"));
            m_i18n->setLanguage(QStringLiteral("en"));
            QCOMPARE(menuOutline(m_tray->menu()).first(), QStringLiteral("Show"));
        }

        const QString dst = m_dir->filePath(QStringLiteral("R&D_mnt"));
        MountRecord added = record(QStringLiteral("m1"), dst);
        m_host->storageSet(QStringLiteral("mount"), mountStateToStored(MountState{{added}, false}));
        MountStore mounts(*m_host, *m_server);
        TrayMenu withMount(*m_host, *m_i18n, *m_server, mounts, m_watchdog.get());
        shown = menuOutline(m_tray->menu());
        const QString title = QString(dst).replace(u'&', QStringLiteral("&&")) + QStringLiteral(" — Not mounted");
        QVERIFY2(shown.contains(title), qPrintable(shown.join(u'\n')));
        QVERIFY(shown.contains(QStringLiteral("  Mount")));

        QAction *mountAction = m_tray->menu()->findChild<QAction *>(QStringLiteral("mount:m1"));
        QVERIFY(mountAction);
        mounts.mounts().first()->setHealth(MountHealth::Failed);
        QCOMPARE(m_tray->menu()->findChild<QAction *>(QStringLiteral("mount:m1")), mountAction); // same entry
        QVERIFY(menuOutline(m_tray->menu())
                    .contains(QString(title).replace(QStringLiteral("Not mounted"), QStringLiteral("Failed"))));

        // Chosen: Open folder of a mount that is not mounted is no entry to choose; once mounted it is,
        // and the host reports it. The window has one entry, the host's Show.
        QSignalSpy chosen(m_host.get(), &DesktopHost::trayItemTriggered);
        QVERIFY(!m_tray->menu()->findChild<QAction *>(QStringLiteral("open-window")));
        QCOMPARE(menuOutline(m_tray->menu()).filter(QStringLiteral("Open window")).size(), 0);
        QVERIFY(!m_tray->menu()->findChild<QAction *>(QStringLiteral("open-folder:m1"))->isEnabled());
        withMount.trigger(QStringLiteral("open-folder:gone")); // a stale entry does nothing
        QVERIFY(m_host->opened.isEmpty());
        mounts.mounts().first()->setHealth(MountHealth::Mounted);
        QAction *open = m_tray->menu()->findChild<QAction *>(QStringLiteral("open-folder:m1"));
        QVERIFY(open->isEnabled());
        open->trigger();
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(chosen.first().first().toString(), QStringLiteral("open-folder:m1"));
        QCOMPARE(m_host->opened, QStringList{dst});
    }

    // Tooltip and emblem: the server's unexpected end and each mount in trouble, each on a line;
    // told once as it arises, and gone once it is over.
    void problemsShowAndAreAnnounced()
    {
        const QString dst = m_dir->filePath(QStringLiteral("mnt"));
        m_host->storageSet(QStringLiteral("mount"),
                           mountStateToStored(MountState{{record(QStringLiteral("m1"), dst)}, false}));
        MountStore mounts(*m_host, *m_server);
        m_tray->attach(nullptr);
        TrayStatus status(*m_host, *m_i18n, *m_server, &mounts, m_watchdog.get());
        QSignalSpy arose(&status, &TrayStatus::problemArose);
        QVERIFY(!m_tray->attention());
        QCOMPARE(m_tray->icon()->toolTip(), QStringLiteral("Skein Desktop\nServer stopped\nMounts up: 0"));

        Mount *r = mounts.mounts().first();
        r->setHealth(MountHealth::Failed);
        QVERIFY(m_tray->attention());
        QCOMPARE(arose.size(), 1);
        QCOMPARE(arose.first().first().toString(), QStringLiteral("Mount failed: ") + dst);
        QVERIFY(m_tray->icon()->toolTip().endsWith(QStringLiteral("\nMount failed: ") + dst));
        r->setHealth(MountHealth::Failed); // the same trouble again is no news
        QCOMPARE(arose.size(), 1);

        // Waiting for a server nobody ended unexpectedly (the user's own Stop) is no trouble
        // (tst_traystatus has the cases).
        r->setHealth(MountHealth::WaitingForServer);
        QVERIFY(!m_tray->attention());
        QCOMPARE(arose.size(), 1);

        // The server ended by itself.
        r->setHealth(MountHealth::NotMounted);
        Q_EMIT m_server->endedUnexpectedly(ServerEnd{{}, 9, {}, {}});
        QVERIFY(m_tray->attention());
        QCOMPARE(arose.size(), 2);
        QCOMPARE(arose.last().first().toString(), QStringLiteral("Server stopped unexpectedly"));
        // In the other language the tooltip changes, and nothing is told again.
        m_i18n->setLanguage(QStringLiteral("zh-CN"));
        QVERIFY(m_tray->icon()->toolTip().contains(QStringLiteral("服务意外停止")));
        QCOMPARE(arose.size(), 2);
        // The user's Start ends it.
        Q_EMIT m_server->startRequested();
        QVERIFY(!m_tray->attention());
        QVERIFY(!m_tray->icon()->toolTip().contains(QStringLiteral("服务意外停止")));
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TestHost> m_host;
    std::unique_ptr<Preferences> m_prefs;
    std::unique_ptr<I18n> m_i18n;
    std::unique_ptr<ServerStore> m_server;
    std::unique_ptr<MountStore> m_mounts;
    std::unique_ptr<ServerWatchdog> m_watchdog;
    // Declared last, so it would be destroyed before m_host if cleanup() did not release both
    // earlier in the right order.
    std::unique_ptr<Tray> m_tray;
};

// The menu is a QMenu, which needs a QApplication; QTEST_MAIN creates one in a program built with
// Qt Widgets.
QTEST_MAIN(TestTrayMenu)
#include "tst_traymenu.moc"
