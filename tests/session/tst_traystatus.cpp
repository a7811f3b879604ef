// The tray's emblem and tooltip follow what nobody asked for: a server that ended by itself and the
// mounts left waiting for it, never the user's own Stop.

#include "lighthost.h"
#include "locales/i18n.h"
#include "mounts/mountstate.h"
#include "mounts/mountstore.h"
#include "server/serverstore.h"
#include "server/serverwatchdog.h"
#include "session/traymenu.h"
#include "session/traystatus.h"
#include "settings/preferences.h"

#include <QTemporaryDir>
#include <QTest>

using namespace skein;
using namespace skein::test;

namespace {
// Drives the tray's status and menu through the stores they watch, then reads what reached the
// tray recorded by the light host. The first test replays a row of steps by emitting the server
// store's signals directly, marks its mount as waiting after each one, and compares emblem and
// tooltip. The second makes twelve mounts wait in one call and counts how often the menu was set.
// In both, storage is filled before the stores are built, and the tray objects come last because
// they are given those stores.
enum class Step { UserStop, Killed, UserStart };
} // namespace
Q_DECLARE_METATYPE(Step)

class TestTrayStatus : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void waitingMountsFollowOnlyAnUnaskedEnd_data()
    {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<bool>("emblem");
        QTest::addColumn<bool>("waitingTold");
        QTest::newRow("the user's Stop") << QList<Step>{Step::UserStop} << false << false;
        QTest::newRow("killed") << QList<Step>{Step::Killed} << true << true;
        // The emblem raised by the first step has to go again: a later Stop by the user ends at
        // false and false, although the mount is still marked as waiting.
        QTest::newRow("killed, then the user's Stop") << QList<Step>{Step::Killed, Step::UserStop} << false << false;
        QTest::newRow("killed, then the user's Start") << QList<Step>{Step::Killed, Step::UserStart} << false << false;
    }
    void waitingMountsFollowOnlyAnUnaskedEnd()
    {
        QFETCH(QList<Step>, steps);
        QFETCH(bool, emblem);
        QFETCH(bool, waitingTold);
        QTemporaryDir dir;
        LightHost host(dir.path());
        host.storageSet(Preferences::languageKey, QStringLiteral("en"));
        const QString dst = dir.filePath(QStringLiteral("mnt"));
        MountRecord record;
        record.id = QStringLiteral("m1");
        record.settings.src = QStringLiteral("/");
        record.settings.dst = dst;
        // The one record has to be in storage before MountStore is built; mounts().first() in the
        // loop below relies on its being loaded.
        host.storageSet(QStringLiteral("mount"), mountStateToStored(MountState{{record}, false}));
        Preferences prefs(host);
        I18n i18n(host, prefs);
        ServerStore server(host, prefs);
        MountStore mounts(host, server);
        ServerWatchdog watchdog(server, i18n);
        // Declared after the mounts and the watchdog it points to, so it is destroyed before them.
        TrayStatus status(host, i18n, server, &mounts, &watchdog);

        for (const Step step : steps) {
            switch (step) {
            case Step::UserStop:
                Q_EMIT server.stopRequested();
                break;
            case Step::Killed:
                Q_EMIT server.endedUnexpectedly(ServerEnd{{}, 9, {}, {}});
                break;
            case Step::UserStart:
                Q_EMIT server.startRequested();
                // A start is replayed as two parts, the request and then the starting state, both
                // in place before the mount's health is set.
                server.setStarting(true);
                break;
            }
            // Set after every step, the user's Stop included. Where a row expects no waiting text,
            // the reason is therefore how the server ended, not a mount that was not waiting.
            mounts.mounts().first()->setHealth(MountHealth::WaitingForServer);
        }

        QCOMPARE(host.tray.attention, emblem);
        QCOMPARE(host.tray.toolTip.contains(QStringLiteral("Waiting for the server: ") + dst), waitingTold);
        // The emblem column serves twice: the emblem and the tooltip's line about the unexpected
        // stop must come and go together.
        QCOMPARE(host.tray.toolTip.contains(QStringLiteral("Server stopped unexpectedly")), emblem);
    }

    // Mounts marked for start all wait for the server in one go: the tray's menu is given once,
    // showing every one of them, not once per mount.
    void mountsWaitingTogetherRedrawTheTrayOnce()
    {
        QTemporaryDir dir;
        LightHost host(dir.path());
        host.storageSet(Preferences::languageKey, QStringLiteral("en"));
        MountState state;
        for (int i = 0; i < 12; ++i) {
            MountRecord record;
            record.id = QStringLiteral("m%1").arg(i);
            record.settings.src = QStringLiteral("/");
            record.settings.dst = dir.filePath(record.id);
            // The mark that makes waitForServerOnStart() below include this mount.
            record.settings.mountOnStart = true;
            state.mounts << record;
        }
        host.storageSet(QStringLiteral("mount"), mountStateToStored(state));
        Preferences prefs(host);
        I18n i18n(host, prefs);
        ServerStore server(host, prefs);
        MountStore mounts(host, server);
        ServerWatchdog watchdog(server, i18n);
        TrayStatus status(host, i18n, server, &mounts, &watchdog);
        TrayMenu menu(host, i18n, server, mounts, &watchdog);
        // Taken after the menu object exists, so menus set while building it do not count; only
        // the difference is compared.
        const int menusBefore = host.tray.menusSet;
        mounts.waitForServerOnStart();
        // The burst must be over when the call returns. No event loop runs between that call and
        // the count below, so a redraw put off until later would fail here.
        QVERIFY(!mounts.inBurst());
        // Twelve mounts change state but the count may rise by one only; a redraw per mount would
        // raise it by twelve.
        QCOMPARE(host.tray.menusSet, menusBefore + 1);
        const QList<TrayMenuItem> shown = host.tray.menu;
        for (const MountRecord &record : std::as_const(state.mounts)) {
            const bool listed = std::any_of(shown.cbegin(), shown.cend(), [&record](const TrayMenuItem &item) {
                return item.text.startsWith(record.settings.dst) && item.text.contains(QStringLiteral("Waiting"));
            });
            QVERIFY2(listed, qPrintable(record.settings.dst));
        }
    }
};

// No display is needed, as the tray is read from values the light host recorded.
QTEST_GUILESS_MAIN(TestTrayStatus)
#include "tst_traystatus.moc"
