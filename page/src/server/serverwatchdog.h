#pragma once

#include "serverstore.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>

namespace skein {

class I18n;

/*! \brief When an unexpectedly ended server is started again, and when that stops. */
struct RestartPolicy {
    std::chrono::milliseconds firstDelay{1000};
    std::chrono::milliseconds maxDelay{60000};
    /*! \brief This many ends within loopWindow make a crash loop: no more restarts. */
    int loopFailures = 5;
    std::chrono::milliseconds loopWindow{120000};

    /*! \brief The wait before restart \a attempt (1-based) of a row of failures: the first delay,
        doubled at each further attempt, never above the maximum. */
    std::chrono::milliseconds delayBefore(int attempt) const;
};

/*! \brief The ids of the actions on the watchdog's notifications. */
inline const QString startServerAction = QStringLiteral("server-start");
inline const QString showLogAction = QStringLiteral("show-log");

/*! \brief "9 (SIGKILL)" for the usual signals, else the number alone. */
QString signalText(int signal);

/*! \brief Watches the server for ends nobody asked for: tells the user (a notification and words for
    the Home view, in the active language) and, with the auto-restart setting on, starts it again
    after a growing pause until it looks like a crash loop. Stops, restarts and starts by the user
    or the schedule end any of this. */
class ServerWatchdog : public QObject {
    Q_OBJECT
public:
    enum class State { Quiet, Ended, Restarting, Restarted, GaveUp };

    ServerWatchdog(ServerStore &server, I18n &i18n, QObject *parent = nullptr);

    void setPolicy(const RestartPolicy &policy) { m_policy = policy; }
    RestartPolicy policy() const { return m_policy; }
    State state() const { return m_state; }
    /*! \brief What happened, in words, for the Home view; empty while there is nothing to tell. */
    QString notice() const;

Q_SIGNALS:
    void changed();
    /*! \brief The user is told through a notification with this \a title and \a text. */
    void notified(const QString &title, const QString &text);

private:
    void onEnded(const ServerEnd &end);
    void onUserAction();
    void onPidChanged(qint64 pid);
    void onAutoRestartChanged(bool on);
    QCoro::Task<> restartNow();
    void setState(State state);
    // Critical: nobody asked for the end. Start is offered while no restart is on its way.
    void notify(const QString &title, const QString &text, bool offerStart);
    QString describeEnd() const;
    QString restartPhrase() const;

    ServerStore &m_server;
    I18n &m_i18n;
    RestartPolicy m_policy;
    State m_state = State::Quiet;
    ServerEnd m_end;
    QElapsedTimer m_clock;
    QList<qint64> m_failures; // when the recent unexpected ends happened, on m_clock
    int m_attempt = 0;        // restarts in the current row of failures
    std::chrono::milliseconds m_delay{0};
    QTimer m_restartTimer;
    QTimer m_stableTimer; // a restarted server that runs this long ends the row of failures
    bool m_ownStart = false;
};

} // namespace skein
