/*
 * Reacts to server ends that nobody asked for: it counts them, restarts the server after a growing
 * delay or gives up, and words the outcome for the user. An end reported by the store goes through
 * onEnded(), which arms m_restartTimer; its timeout calls restartNow(), and the pid that follows
 * moves the state to Restarted. Starts and stops from elsewhere clear the row through
 * onUserAction(). The texts are built on request from m_state, m_end and m_delay, so those must be
 * set before a text is asked for.
 */
#include "serverwatchdog.h"

#include "core/pageerror.h"
#include "core/pagelog.h"
#include "locales/i18n.h"
#include "settings/preferences.h"

#include <QMap>

#include <algorithm>

namespace skein {

// With the default policy attempts 1, 2 and 3 wait 1000, 2000 and 4000 ms; attempt 7 doubles up to
// 64000 and is cut to 60000. Doubling ends once the maximum is reached, so a large attempt number
// does not keep growing the value.
std::chrono::milliseconds RestartPolicy::delayBefore(int attempt) const
{
    auto delay = firstDelay;
    for (int i = 1; i < attempt && delay < maxDelay; ++i)
        delay *= 2;
    return std::min(delay, maxDelay);
}

QString signalText(int signal)
{
    static const QMap<int, QString> names = {
        {1, QStringLiteral("SIGHUP")},   {2, QStringLiteral("SIGINT")},   {3, QStringLiteral("SIGQUIT")},
        {4, QStringLiteral("SIGILL")},   {6, QStringLiteral("SIGABRT")},  {7, QStringLiteral("SIGBUS")},
        {8, QStringLiteral("SIGFPE")},   {9, QStringLiteral("SIGKILL")},  {11, QStringLiteral("SIGSEGV")},
        {13, QStringLiteral("SIGPIPE")}, {15, QStringLiteral("SIGTERM")},
    };
    const QString name = names.value(signal);
    return name.isEmpty() ? QString::number(signal) : QStringLiteral("%1 (%2)").arg(signal).arg(name);
}

ServerWatchdog::ServerWatchdog(ServerStore &server, I18n &i18n, QObject *parent)
    : QObject(parent), m_server(server), m_i18n(i18n)
{
    m_clock.start();
    m_restartTimer.setSingleShot(true);
    m_stableTimer.setSingleShot(true);
    connect(&server, &ServerStore::endedUnexpectedly, this, &ServerWatchdog::onEnded);
    // The store announces our own restarts with this signal too. Without the m_ownStart test a
    // restart would clear the failures counted so far, and a crash loop would go unnoticed.
    connect(&server, &ServerStore::startRequested, this, [this] {
        if (!m_ownStart)
            onUserAction();
    });
    connect(&server, &ServerStore::stopRequested, this, &ServerWatchdog::onUserAction);
    connect(&server, &ServerStore::pidChanged, this, &ServerWatchdog::onPidChanged);
    connect(&server.preferences(), &Preferences::autoRestartChanged, this, &ServerWatchdog::onAutoRestartChanged);
    connect(&m_restartTimer, &QTimer::timeout, this, [this] {
        restartNow().then([] {}, [](const std::exception &) {}); // restartNow handles its own failures
    });
    // Just the attempt count goes back, so the next end waits the first delay and is announced
    // again. The state stays Restarted and notice() keeps its words.
    connect(&m_stableTimer, &QTimer::timeout, this, [this] { m_attempt = 0; });
    connect(&i18n, &I18n::languageChanged, this, &ServerWatchdog::changed);
}

void ServerWatchdog::onEnded(const ServerEnd &end)
{
    m_stableTimer.stop();
    m_end = end;
    const qint64 now = m_clock.elapsed();
    m_failures.append(now);
    // A sliding window: with the defaults an end 120000 ms old still counts, one 120001 ms old is
    // dropped.
    m_failures.removeIf([&](qint64 at) { return now - at > m_policy.loopWindow.count(); });
    const QString title = m_i18n.translate(QStringLiteral("server_ended_title"));
    const QString what = end.lastErrorLine.isEmpty() ? describeEnd() : end.lastErrorLine;

    if (!m_server.preferences().autoRestart()) {
        m_attempt = 0;
        setState(State::Ended);
        notify(title, what, true);
        return;
    }
    // In an unbroken row with the defaults, the waits before the fifth end add up to 1 + 2 + 4 + 8
    // = 15 seconds, well inside the window. The state is set before the notification because
    // notice() picks its words by it.
    if (m_failures.size() >= m_policy.loopFailures) {
        qCWarning(lcPage) << "the server ended" << m_failures.size() << "times in a row; no more restarts";
        m_attempt = 0;
        m_failures.clear();
        setState(State::GaveUp);
        notify(m_i18n.translate(QStringLiteral("server_restart_gave_up_title")), notice(), true);
        return;
    }
    ++m_attempt;
    // Set before setState(), since a listener to changed() may read notice(), which quotes this
    // delay.
    m_delay = m_policy.delayBefore(m_attempt);
    m_restartTimer.start(m_delay);
    setState(State::Restarting);
    // Only the first end of a row is announced; the Home view tells the rest.
    if (m_attempt == 1)
        notify(title, what + QLatin1Char('\n') + restartPhrase(), false);
}

QCoro::Task<> ServerWatchdog::restartNow()
{
    // The flag falls before the wait below, so a start by the user in the meantime still counts as
    // a user action.
    m_ownStart = true;
    QCoro::Task<> start = m_server.startServer(); // announces the start before its first pause
    m_ownStart = false;
    // If the user stepped in or auto-restart was turned off meanwhile, the state is no longer
    // Restarting and the failure is dropped. Otherwise it carries neither code nor signal, so
    // describeEnd() falls back to the error.
    try {
        co_await start;
    } catch (const std::exception &e) {
        // A server that cannot even be started counts as one more failure of the row.
        if (m_state == State::Restarting)
            onEnded(ServerEnd{{}, {}, errorDisplayText(e), {}, failureValue(e)});
    }
}

void ServerWatchdog::onUserAction()
{
    m_restartTimer.stop();
    m_stableTimer.stop();
    m_attempt = 0;
    m_failures.clear();
    setState(State::Quiet);
}

void ServerWatchdog::onPidChanged(qint64 pid)
{
    // The pid also changes to -1 when a process ends, and a server the user started leaves the
    // state Quiet.
    if (pid <= 0 || m_state != State::Restarting)
        return;
    m_stableTimer.start(m_policy.loopWindow);
    setState(State::Restarted);
}

void ServerWatchdog::onAutoRestartChanged(bool on)
{
    // Turning the setting on does not start a server that has already ended; turning it off
    // cancels a restart still waiting.
    if (!on && m_state == State::Restarting) {
        m_restartTimer.stop();
        m_attempt = 0;
        setState(State::Ended);
    }
}

void ServerWatchdog::setState(State state)
{
    m_state = state;
    // Emitted even when the state stays the same: a failed restart goes from Restarting to
    // Restarting with a new end and delay to show.
    Q_EMIT changed();
}

void ServerWatchdog::notify(const QString &title, const QString &text, bool offerStart)
{
    Notification notification{title, text, Notification::Urgency::Critical, {}};
    if (offerStart)
        notification.actions << NotificationAction{startServerAction,
                                                   m_i18n.translate(QStringLiteral("tray_start_server"))};
    notification.actions << NotificationAction{showLogAction,
                                               m_i18n.translate(QStringLiteral("notification_show_log"))};
    m_server.host().tray.notify(notification);
    Q_EMIT notified(title, text);
}

QString ServerWatchdog::describeEnd() const
{
    if (m_end.signal)
        return m_i18n.translate(QStringLiteral("server_ended_signal"),
                                {{QStringLiteral("signal"), signalText(*m_end.signal)}});
    if (m_end.code)
        return m_i18n.translate(QStringLiteral("server_ended_code"), {{QStringLiteral("code"), *m_end.code}});
    // The failure is put into words at each call, so the text follows a change of language; the
    // stored error text serves when there is no failure.
    const QString error = m_end.failure.isEmpty() ? m_end.error : failureValueText(m_end.failure, m_i18n.translator());
    return m_i18n.translate(QStringLiteral("server_ended_error"), {{QStringLiteral("error"), error}});
}

QString ServerWatchdog::restartPhrase() const
{
    // Rounds up to whole seconds: 1500 ms becomes 2499 and is cut to 2, while 1000 becomes 1999
    // and stays 1.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(m_delay + std::chrono::milliseconds(999));
    return m_i18n.translate(QStringLiteral("server_restarting_in"),
                            {{QStringLiteral("seconds"), qint64(seconds.count())}});
}

QString ServerWatchdog::notice() const
{
    QStringList parts;
    switch (m_state) {
    case State::Quiet:
        return {};
    case State::GaveUp:
        parts << m_i18n.translate(
            QStringLiteral("server_restart_gave_up"),
            {{QStringLiteral("count"), m_policy.loopFailures},
             {QStringLiteral("minutes"),
              qint64(std::chrono::duration_cast<std::chrono::minutes>(m_policy.loopWindow).count())}});
        break;
    case State::Ended:
    case State::Restarting:
    case State::Restarted:
        parts << describeEnd();
        break;
    }
    if (!m_end.lastErrorLine.isEmpty())
        parts << m_i18n.translate(QStringLiteral("server_last_error"), {{QStringLiteral("line"), m_end.lastErrorLine}});
    if (m_state == State::Restarting)
        parts << restartPhrase();
    if (m_state == State::Restarted)
        parts << m_i18n.translate(QStringLiteral("server_restarted"));
    return parts.join(QLatin1Char(' '));
}

} // namespace skein
