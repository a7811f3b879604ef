/*
 * Derives the tray icon's tooltip, emblem and upload notifications from the server, its watchdog
 * and the mounts. Signals from these sources and from the language lead to one refresh, which
 * works out the full problem list anew and compares it with the previous one. New problems are
 * announced, and the host is called only where emblem or tooltip differ from what was last set.
 * Notices about failing uploads take a separate path through a burst collector, so they reach the
 * user a little later than the tooltip.
 */
#include "session/traystatus.h"

#include "host.h"
#include "locales/i18n.h"
#include "mounts/mountstatus.h"
#include "mounts/mountstore.h"
#include "server/serverstore.h"
#include "server/serverwatchdog.h"

#include <QDir>

#include <algorithm>

namespace skein {

QString trayToolTip(const I18n &i18n, bool serverRunning, int mountsUp, const QList<TrayProblem> &problems,
                    const MountFigures &figures)
{
    QString text =
        QStringLiteral("Skein Desktop\n") +
        i18n.translate(serverRunning ? QStringLiteral("tray_server_running") : QStringLiteral("tray_server_stopped")) +
        QStringLiteral("\n") + i18n.translate(QStringLiteral("tray_mounts_up"), {{QStringLiteral("count"), mountsUp}});
    // Without anything moving the text is empty and the line is left out, so the tooltip has no
    // blank line.
    if (const QString moving = figuresSpokenText(i18n, figures); !moving.isEmpty())
        text += u'\n' + moving;
    for (const TrayProblem &problem : problems)
        text += u'\n' + problem.text;
    return text;
}

TrayStatus::TrayStatus(Host host, I18n &i18n, ServerStore &server, MountStore *mounts, ServerWatchdog *watchdog,
                       QObject *parent)
    : QObject(parent), m_host(host), m_i18n(i18n), m_server(server), m_mounts(mounts), m_watchdog(watchdog),
      m_uploadNotices(
          1500, [this](const QStringList &notices) { m_host.tray.notify(uploadsFailingNotification(m_i18n, notices)); },
          this)
{
    // Notices still waiting for their 1500 ms are discarded once the processes are being ended.
    connect(&host.processes, &Processes::ending, &m_uploadNotices, &NoticeBurst::drop);
    connect(&server, &ServerStore::pidChanged, this, &TrayStatus::refresh);
    connect(&server, &ServerStore::startingChanged, this, &TrayStatus::refresh);
    connect(&i18n, &I18n::languageChanged, this, &TrayStatus::refresh);
    if (mounts) {
        mounts->forEachMount(this, [this](Mount *mount) {
            connect(mount, &Mount::stateChanged, this, &TrayStatus::refresh);
            connect(mount, &Mount::settingsChanged, this, &TrayStatus::refresh);
            connect(mount, &Mount::figuresChanged, this, &TrayStatus::refresh);
        });
        connect(mounts, &MountStore::mountAdded, this, &TrayStatus::refresh);
        connect(mounts, &MountStore::mountRemoved, this, &TrayStatus::refresh);
    }
    if (watchdog)
        connect(watchdog, &ServerWatchdog::changed, this, &TrayStatus::refresh);
    // Sets the first tooltip. A problemArose() emitted here reaches nobody, since no one can be
    // connected yet, so the owner has to read problems() for what was already wrong.
    refresh();
}

// Builds the list from the current state alone, the server's problem first and then at most one
// per mount. The keys carry the mount's id and no translated text, which is what lets refresh()
// recognise a problem across calls.
QList<TrayProblem> TrayStatus::findProblems() const
{
    QList<TrayProblem> found;
    bool serverEndedUnasked = false;
    if (m_watchdog) {
        const ServerWatchdog::State state = m_watchdog->state();
        // The pid is tested as well as the watchdog's state, so the problem goes away as soon as a
        // server has a pid, even while the state still names the earlier end.
        serverEndedUnasked = m_server.pid() == -1 &&
                             (state == ServerWatchdog::State::Ended || state == ServerWatchdog::State::Restarting ||
                              state == ServerWatchdog::State::GaveUp);
        if (serverEndedUnasked)
            found.append({QStringLiteral("server"), m_i18n.translate(QStringLiteral("tray_problem_server")), true});
    }
    if (!m_mounts)
        return found;
    // Mounts wait for the server while it starts, and after the user's own Stop: trouble only when
    // the server ended by itself and is not coming back.
    const bool serverComing = m_server.pid() != -1 || m_server.starting();
    for (const Mount *mount : m_mounts->mounts()) {
        const QVariantMap path{{QStringLiteral("path"), QDir::toNativeSeparators(mount->settings().dst)}};
        const MountStatus status = mountStatus(*mount);
        // Failing uploads are looked at before the health and end this mount's turn with the
        // continue, so a mount is not listed a second time under its health. This is the one
        // problem that carries a notice.
        if (status.key == QLatin1String("mount_state_uploads_failing")) {
            found.append({QStringLiteral("uploads:") + mount->id(),
                          m_i18n.translate(QStringLiteral("tray_problem_mount_uploads"), path), true,
                          m_i18n.translate(QStringLiteral("mount_uploads_failing_text"),
                                           {{QStringLiteral("path"), QDir::toNativeSeparators(mount->settings().dst)},
                                            {QStringLiteral("file"), status.failingFile}})});
            continue;
        }
        switch (mount->health()) {
        case MountHealth::Failed:
            found.append({QStringLiteral("failed:") + mount->id(),
                          m_i18n.translate(QStringLiteral("tray_problem_mount_failed"), path), true});
            break;
        case MountHealth::Unhealthy:
            found.append({QStringLiteral("unhealthy:") + mount->id(),
                          m_i18n.translate(QStringLiteral("tray_problem_mount_unhealthy"), path), true});
            break;
        case MountHealth::WaitingForServer:
            // The server's end is told on its own; a stop the user asked for is no news.
            if (serverEndedUnasked && !serverComing)
                found.append({QStringLiteral("waiting:") + mount->id(),
                              m_i18n.translate(QStringLiteral("tray_problem_mount_waiting"), path), false});
            break;
        case MountHealth::NotMounted:
        case MountHealth::Starting:
        case MountHealth::Mounted:
            break;
        }
    }
    return found;
}

// Safe to call at any time and as often as signals come, because every outward step is taken only
// on a difference from the stored state.
void TrayStatus::refresh()
{
    const QList<TrayProblem> before = m_problems;
    m_problems = findProblems();
    for (const TrayProblem &problem : std::as_const(m_problems)) {
        // Compared by key, since the text changes with the language and would announce everything
        // again after a switch. Only the previous list counts: a problem that goes away and comes
        // back is announced anew.
        const bool known = std::any_of(before.cbegin(), before.cend(),
                                       [&problem](const TrayProblem &old) { return old.key == problem.key; });
        if (!known && problem.unasked) {
            Q_EMIT problemArose(problem.text);
            // Told where the user looks: nothing else says that written files go nowhere.
            if (!problem.notice.isEmpty())
                m_uploadNotices.add(problem.notice);
        }
    }
    // attention() already reads the new list. This has to stand before the early return below,
    // which looks at the tooltip's text only.
    if (attention() != m_attention) {
        m_attention = attention();
        m_host.tray.setTrayAttention(m_attention);
    }
    const int up = m_mounts ? int(std::count_if(m_mounts->mounts().cbegin(), m_mounts->mounts().cend(),
                                                [](const Mount *mount) {
                                                    // Up means answering, as the row's state chip says.
                                                    return mount->health() == MountHealth::Mounted;
                                                }))
                            : 0;
    const MountFigures figures = m_mounts ? m_mounts->totalFigures().value_or(MountFigures{}) : MountFigures{};
    const QString text = trayToolTip(m_i18n, m_server.pid() != -1, up, m_problems, figures);
    if (text == m_text)
        return;
    m_text = text;
    m_host.tray.setTrayToolTip(text);
    Q_EMIT changed();
}

} // namespace skein
