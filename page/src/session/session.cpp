#include "session/session.h"

#include "api/storagestore.h"
#include "core/pageerror.h"
#include "core/pagelog.h"
#include "host.h"
#include "locales/i18n.h"
#include "mounts/mountmender.h"
#include "mounts/mountstore.h"
#include "mounts/uploadguard.h"
#include "server/cronrestart.h"
#include "server/serverstore.h"
#include "server/serverwatchdog.h"
#include "settings/preferences.h"

#include <QDir>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <coroutine>
#include <memory>

#include <QCoroSignal>

namespace skein {

namespace {

// How long the window waits for the mounts marked for start at most.
constexpr std::chrono::milliseconds kShowWindowAfterMs{1000};

bool anyWaitingForServer(const QList<Mount *> &mounts)
{
    return std::any_of(mounts.cbegin(), mounts.cend(),
                       [](const Mount *mount) { return mount->health() == MountHealth::WaitingForServer; });
}

// Resumes once no mount waits for the server any more (its rclone runs, or it could not start), or
// after the limit; from the event loop, not inside a mount's signal. The timer is every connection's
// context: a frame destroyed meanwhile is never resumed.
struct MountsStartedAwaiter {
    const MountStore *store;
    std::chrono::milliseconds limit;
    std::unique_ptr<QTimer> timer;

    bool await_ready() const { return !anyWaitingForServer(store->mounts()); }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        timer = std::make_unique<QTimer>();
        timer->setSingleShot(true);
        QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [waiter] { waiter.resume(); });
        for (Mount *mount : store->mounts())
            QObject::connect(mount, &Mount::healthChanged, timer.get(), [this] {
                if (!anyWaitingForServer(store->mounts()))
                    timer->start(0);
            });
        timer->start(limit);
    }
    void await_resume() const {}
};

} // namespace

Session::Session(Host host, Preferences &prefs, I18n &i18n, QObject *parent)
    : QObject(parent), m_host(host), m_prefs(prefs), m_i18n(i18n), m_server(std::make_unique<ServerStore>(host, prefs)),
      m_mounts(std::make_unique<MountStore>(host, *m_server)), m_mender(std::make_unique<MountMender>(*m_mounts, i18n)),
      m_uploadGuard(std::make_unique<UploadGuard>(*m_mounts, i18n)),
      m_storage(std::make_unique<StorageStore>(*m_server)),
      m_watchdog(std::make_unique<ServerWatchdog>(*m_server, i18n)),
      m_cron(std::make_unique<CronRestart>(prefs, *m_server))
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
    if (!anyWaitingForServer(m_mounts->mounts()))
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
        m_server->setDataDir(m_host.files.dataDir());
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
        m_startFailureError = failure;
        qCWarning(lcPage).noquote() << "start-up failed:" << m_startFailure;
        // The window is the only place the failure can be seen.
        m_host.desktop.showMainWindow();
        setState(State::StartFailed);
        co_return;
    }
    runStartSteps();
    setState(State::Running);
}

// What finishes the program's start, in this order: the mounts marked for start (all at once, as soon
// as the server holds its port), the server, the window (unless started silently), the schedule. With
// mounts waiting, the window is shown once their rclones run (or could not start), within
// kShowWindowAfterMs: its layout and first drawing take a while on the one thread, and would hold the
// news of the server's start and the mounts' preparation.
void Session::runStartSteps()
{
    // The mounts marked for start come up as soon as the server runs and holds its port.
    m_mounts->waitForServerOnStart();
    const bool mountsWait = anyWaitingForServer(m_mounts->mounts());
    if (m_trouble.kind != ServerTrouble::Kind::None) {
        showWindowAtStart();
    } else if (mountsWait) {
        m_settling = true;
        report(startServerThenShowWindow(), QStringLiteral("start the server"));
    } else {
        report(m_server->startServer(), QStringLiteral("start the server"));
        showWindowAtStart();
    }

    m_cron->restore();
}

QCoro::Task<> Session::startServerThenShowWindow()
{
    const QPointer<Session> self(this);
    std::exception_ptr failure;
    try {
        co_await m_server->startServer();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && !failure && m_state != State::Stopping && m_state != State::Stopped)
        co_await MountsStartedAwaiter{m_mounts.get(), kShowWindowAfterMs, {}};
    if (self) {
        m_settling = false;
        if (m_state != State::Stopping && m_state != State::Stopped)
            showWindowAtStart();
        Q_EMIT startSettled();
    }
    if (failure)
        std::rethrow_exception(failure);
}

