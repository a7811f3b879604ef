#pragma once

#include "host.h"
#include "server/admintoken.h"
#include "server/serverprogram.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoroTask>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

namespace skein {

class Preferences;

class LogModel;

/*! \brief How the server process ended when nobody asked it to. */
struct ServerEnd {
    std::optional<int> code;   // exit code of a normal exit
    std::optional<int> signal; // the signal that ended it
    QString error;             // the host's error text, when the process failed instead of exiting
    QString lastErrorLine;     // the last line of its output that reads as an error, plain text
    QVariantMap failure;       // the failure behind error, when there was one (failureValue())
};

/*! \brief Whether a line of server output (plain text) reads as an error: a level word such as ERRO,
    ERROR, FATA, FATAL, PANI, PANIC, or "failed"/"error" as a word; never a line led by a lower level
    (WARN, INFO, DEBUG, TRACE). */
bool isErrorLine(const QString &plainLine);

/*! \brief One line of the server's output (plain text) with when it came, on the store's clock. */
struct TimedLine {
    QString text;
    qint64 atMs = 0;
    bool errorStream = false;
};

/*! \brief Lines printed this long before an end count as printed as it ended. */
inline constexpr qint64 endingWindowMs = 5000;
/*! \brief The most lines kept for that (a panic's stack trace included). */
inline constexpr qsizetype endingLinesKept = 64;

/*! \brief The line a notice of an unexpected end names: of the lines in \a tail printed within
    endingWindowMs before \a endedAtMs, the last that reads as an error, else the last on the error
    stream; empty when the server printed nothing as it ended (an old line is never news of this end). */
QString endingLine(const QList<TimedLine> &tail, qint64 endedAtMs);

/*! \brief The page-wide state of the server process, with the supervisor
    that starts, stops and restarts the one server process and the queries that run the server
    executable to completion. */
class ServerStore : public QObject {
    Q_OBJECT
public:
    /*! \brief The server log keeps at most this many entries. */
    static constexpr int maxLogEntries = 101;

    /*! \brief Runs the server with the proxy of \a prefs. */
    ServerStore(Host host, Preferences &prefs, QObject *parent = nullptr);
    ~ServerStore() override;

    Host host() const { return m_host; }
    Preferences &preferences() const { return m_prefs; }
    /*! \brief Set once by the start-up sequence; every command uses it. */
    void setDataDir(const QString &dir) { m_dataDir = dir; }
    QString dataDir() const { return m_dataDir; }

    qint64 pid() const { return m_pid; }
    QString versionInfo() const { return m_versionInfo; }
    QStringList logs() const;
    LogModel *logModel() const { return m_logs; }
    bool starting() const { return m_starting; }

    void setPid(qint64 pid);
    void setStarting(bool starting);
    /*! \brief Appends to the bounded log; an own line gets "[SD] " and goes to the diagnostic log too. */
    void addLog(const QString &text, bool own = false);

    /*! \brief Runs `version` once and judges the answer (see judgeVersionAnswer); sets the version
        text when it passed. Never throws: a run that failed or timed out is a failed check. */
    QCoro::Task<VersionCheck> checkVersion();

    QCoro::Task<> startServer();
    /*! \brief Stops the running server; what was set with setBeforeStop() runs first, while the
        server still answers. The server is asked to end and given the host's grace time before it
        is killed (see endServer()); resolves once it ended. */
    QCoro::Task<> stopServer();
    /*! \brief The program's way down: ends the server process as a stop does, without a stop step
        of the page (no log line, nothing run before it). */
    QCoro::Task<> endForExit();
    /*! \brief What must happen before any stop of a running server (Stop, Restart, the schedule). */
    void setBeforeStop(std::function<QCoro::Task<>()> hook) { m_beforeStop = std::move(hook); }
    QCoro::Task<> restartServer();

