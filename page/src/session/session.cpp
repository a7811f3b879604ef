#include "session/session.h"

#include "api/storagestore.h"
#include "core/pageerror.h"
#include "core/pagelog.h"
#include "host.h"
#include "mounts/mountmender.h"
#include "mounts/mountstore.h"
#include "mounts/uploadguard.h"
#include "server/cronrestart.h"
#include "server/serverstore.h"
#include "server/serverwatchdog.h"

#include <QPointer>

#include <algorithm>

#include <QCoroSignal>

namespace skein {

Session::Session(Host &host, I18n &i18n, QObject *parent)
    : QObject(parent), m_host(host), m_i18n(i18n), m_server(std::make_unique<ServerStore>(host)),
      m_mounts(std::make_unique<MountStore>(host, *m_server)), m_mender(std::make_unique<MountMender>(*m_mounts, i18n)),
      m_uploadGuard(std::make_unique<UploadGuard>(*m_mounts, i18n)),
      m_storage(std::make_unique<StorageStore>(*m_server)),
      m_watchdog(std::make_unique<ServerWatchdog>(*m_server, i18n)),
      m_cron(std::make_unique<CronRestart>(host, *m_server))
{
    followServer();
}

void Session::followServer()
{
    // A planned stop (Stop, Restart, the schedule) unmounts first, with the upload wait, while the
    // server can still take the uploads.
    m_server->setBeforeStop([mounts = QPointer<MountStore>(m_mounts.get())]() -> QCoro::Task<> {
        if (mounts)
            co_await mounts->suspendAll(true);
    });
    connect(m_server.get(), &ServerStore::pidChanged, this, &Session::onServerPid);
}

void Session::onServerPid(qint64 pid)
{
    if (pid == -1) {
        // Ended, asked or not: no rclone may keep sending the token to a port nobody of ours holds.
        report(m_mounts->suspendAll(false), QStringLiteral("stop the mounts"));
        return;
    }
    report(resumeMountsWhenOwned(pid), QStringLiteral("mount again"));
}

QCoro::Task<> Session::resumeMountsWhenOwned(qint64 pid)
{
    const auto &mounts = m_mounts->mounts();
    if (std::none_of(mounts.cbegin(), mounts.cend(),
                     [](const Mount *mount) { return mount->health() == MountHealth::WaitingForServer; }))
        co_return;
    const QPointer<Session> self(this);
    try {
        co_await m_server->ownServerPort();
    } catch (const std::exception &e) {
        qCDebug(lcPage) << "mounts wait for the server:" << e.what();
        co_return;
    }
    if (!self || m_server->pid() != pid || m_state == State::Stopping || m_state == State::Stopped)
        co_return;
    m_mounts->resumeWaiting([self = QPointer<Session>(this)](const QString &text) {
        qCWarning(lcPage).noquote() << "mount again failed:" << text;
        if (self)
            Q_EMIT self->failed(text);
    });
}

// The mounts go before the server they talk to.
Session::~Session()
{
    m_cron.reset();
    m_watchdog.reset();
    m_storage.reset();
    m_uploadGuard.reset();
    m_mender.reset();
    m_mounts.reset();
    m_server.reset();
}

void Session::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    Q_EMIT stateChanged(state);
}

bool Session::hasQueuedUploads() const
{
    return m_mounts->hasQueuedUploads();
}

QCoro::Task<> Session::start()
{
    if (m_state != State::Idle)
        co_return;
    setState(State::Starting);
    std::exception_ptr failure;
    try {
        m_server->setDataDir(m_host.dataDir());
        co_await checkServer();
        m_mounts->resetRuntimeState();
        // Before anything mounts: no dead mount point from an earlier run is left in the way.
        co_await m_mounts->clearDeadMounts();
    } catch (...) {
        failure = std::current_exception();
    }
    if (m_state != State::Starting)
        co_return; // stopped meanwhile
    if (failure) {
        m_startFailure = errorDisplayText(failure);
        qCWarning(lcPage).noquote() << "start-up failed:" << m_startFailure;
        // The window is the only place the failure can be seen.
        m_host.showMainWindow();
        setState(State::StartFailed);
        co_return;
    }
    runStartSteps();
    setState(State::Running);
}

