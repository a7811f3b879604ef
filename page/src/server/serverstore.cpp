#include "serverstore.h"

#include "core/children.h"
#include "core/outsidejson.h"
#include "core/pageerror.h"
#include "core/pagelog.h"
#include "core/pause.h"
#include "logs/logmodel.h"
#include "logs/logrender.h"
#include "serverconfig.h"
#include "settings/preferences.h"

#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTimer>

#include <chrono>

namespace skein {

namespace {

// The line the server writes once its web service listens.
const QString kListeningMarker = QStringLiteral("start HTTP server");
// A killed process is over at once; this only bounds a wait for news of it.
constexpr int kKillWaitMs = 5000;

} // namespace

bool isErrorLine(const QString &plainLine)
{
    static const QRegularExpression levels(QStringLiteral("\\b(ERRO|ERROR|FATA|FATAL|PANI|PANIC)\\b"));
    static const QRegularExpression words(QStringLiteral("\\b(error|failed|fatal|panic)\\b"),
                                          QRegularExpression::CaseInsensitiveOption);
    // A line led by a lower level (a warning about one request) is no error, whatever words it holds.
    static const QRegularExpression lower(QStringLiteral("^(WARN|WARNING|INFO|DEBU|DEBUG|TRAC|TRACE)\\b"));
    if (lower.match(plainLine).hasMatch())
        return false;
    return levels.match(plainLine).hasMatch() || words.match(plainLine).hasMatch();
}

QString endingLine(const QList<TimedLine> &tail, qint64 endedAtMs)
{
    QString stderrLine;
    for (auto it = tail.crbegin(); it != tail.crend() && endedAtMs - it->atMs <= endingWindowMs; ++it) {
        if (isErrorLine(it->text))
            return it->text;
        if (it->errorStream && stderrLine.isEmpty())
            stderrLine = it->text;
    }
    return stderrLine;
}

ServerStore::ServerStore(Host host, Preferences &prefs, QObject *parent)
    : QObject(parent), m_host(host), m_prefs(prefs), m_logs(new LogModel(maxLogEntries, this))
{
    connect(&m_host.processes, &Processes::ending, this, [this] { m_ending = true; });
    TokenGate &gate = m_host.system.tokenGate();
    m_gate = &gate;
    m_apiCredential = gate.addCredential();
    connect(&gate, &TokenGate::tokenRejected, this, [this](qint64 pid) {
        if (pid == m_pid && m_host.system.tokenGate().openFor() == pid)
            renewGateToken().then([] {},
                                  [](const std::exception &e) {
                                      qCWarning(lcPage).noquote()
                                          << "could not renew the admin token:" << errorDisplayText(e);
                                  });
    });
}

ServerStore::~ServerStore()
{
    if (m_gate) // the host may have gone first
        m_gate->removeCredential(m_apiCredential);
}

QStringList ServerStore::logs() const
{
    return m_logs->entries();
}

void ServerStore::setPid(qint64 pid)
{
    if (m_pid == pid)
        return;
    // The token stays with the process it was asked of: any other, or none, starts without it.
    m_host.system.tokenGate().close();
    m_pid = pid;
    Q_EMIT pidChanged(pid);
}

void ServerStore::setStarting(bool starting)
{
    if (m_starting == starting)
        return;
    m_starting = starting;
    Q_EMIT startingChanged(starting);
}

void ServerStore::addLog(const QString &text, bool own)
{
    // Server output goes into the log model unchanged; only the page's own lines get the prefix
    // and the diagnostic log.
    if (!own) {
        m_logs->append(text);
        return;
    }
    const QString line = QStringLiteral("[SD] ") + text;
    qCInfo(lcPage).noquote() << line;
    m_logs->append(line);
}

QCoro::Task<VersionCheck> ServerStore::checkVersion()
{
    const QStringList words{QStringLiteral("version")};
    VersionCheck check;
    try {
        const ProcessOutput out = co_await runServerCommand(words);
        check = judgeVersionAnswer(out);
        if (check.ok()) {
            const QString text = out.stdoutText + QStringLiteral("\nAppVersion: ") + m_host.system.appVersion() +
                                 QStringLiteral("\nHostVersion: ") + m_host.system.hostVersion();
            if (text != m_versionInfo) {
                m_versionInfo = text;
                Q_EMIT versionInfoChanged(text);
            }
        }
    } catch (const HostError &e) {
        check = versionRunFailure(e);
    }
    co_return check;
}

QStringList ServerStore::commandArguments(QStringList words) const
{
    // The list is taken by value, so appending here leaves the caller's list alone. {"version"}
    // with data directory /d becomes "version --data=/d".
    return words << QStringLiteral("--data=") + m_dataDir;
}

bool ServerStore::isCurrent(quint64 childId) const
{
    // After forgetServer() the optional is empty and equals no id, so late events of a finished
    // child are not taken for current ones.
    return m_commandId == childId;
}

QCoro::Task<> ServerStore::startServer()
{
    setStarting(true);
    Q_EMIT startRequested();
    addLog(QStringLiteral("Starting Skein..."), true);

    ChildProcess *command = nullptr;
    try {
        const QStringList args = commandArguments({QStringLiteral("server")}) << QStringLiteral("--log-std");
        command = m_host.processes.command(Program::Server, args, proxyEnvironment(m_prefs.httpProxy()));
    } catch (...) {
        setStarting(false);
        throw;
    }
    const quint64 id = command->id();
    m_command = command;
    m_commandId = id;
    m_child = nullptr;
    m_stopAsked = false;
    m_endWay = EndWay::NotAsked;
    m_tail.clear();
    m_announcedListening = false;
    setPortTaken(0);

    connect(command, &ChildProcess::stdoutLine, this,
            [this, id](const QString &line) { onServerLine(id, line, false); });
    connect(command, &ChildProcess::stderrLine, this,
            [this, id](const QString &line) { onServerLine(id, line, true); });
    connect(command, &ChildProcess::closed, this,
            [this, id](std::optional<int> code, std::optional<int> signal) { onServerClosed(id, code, signal); });
    connect(command, &ChildProcess::error, this, [this, id](const QString &text) { onServerError(id, text); });

    qint64 pid = -1;
    try {
        pid = co_await command->spawn();
    } catch (...) {
        // A failed spawn leaves no process behind: forget it and let the buttons go idle again.
        if (isCurrent(id))
            forgetServer();
        setStarting(false);
        throw;
    }
    // The process may already have ended (or a newer start replaced it) before the spawn resumed us.
    if (isCurrent(id)) {
        m_child = command;
        setPid(pid);
    }
    setStarting(false);
}

QCoro::Task<> ServerStore::stopServer()
{
    if (m_ending)
        co_return; // the host ends the server itself
    addLog(QStringLiteral("Stopping Skein..."), true);
    Q_EMIT stopRequested();
    if (m_child && m_beforeStop)
        co_await m_beforeStop();
    if (m_ending)
        co_return;
    co_await endServer();
}

QCoro::Task<> ServerStore::endForExit()
{
    if (m_ending)
        co_return;
    co_await endServer();
}

QCoro::Task<> ServerStore::endServer()
{
    if (!m_child || !m_commandId)
        co_return;
    const QPointer<ChildProcess> child = m_child;
    const quint64 id = *m_commandId;
    const int graceMs = m_host.processes.childEndGraceMs();
    m_stopAsked = true; // its end is no surprise
    if (m_endWay != EndWay::NotAsked) {
        // Already being ended (a Quit during a Stop): that way down serves this one too.
        co_await waitForEnd(id, graceMs + kKillWaitMs);
        co_return;
    }
    const bool asked = co_await child->requestEnd();
    m_endWay = asked ? EndWay::Asked : EndWay::KilledAtOnce;
    const QPointer<ServerStore> self(this);
    const bool ended = co_await waitForEnd(id, asked ? graceMs : kKillWaitMs);
    // Once the host ends every child itself (the program exits), it kills what is left.
    if (ended || !self || m_ending || !isCurrent(id) || !child)
        co_return;
    m_endWay = EndWay::KilledAfterGrace;
    co_await child->kill();
    co_await waitForEnd(id, kKillWaitMs);
}

QCoro::Task<bool> ServerStore::waitForEnd(quint64 childId, int ms)
{
    const QDeadlineTimer deadline(ms);
    while (isCurrent(childId)) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            co_return false;
        // Never resumes once the store is gone: nobody is left to wait for.
        co_await qCoro(this, &ServerStore::serverEnded, std::chrono::milliseconds(left));
    }
    co_return true;
}