void Session::showWindowAtStart()
{
    if (m_prefs.silenceStart())
        m_host.desktop.hideMainWindow();
    else
        m_host.desktop.showMainWindow();
}

QCoro::Task<VersionCheck> Session::checkProgram(ServerProgram program)
{
    if (!program.exists)
        co_return VersionCheck{VersionCheck::Fault::Missing, {}, 0, {}};
    co_return co_await m_server->checkVersion();
}

ServerTrouble Session::troubleOf(const ServerProgram &program, const VersionCheck &check)
{
    if (check.ok())
        return {};
    const auto kind =
        check.fault == VersionCheck::Fault::Missing ? ServerTrouble::Kind::Missing : ServerTrouble::Kind::Broken;
    return {kind, program.path, versionCheckDetail(check), check};
}

QCoro::Task<bool> Session::checkServer()
{
    const ServerProgram program = m_prefs.serverProgram();
    const VersionCheck check = co_await checkProgram(program);
    if (check.ok()) {
        setTrouble({});
        co_return true;
    }
    if (program.chosen) {
        // A chosen program that is gone or is no server never beats the one beside this program.
        m_prefs.setServerProgram(QString());
        const ServerProgram beside = m_prefs.serverProgram();
        const VersionCheck besideCheck = co_await checkProgram(beside);
        if (besideCheck.ok()) {
            m_server->addLog(QStringLiteral("The chosen server program %1 did not answer to \"version\" (%2); the one "
                                            "beside the program runs instead: %3")
                                 .arg(QDir::toNativeSeparators(program.path), versionCheckDetail(check),
                                      QDir::toNativeSeparators(beside.path)),
                             true);
            setTrouble({});
            Q_EMIT serverProgramChanged();
            co_return true;
        }
        // Neither answers: the user's choice stays while its file is there, and says what is wrong.
        try {
            m_prefs.setServerProgram(program.path);
        } catch (const HostError &) {
            setTrouble(troubleOf(beside, besideCheck));
            Q_EMIT serverProgramChanged();
            co_return false;
        }
    }
    setTrouble(troubleOf(program, check));
    co_return false;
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
    const ServerProgram before = m_prefs.serverProgram();
    const ServerTrouble troubleBefore = m_trouble;
    const auto refuse = [this](const QString &shown, const VersionCheck &check) {
        return PageError(m_i18n.translate(
            QStringLiteral("server_refused"),
            {{QStringLiteral("path"), shown}, {QStringLiteral("reason"), versionCheckText(m_i18n, check)}}));
    };
    try {
        m_prefs.setServerProgram(path);
    } catch (const NotAProgram &e) {
        throw refuse(QDir::toNativeSeparators(path), VersionCheck{VersionCheck::Fault::NotAProgram, {}, 0, e.text()});
    }
    const ServerProgram candidate = m_prefs.serverProgram();
    const VersionCheck check = co_await checkProgram(candidate);
    if (!check.ok()) {
        // Not a server that answers: the earlier choice stays, and so does what was wrong with it.
        try {
            m_prefs.setServerProgram(before.chosen ? before.path : QString());
        } catch (const HostError &) {
            m_prefs.setServerProgram(QString()); // the earlier choice is gone meanwhile
        }
        setTrouble(troubleBefore);
        throw refuse(QDir::toNativeSeparators(candidate.path), check);
    }
    const bool wasTroubled = troubleBefore.kind != ServerTrouble::Kind::None;
    setTrouble({});
    if (candidate.path != before.path || candidate.chosen != before.chosen)
        Q_EMIT serverProgramChanged();
    if (m_state != State::Running || m_server->starting())
        co_return;
    // Found at last, the start goes on where it stopped; a server that runs is the old program.
    if (m_server->pid() == -1) {
        if (wasTroubled)
            co_await m_server->startServer();
    } else if (candidate.path != before.path) {
        co_await m_server->restartServer();
    }
}

QCoro::Task<> Session::chooseServerProgram(QString title)
{
    const std::optional<QString> path = co_await m_host.desktop.chooseProgramFile(title);
    if (path)
        co_await useServerProgram(*path);
}

void Session::report(QCoro::Task<> task, const QString &what)
{
    task.then([] {},
              [self = QPointer<Session>(this), what](const std::exception &e) {
                  qCWarning(lcPage).noquote() << what << "failed:" << errorDisplayText(e);
                  if (self)
                      Q_EMIT self->failed(errorDisplayText(e, self->m_i18n.translator()));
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
    co_await m_host.updates.relaunch();
}

} // namespace skein