// What finishes the program's start, in this order: the mounts marked for start (all at once, as soon
// as the server holds its port), the server, the window (unless started silently), the schedule. The
// server's process starts before the window's first drawing, which takes a while on the one thread:
// the server and the mounts come up meanwhile.
void Session::runStartSteps()
{
    // The mounts marked for start come up as soon as the server runs and holds its port.
    m_mounts->waitForServerOnStart();
    if (m_trouble.kind == ServerTrouble::Kind::None)
        report(m_server->startServer(), QStringLiteral("start the server"));
    if (m_server->silenceStart())
        m_host.hideMainWindow();
    else
        m_host.showMainWindow();

    m_cron->restore();
}

QCoro::Task<bool> Session::checkServer()
{
    const ServerProgram program = m_host.serverProgram();
    if (!program.exists) {
        setTrouble({ServerTrouble::Kind::Missing, program.path, {}});
        co_return false;
    }
    ProcessOutput out;
    try {
        out = co_await m_server->checkVersion();
    } catch (const std::exception &e) {
        setTrouble({ServerTrouble::Kind::Broken, program.path, errorDisplayText(e)});
        co_return false;
    }
    if (out.code != 0) {
        QString said = (out.stderrText + u'\n' + out.stdoutText).trimmed();
        if (said.isEmpty())
            said = out.code ? QStringLiteral("it ended with code %1 and said nothing").arg(*out.code)
                            : QStringLiteral("it crashed and said nothing");
        setTrouble({ServerTrouble::Kind::Broken, program.path, said.left(2000)});
        co_return false;
    }
    setTrouble({});
    co_return true;
}

void Session::setTrouble(ServerTrouble trouble)
{
    if (trouble.kind == m_trouble.kind && trouble.path == m_trouble.path && trouble.detail == m_trouble.detail)
        return;
    m_trouble = std::move(trouble);
    if (m_trouble.kind != ServerTrouble::Kind::None)
        qCWarning(lcPage).noquote() << "the server program at" << m_trouble.path << "cannot run:" << m_trouble.detail;
    Q_EMIT serverTroubleChanged();
}

QCoro::Task<bool> Session::checkServerAgain()
{
    const bool wasTroubled = m_trouble.kind != ServerTrouble::Kind::None;
    const bool ok = co_await checkServer();
    // Found at last: the start goes on where it stopped, without a restart of the program.
    if (ok && wasTroubled && m_state == State::Running && m_server->pid() == -1 && !m_server->starting())
        report(m_server->startServer(), QStringLiteral("start the server"));
    co_return ok;
}

QCoro::Task<> Session::useServerProgram(QString path)
{
    const ServerProgram before = m_host.serverProgram();
    m_host.setServerProgram(path);
    const ServerTrouble troubleBefore = m_trouble;
    if (co_await checkServerAgain())
        co_return;
    // Not a server that answers: the earlier choice stays, and so does what was wrong with it.
    const ServerTrouble found = m_trouble;
    m_host.setServerProgram(before.chosen ? before.path : QString());
    setTrouble(troubleBefore);
    throw PageError(found.kind == ServerTrouble::Kind::Missing
                        ? QStringLiteral("%1 is missing").arg(found.path)
                        : QStringLiteral("%1 did not answer to \"version\": %2").arg(found.path, found.detail));
}

void Session::report(QCoro::Task<> task, const QString &what)
{
    task.then([] {},
              [self = QPointer<Session>(this), what](const std::exception &e) {
                  const QString text = errorDisplayText(e);
                  qCWarning(lcPage).noquote() << what << "failed:" << text;
                  if (self)
                      Q_EMIT self->failed(text);
              });
}

QCoro::Task<> Session::stop()
{
    if (m_state == State::Stopped)
        co_return;
    if (m_state == State::Stopping) {
        while (m_state != State::Stopped)
            co_await qCoro(this, &Session::stateChanged);
        co_return;
    }
    setState(State::Stopping);
    m_mender->halt();
    if (m_mounts->hasQueuedUploads())
        Q_EMIT waitingForUploads();
    try {
        co_await m_mounts->unmountAll();
    } catch (const std::exception &e) {
        qCWarning(lcPage) << "stopping the mounts:" << e.what();
    }
    try {
        co_await m_server->endForExit();
    } catch (const std::exception &e) {
        qCWarning(lcPage) << "stopping the server:" << e.what();
    }
    setState(State::Stopped);
}

QCoro::Task<> Session::relaunch()
{
    co_await stop();
    co_await m_host.relaunch();
}

} // namespace skein