QCoro::Task<> ServerStore::restartServer()
{
    addLog(QStringLiteral("Restarting Skein..."), true);
    setStarting(true);
    try {
        co_await stopServer();
    } catch (...) {
        setStarting(false);
        throw;
    }
    co_await pause(std::chrono::milliseconds(1000));
    co_await startServer();
}

void ServerStore::onServerLine(quint64 childId, const QString &line, bool errorStream)
{
    addLog(line);
    if (!isCurrent(childId))
        return;
    if (line.contains(kListeningMarker) && !std::exchange(m_announcedListening, true))
        Q_EMIT listeningAnnounced();
    const QString plain = logCopyText(line).trimmed();
    if (plain.isEmpty())
        return;
    if (!m_clock.isValid())
        m_clock.start();
    m_tail.append(TimedLine{plain, m_clock.elapsed(), errorStream});
    if (m_tail.size() > endingLinesKept)
        m_tail.removeFirst();
}

void ServerStore::onServerClosed(quint64 childId, std::optional<int> code, std::optional<int> signal)
{
    QString line = childEndLine(QStringLiteral("Command"), code, signal);
    if (isCurrent(childId))
        line += endWayNote();
    addLog(line, true);
    if (!isCurrent(childId))
        return;
    const bool unexpected = !m_stopAsked;
    const ServerEnd end{code, signal, {}, endingLine(m_tail, m_clock.isValid() ? m_clock.elapsed() : 0)};
    setPid(-1);
    forgetServer();
    notePortTaken();
    // Quitting ends the server with the rest of the program: no surprise either.
    if (unexpected && !m_ending)
        Q_EMIT endedUnexpectedly(end);
    Q_EMIT serverEnded();
}

