/*
 * Keeps the tray icon's menu in step with the server and the mounts, and runs what is picked there
 * or on a notification. Change signals lead to refresh(), which takes a snapshot of the state,
 * turns it into items with trayMenuItems() and hands them to the host only when they differ from
 * the last ones. The item ids carry the way back: trigger() takes the id apart, finds the mount
 * again and checks the state anew, as it may have changed since the menu was drawn. Failures are
 * gathered in m_failures, which passes them on as one notification.
 */
#include "session/traymenu.h"

#include "core/pageerror.h"
#include "core/pagelog.h"
#include "locales/i18n.h"
#include "mounts/mountmender.h"
#include "mounts/mountstore.h"
#include "server/serverstore.h"
#include "server/serverwatchdog.h"

#include <QDir>
#include <QPointer>

namespace skein {

namespace {

QString serverStateKey(TrayServerState state)
{
    switch (state) {
    case TrayServerState::Running:
        return QStringLiteral("tray_server_running");
    case TrayServerState::Starting:
        return QStringLiteral("tray_server_starting");
    case TrayServerState::EndedUnexpectedly:
        return QStringLiteral("tray_problem_server");
    case TrayServerState::Stopped:
        break;
    }
    // Stopped leaves the switch to end here, which also gives a value outside the enum a text.
    return QStringLiteral("tray_server_stopped");
}

TrayMenuItem action(const QString &id, const QString &text, bool enabled = true)
{
    TrayMenuItem item;
    item.id = id;
    item.text = text;
    item.enabled = enabled;
    return item;
}

TrayMenuItem separator()
{
    TrayMenuItem item;
    item.separator = true;
    return item;
}

} // namespace

// Copies out what the menu needs, so that trayMenuItems() works without a live Mount.
TrayMount trayMount(const Mount &mount)
{
    return {mount.id(), mount.settings().dst, mountStatus(mount), mount.hasProcess(), mount.isBusy()};
}

// Builds the items from its arguments alone, so the same state and language give equal items;
// refresh() relies on that to skip needless updates.
QList<TrayMenuItem> trayMenuItems(const I18n &i18n, TrayServerState server, const QList<TrayMount> &mounts)
{
    const auto t = [&i18n](const QString &key, const QVariantMap &values = {}) { return i18n.translate(key, values); };
    QList<TrayMenuItem> items;
    items << action(QStringLiteral("server-state"), t(serverStateKey(server)), false);
    // Start and stop are never offered together. While the server is starting, the start item is
    // shown but disabled.
    if (server == TrayServerState::Running)
        items << action(QStringLiteral("server-stop"), t(QStringLiteral("tray_stop_server")));
    else
        items << action(QStringLiteral("server-start"), t(QStringLiteral("tray_start_server")),
                        server != TrayServerState::Starting);
    items << separator();
    // Each mount becomes a submenu whose own entry has no id; only its children can be triggered.
    // An idle mount with id 7 that waits for the server gets unmount:7 enabled and open-folder:7
    // disabled.
    for (const TrayMount &mount : mounts) {
        TrayMenuItem entry;
        entry.text = QDir::toNativeSeparators(mount.dst) + QStringLiteral(" — ") + mountStatusText(i18n, mount.status);
        // Mount and Unmount take turns as on the Mount tab; a mount waiting for the server can be let go.
        if (mount.hasProcess || mount.status.health == MountHealth::WaitingForServer)
            entry.children << action(QStringLiteral("unmount:") + mount.id, t(QStringLiteral("unmount")), !mount.busy);
        else
            entry.children << action(QStringLiteral("mount:") + mount.id, t(QStringLiteral("mount")), !mount.busy);
        entry.children << action(QStringLiteral("open-folder:") + mount.id, t(QStringLiteral("open_folder")),
                                 mount.status.health == MountHealth::Mounted);
        items << entry;
    }
    if (mounts.isEmpty())
        items << action(QStringLiteral("no-mounts"), t(QStringLiteral("tray_no_mounts")), false);
    // The host's own "Show" opens the window: no second entry for it.
    return items;
}

TrayMenu::TrayMenu(Host host, I18n &i18n, ServerStore &server, MountStore &mounts, ServerWatchdog *watchdog,
                   QObject *parent)
    : QObject(parent), m_host(host), m_i18n(i18n), m_server(server), m_mounts(mounts), m_watchdog(watchdog),
      m_failures(
          1500, [this](const QStringList &texts) { m_host.tray.notify(trayActionsFailedNotification(texts)); }, this)
{
    connect(&host.processes, &Processes::ending, &m_failures, &NoticeBurst::drop);
    connect(&server, &ServerStore::pidChanged, this, &TrayMenu::refresh);
    connect(&server, &ServerStore::startingChanged, this, &TrayMenu::refresh);
    connect(&i18n, &I18n::languageChanged, this, &TrayMenu::refresh);
    mounts.forEachMount(this, [this](Mount *mount) {
        connect(mount, &Mount::stateChanged, this, &TrayMenu::refresh);
        connect(mount, &Mount::busyChanged, this, &TrayMenu::refresh);
        connect(mount, &Mount::settingsChanged, this, &TrayMenu::refresh);
        // A new upload count redraws the menu only while the mount waits for its uploads;
        // otherwise it is left to the next refresh.
        connect(mount, &Mount::uploadsChanged, this, [this, mount] {
            if (mount->waitingForUploads())
                refresh();
        });
    });
    connect(&mounts, &MountStore::mountAdded, this, &TrayMenu::refresh);
    connect(&mounts, &MountStore::mountRemoved, this, &TrayMenu::refresh);
    // The flag is cleared as it is read, so a burst with many skipped refreshes ends in one
    // rebuild, and a burst with none in no rebuild.
    connect(&mounts, &MountStore::burstEnded, this, [this] {
        if (std::exchange(m_refreshWanted, false))
            refresh();
    });
    if (watchdog)
        connect(watchdog, &ServerWatchdog::changed, this, &TrayMenu::refresh);
    connect(&host.tray, &TrayIcon::trayItemTriggered, this, &TrayMenu::trigger);
    connect(&host.tray, &TrayIcon::notificationAction, this, &TrayMenu::act);
    // The signals above report later changes only, so the first menu has to be asked for here.
    refresh();
}

// The order decides: a process that runs counts first, then a start under way, and only then the
// watchdog's state, so an earlier unexpected end does not hide a server that is back.
TrayServerState TrayMenu::serverState() const
{
    if (m_server.pid() != -1)
        return TrayServerState::Running;
    if (m_server.starting())
        return TrayServerState::Starting;
    // Without a watchdog an unexpected end shows as Stopped.
    if (m_watchdog && m_watchdog->state() != ServerWatchdog::State::Quiet &&
        m_watchdog->state() != ServerWatchdog::State::Restarted)
        return TrayServerState::EndedUnexpectedly;
    return TrayServerState::Stopped;
}

void TrayMenu::refresh()
{
    // Thirty mounts starting together would rebuild the menu a hundred times.
    if (m_mounts.inBurst()) {
        // Remembered for the burstEnded handler; without the flag the menu would stay as it was
        // before the burst.
        m_refreshWanted = true;
        return;
    }
    QList<TrayMount> mounts;
    mounts.reserve(m_mounts.mounts().size());
    for (const Mount *mount : m_mounts.mounts())
        mounts << trayMount(*mount);
    const QList<TrayMenuItem> items = trayMenuItems(m_i18n, serverState(), mounts);
    const QStringList fixedTexts{m_i18n.translate(QStringLiteral("tray_show")),
                                 m_i18n.translate(QStringLiteral("tray_quit"))};
    // Stands before the early return below, so that changed fixed texts reach the tray even when
    // the items are equal.
    if (fixedTexts != m_fixedTexts) {
        m_fixedTexts = fixedTexts;
        m_host.tray.setTrayFixedTexts(fixedTexts.at(0), fixedTexts.at(1));
    }
    // Several signals can report one change. A field added to TrayMenuItem has to take part in its
    // comparison, or a change in that field alone would not reach the tray.
    if (items == m_items)
        return;
    m_items = items;
    m_host.tray.setTrayMenu(items);
}

void TrayMenu::trigger(const QString &id)
{
    // open-folder:7 splits into open-folder and 7. The second section runs to the end, so a record
    // id with a colon in it stays whole. Ids that match no branch below do nothing.
    const QString kind = id.section(u':', 0, 0);
    const QString recordId = id.section(u':', 1);
    if (id == QLatin1String("server-start")) {
        // Checked again because the click may come from an outdated menu, and act() also gets here
        // from a notification.
        if (m_server.pid() == -1 && !m_server.starting())
            run(m_server.startServer(), QStringLiteral("start the server"));
    } else if (id == QLatin1String("server-stop")) {
        if (m_server.pid() != -1)
            run(m_server.stopServer(), QStringLiteral("stop the server"));
    } else if (kind == QLatin1String("mount") || kind == QLatin1String("unmount") ||
               kind == QLatin1String("open-folder")) {
        Mount *mount = m_mounts.find(recordId);
        if (!mount)
            return; // removed since the menu was drawn
        if (kind == QLatin1String("open-folder")) {
            try {
                m_host.desktop.openWithSystem(mount->settings().dst);
            } catch (const std::exception &e) {
                // This call fails by throwing directly, not through a task, so its error is added
                // here just as run() does for tasks.
                m_failures.add(errorDisplayText(e, m_i18n.translator()));
            }
        } else if (!mount->isBusy()) {
            run(kind == QLatin1String("mount") ? mount->mount() : mount->unmount(), id);
        }
    }
}

void TrayMenu::act(const QString &actionId)
{
    if (actionId == QLatin1String("default") || actionId == showLogAction) {
        m_host.desktop.showMainWindow();
    } else if (actionId == startServerAction) {
        trigger(QStringLiteral("server-start"));
    } else if (actionId.startsWith(mountAgainAction)) {
        // The ids follow the prefix, separated by commas: 3,8 gives two mounts. Skipping empty
        // parts makes a bare prefix yield no id instead of one empty id.
        const QStringList ids = actionId.mid(mountAgainAction.size()).split(u',', Qt::SkipEmptyParts);
        for (const QString &id : ids) {
            Mount *mount = m_mounts.find(id);
            if (mount && !mount->hasProcess()) // removed, or mounted by hand since
                trigger(QStringLiteral("mount:") + id);
        }
    }
}

// Nobody awaits the task, so its failure would go unseen without this handler. The failure is
// logged in any case; the QPointer keeps the notification from touching a TrayMenu destroyed
// before the task ended.
void TrayMenu::run(QCoro::Task<> task, const QString &what)
{
    task.then([] {},
              [self = QPointer<TrayMenu>(this), what](const std::exception &e) {
                  qCWarning(lcPage).noquote() << "tray:" << what << "failed:" << errorDisplayText(e);
                  if (self)
                      self->m_failures.add(errorDisplayText(e, self->m_i18n.translator()));
              });
}

} // namespace skein