    /*! \brief \a words followed by `--data=<dataDir>`: the command line of every server command. */
    QStringList commandArguments(QStringList words) const;
    /*! \brief Runs the server executable with commandArguments(\a words) to completion. */
    QCoro::Task<ProcessOutput> runServerCommand(QStringList words);
    QCoro::Task<QString> queryServerVersion();
    /*! \brief A fresh administrator token from `admin token`. Only the token gate keeps one (openGate()). */
    QCoro::Task<QString> queryAdminToken();
    /*! \brief `config.json` of dataDir, parsed: the one reader of that file. Fails when missing or not JSON. */
    QCoro::Task<nlohmann::ordered_json> readServerConfig();
    /*! \brief The server's web port from config.json, checked by serverPort(). */
    QCoro::Task<quint16> readServerPort();
    /*! \brief The port of config.json once our own server holds its listening socket there: the only
        port the administrator token may be sent to. Waits up to listenWaitMs while the server starts;
        fails with "the server is not running" or "port N is used by another program". */
    QCoro::Task<quint16> ownServerPort();
    /*! \brief How long ownServerPort() waits for a starting server to listen. */
    static constexpr int listenWaitMs = 20000;
    /*! \brief The port of the token gate (System::tokenGate), once it is open for our own server: the
        first call for a server process waits for ownServerPort() and asks `admin token` once; calls
        while that is under way share it. The gate keeps the token for the life of that process, is
        closed as soon as it ends, and asks again when the server refuses the token (renewGateToken()).
        Fails as ownServerPort() does, or with the token command's failure. */
    QCoro::Task<quint16> openGate();
    /*! \brief Asks `admin token` again for the gate, once for the calls that ask while it runs. */
    QCoro::Task<> renewGateToken();
    /*! \brief The gate openGate() opens: every client of this server's gate gets its credential here. */
    TokenGate &gate() const { return m_host.system.tokenGate(); }
    /*! \brief The credential this store's own API calls present to the gate. */
    QByteArray apiCredential() const { return m_apiCredential; }

    /*! \brief The port another program held when our server last ended, else 0. */
    quint16 portTaken() const { return m_portTaken; }

Q_SIGNALS:
    void pidChanged(qint64 pid);
    void versionInfoChanged(const QString &versionInfo);
    void startingChanged(bool starting);
    /*! \brief The server process ended without a stop or restart asking for it. */
    void endedUnexpectedly(const ServerEnd &end);
    /*! \brief A start (also of a restart) or a stop begins. */
    void startRequested();
    void stopRequested();
    void portTakenChanged(quint16 port);
    /*! \brief The current server process is over, asked or not (after pid() turned -1). */
    void serverEnded();
    /*! \brief A token round of openGate() or renewGateToken() ended, with or without a token. */
    void gateRoundEnded();
    /*! \brief The current server's output said it listens. */
    void listeningAnnounced();

private:
    // How a server we ended went: the end line says which.
    enum class EndWay { NotAsked, Asked, KilledAtOnce, KilledAfterGrace };

    // Asks the current server to end, waits up to the host's grace time for its end (never blocking
    // the thread), then kills it: a server in the middle of a database write gets to finish it.
    QCoro::Task<> endServer();
    // Resolves once the child \a childId is over, or false when \a ms passed first.
    QCoro::Task<bool> waitForEnd(quint64 childId, int ms);
    // What the end line adds about how we ended the current server.
    QString endWayNote() const;
    void onServerClosed(quint64 childId, std::optional<int> code, std::optional<int> signal);
    void onServerError(quint64 childId, const QString &text);
    void onServerLine(quint64 childId, const QString &line, bool errorStream);
    void forgetServer();
    bool isCurrent(quint64 childId) const;
    nlohmann::ordered_json readConfigNow();
    void setPortTaken(quint16 port);
    void notePortTaken();

    Host m_host;
    Preferences &m_prefs;
    LogModel *m_logs;
    QString m_dataDir;
    qint64 m_pid = -1;
    QString m_versionInfo;
    bool m_starting = false;
    quint16 m_portTaken = 0;
    // The current server said it listens: where the system cannot name a port's holder, that is
    // the sign the port is ours.
    bool m_announcedListening = false;
    bool m_ending = false;
    std::function<QCoro::Task<>()> m_beforeStop;
    QPointer<TokenGate> m_gate;
    QByteArray m_apiCredential;
    bool m_gateRound = false;     // a token command for the gate is under way
    quint16 m_gateServerPort = 0; // the server port the gate was last opened for

    // The current server command and, once spawned, its child handle. Events of any other child
    // (one a restart already replaced) only leave their log line.
    QPointer<ChildProcess> m_command;
    std::optional<quint64> m_commandId;
    QPointer<ChildProcess> m_child;
    bool m_stopAsked = false; // the current child is being stopped on purpose
    EndWay m_endWay = EndWay::NotAsked;
    QList<TimedLine> m_tail; // the current child's last lines, for the notice of its end
    QElapsedTimer m_clock;
};

} // namespace skein