QString ServerStore::endWayNote() const
{
    switch (m_endWay) {
    case EndWay::NotAsked:
        break;
    case EndWay::Asked:
        return QStringLiteral(" (ended on request)");
    case EndWay::KilledAtOnce:
        return QStringLiteral(" (killed: this system cannot ask it to end)");
    case EndWay::KilledAfterGrace:
        return QStringLiteral(" (killed after %1 s)").arg(m_host.processes.childEndGraceMs() / 1000);
    }
    return {};
}

void ServerStore::setPortTaken(quint16 port)
{
    if (m_portTaken == port)
        return;
    m_portTaken = port;
    Q_EMIT portTakenChanged(port);
}

void ServerStore::notePortTaken()
{
    // A server that could not bind its port ends at once; say why when another program holds it.
    quint16 taken = 0;
    try {
        const quint16 port = serverPort(readConfigNow());
        if (m_host.system.portHolder(port, -1) == PortHolder::OtherProgram)
            taken = port;
    } catch (const std::exception &) {
    }
    setPortTaken(taken);
}

void ServerStore::onServerError(quint64 childId, const QString &text)
{
    addLog(QStringLiteral("Command error: ") + text, true);
    if (!isCurrent(childId))
        return;
    const bool unexpected = !m_stopAsked;
    const ServerEnd end{{}, {}, text, endingLine(m_tail, m_clock.isValid() ? m_clock.elapsed() : 0)};
    setPid(-1);
    forgetServer();
    if (unexpected)
        Q_EMIT endedUnexpectedly(end);
    Q_EMIT serverEnded();
}

void ServerStore::forgetServer()
{
    if (m_command)
        disconnect(m_command, nullptr, this, nullptr);
    m_command = nullptr;
    m_commandId.reset();
    m_child = nullptr;
    m_stopAsked = false;
    m_endWay = EndWay::NotAsked;
    m_announcedListening = false;
}

QCoro::Task<ProcessOutput> ServerStore::runServerCommand(QStringList words)
{
    // g++ 12 miscompiles braced lists inside co_await expressions: build the arguments first.
    const QStringList args = commandArguments(std::move(words));
    co_return co_await m_host.processes.run(Program::Server, args);
}

QCoro::Task<QString> ServerStore::queryServerVersion()
{
    const QStringList words{QStringLiteral("version")};
    const ProcessOutput out = co_await runServerCommand(words);
    co_return out.stdoutText;
}

QCoro::Task<QString> ServerStore::queryAdminToken()
{
    const QStringList words{QStringLiteral("admin"), QStringLiteral("token")};
    const ProcessOutput out = co_await runServerCommand(words);
    co_return checkedAdminToken(out.stderrText);
}

nlohmann::ordered_json ServerStore::readConfigNow()
{
    const QString path = m_host.files.joinPath(m_dataDir, QStringLiteral("config.json"));
    const QString text = m_host.files.readTextFile(path);
    QString problem;
    auto parsed = parseOutsideJson(text.toStdString(), &problem);
    if (!parsed)
        throw PageError(QStringLiteral("config.json is not valid JSON: ") + problem,
                        QStringLiteral("error_config_not_json"), {{QStringLiteral("problem"), problem}});
    return std::move(*parsed);
}

QCoro::Task<nlohmann::ordered_json> ServerStore::readServerConfig()
{
    // Being a coroutine, this hands a read or parse failure to the caller at its co_await.
    co_return readConfigNow();
}

QCoro::Task<quint16> ServerStore::readServerPort()
{
    co_return serverPort(co_await readServerConfig());
}

QCoro::Task<quint16> ServerStore::openGate()
{
    TokenGate &gate = m_host.system.tokenGate();
    const QPointer<ServerStore> self(this);
    for (;;) {
        const quint16 serverPort = co_await ownServerPort();
        if (!self)
            throw PageError(QStringLiteral("the program is ending"), QStringLiteral("error_program_ending"));
        if (m_pid != -1 && gate.openFor() == m_pid && m_gateServerPort == serverPort)
            break;
        if (m_gateRound) {
            co_await qCoro(this, &ServerStore::gateRoundEnded);
            if (!self)
                throw PageError(QStringLiteral("the program is ending"), QStringLiteral("error_program_ending"));
            continue;
        }
        const qint64 pid = m_pid;
        m_gateRound = true;
        QString token;
        std::exception_ptr failure;
        try {
            token = co_await queryAdminToken();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            throw PageError(QStringLiteral("the program is ending"), QStringLiteral("error_program_ending"));
        m_gateRound = false;
        if (!failure && m_pid == pid) {
            gate.open(pid, serverPort, token.toUtf8());
            m_gateServerPort = serverPort;
        }
        Q_EMIT gateRoundEnded();
        if (failure)
            std::rethrow_exception(failure);
        if (m_pid != pid)
            throw PageError(QStringLiteral("the server is not running"), QStringLiteral("error_server_not_running"));
    }
    const quint16 port = gate.port();
    if (port == 0)
        throw PageError(QStringLiteral("the token gate found no loopback port to listen on"),
                        QStringLiteral("error_gate_no_port"));
    co_return port;
}

QCoro::Task<> ServerStore::renewGateToken()
{
    const QPointer<ServerStore> self(this);
    if (m_gateRound) {
        co_await qCoro(this, &ServerStore::gateRoundEnded);
        co_return;
    }
    const qint64 pid = m_pid;
    m_gateRound = true;
    std::exception_ptr failure;
    QString token;
    try {
        token = co_await queryAdminToken();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    m_gateRound = false;
    if (!failure)
        m_host.system.tokenGate().renewToken(pid, token.toUtf8());
    Q_EMIT gateRoundEnded();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<quint16> ServerStore::ownServerPort()
{
    const QDeadlineTimer deadline(listenWaitMs);
    const QPointer<ServerStore> self(this);
    // Whether the server had said it listens at the look before this one: the line may come just
    // before its port takes connections.
    bool announcedBefore = false;
    for (;;) {
        // A starting server may not have written config.json, nor bound its port, yet.
        const bool coming = m_pid != -1 || m_starting;
        std::optional<quint16> port;
        try {
            port = co_await readServerPort();
        } catch (const HostError &) {
            // No config.json yet: a starting server writes it. A file that is there but wrong fails at once.
            if (!coming || deadline.hasExpired())
                throw;
        }
        if (port) {
            const PortHolder holder = m_host.system.portHolder(*port, m_pid);
            if (holder == PortHolder::OtherProgram)
                throw PageError(QStringLiteral("port %1 is used by another program").arg(*port),
                                QStringLiteral("error_port_taken"), {{QStringLiteral("port"), *port}});
            if (m_pid != -1 &&
                (holder == PortHolder::Process || (holder == PortHolder::Unknown && m_announcedListening)))
                co_return *port;
            if (!coming)
                throw PageError(QStringLiteral("the server is not running"),
                                QStringLiteral("error_server_not_running"));
            // Once it said it listens, a port nobody holds is not the one it took.
            if (deadline.hasExpired() || (holder == PortHolder::Nobody && announcedBefore))
                throw PageError(QStringLiteral("the server is not listening on port %1").arg(*port),
                                QStringLiteral("error_not_listening"), {{QStringLiteral("port"), *port}});
        }
        // The store may go while this waits (the program ends): then the server is gone with it.
        const QPointer<ServerStore> self(this);
        announcedBefore = m_announcedListening;
        // The server's own word that it listens ends the wait at once.
        if (announcedBefore)
            co_await pause(std::chrono::milliseconds(200));
        else
            co_await pauseOrSignal(this, &ServerStore::listeningAnnounced, std::chrono::milliseconds(200));
        if (!self)
            throw PageError(QStringLiteral("the program is ending"), QStringLiteral("error_program_ending"));
    }
}

} // namespace skein
