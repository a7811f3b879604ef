#include "mount.h"

#include "core/children.h"
#include "core/pageerror.h"
#include "core/pagelog.h"
#include "core/pause.h"
#include "logs/logmodel.h"
#include "mountprocess.h"
#include "mountrun.h"
#include "rclone.h"
#include "rclonecontrol.h"
#include "server/serverstore.h"
#include "settings/preferences.h"

#include <QDeadlineTimer>

#include <exception>

namespace skein {

PageError targetTaken(const QString &dst, const Mount &other)
{
    return PageError(
        QStringLiteral("%1 is already the target of another mount (source %2)").arg(dst, other.settings().src),
        QStringLiteral("error_target_taken"),
        {{QStringLiteral("path"), dst}, {QStringLiteral("src"), other.settings().src}});
}

Mount::BusyMark::BusyMark(Mount *mount) : m_mount(mount)
{
    m_mount->markBusy(1);
}

Mount::BusyMark::~BusyMark()
{
    if (m_mount)
        m_mount->markBusy(-1);
}

Mount::Mount(MountEnvironment &environment, MountRecord record, QObject *parent)
    : QObject(parent), m_env(environment), m_id(std::move(record.id)), m_settings(std::move(record.settings)),
      m_log(new LogModel(mountLogLimit, this))
{}

Mount::~Mount()
{
    // The runs leave the pulse before it goes (the store deletes its mounts first).
    delete m_run.data();
    delete m_lastRun.data();
}

qint64 Mount::pid() const
{
    return m_run ? m_run->pid() : 0;
}

QStringList Mount::keptLog() const
{
    if (m_dropped == 0)
        return m_log->entries();
    return QStringList{QStringLiteral("... %1 earlier lines dropped").arg(m_dropped)} + m_log->entries();
}

std::optional<MountFigures> Mount::figures() const
{
    return m_run ? m_run->figures() : std::nullopt;
}

int Mount::pendingUploads() const
{
    return m_run ? m_run->pendingUploads() : 0;
}

QStringList Mount::queuedFiles() const
{
    return m_run ? m_run->uploads().files() : QStringList();
}

QList<std::pair<QString, QString>> Mount::failingUploads() const
{
    return m_run ? m_run->uploads().failing() : QList<std::pair<QString, QString>>();
}

void Mount::markBusy(int delta)
{
    const bool was = isBusy();
    m_busy = std::max(0, m_busy + delta);
    if (was != isBusy())
        Q_EMIT busyChanged(isBusy());
    if (m_removed && !isBusy())
        deleteLater();
}

void Mount::markRemoved()
{
    m_removed = true;
    if (!isBusy())
        deleteLater();
}

QString Mount::healthDetail() const
{
    return failureValueText(m_healthFailure);
}

void Mount::setHealth(MountHealth health, const QString &detail)
{
    // A line of rclone's output stands as it is.
    setHealth(health, detail.isEmpty() ? QVariantMap() : failureValue(PageError(detail)));
}

void Mount::setHealth(MountHealth health, const QVariantMap &failure)
{
    if (health == m_health && failure == m_healthFailure)
        return;
    const MountHealth old = std::exchange(m_health, health);
    m_healthFailure = failure;
    if (old != health)
        Q_EMIT healthChanged(old, health);
    Q_EMIT stateChanged();
}

void Mount::setWaitingForUploads(bool waiting)
{
    if (std::exchange(m_waitingForUploads, waiting) != waiting)
        Q_EMIT stateChanged();
}

void Mount::addNote(const QString &line)
{
    appendToLog(line);
}

void Mount::appendToLog(const QString &line)
{
    if (m_log->rowCount() >= mountLogLimit)
        ++m_dropped;
    m_log->append(line);
    Q_EMIT logAppended(line);
}

void Mount::clearLog()
{
    m_log->clear();
    m_dropped = 0;
    Q_EMIT logRestarted();
}

bool Mount::logIsOf(const MountRun *run) const
{
    return run && (run == m_run || run == m_lastRun);
}

void Mount::waitForServer()
{
    if (!m_run)
        setHealth(MountHealth::WaitingForServer);
}

QCoro::Task<> Mount::mount()
{
    const BusyMark mark(this);
    qCDebug(lcPage).noquote() << "[mount]" << m_settings.src << "->" << m_settings.dst;
    if (m_run)
        co_return;
    co_await start(m_settings);
}

QCoro::Task<> Mount::start(MountSettings settings)
{
    const QPointer<Mount> self(this);
    Host host = m_env.host;
    const QString dst = settings.dst;
    const int unmountsBefore = m_unmountsAsked;
    // Two mounts on one folder would take turns tearing each other down (and hide queued uploads).
    if (m_env.liveAt(dst, this))
        if (const Mount *other = m_env.targetOwner(dst, this))
            throw targetTaken(dst, *other);
    QString cleared;
    try {
        // A mount left behind by a killed process would make rclone refuse the folder; a live mount
        // of another of ours is never taken down for this one.
        if (!m_env.liveAt(dst, this)) {
            cleared = co_await skein::clearDeadMount(host, dst);
            // Where the mount table tells that no rclone mount is there, no unmount command is run.
            if (rcloneMountedAt(host, dst) != false)
                co_await unmountMountPoint(host, dst);
        }
    } catch (const std::exception &e) {
        qCWarning(lcPage) << "could not clear mount point" << dst << ":" << errorDisplayText(e);
    }
    if (!self || m_unmountsAsked != unmountsBefore)
        co_return;
    const QString configPath = co_await m_env.configWriter.write();
    if (!self || m_unmountsAsked != unmountsBefore)
        co_return;
    // Figures come from a remote control of our own, on a port of its own, unless the user runs one.
    std::optional<RcloneControl> control;
    if (!choosesRemoteControl(settings.customArgs)) {
        if (const quint16 port = host.system.freeLoopbackPort(); port != 0)
            control = newRcloneControl(port);
        else
            qCWarning(lcPage) << "no free port for rclone's remote control: no figures for" << dst;
    }
    bool addedReferer = false;
    QStringList args = rcloneArguments(settings, configPath, &addedReferer, control ? control->port : 0);
    // What was written into the bare folder while the server was away stays there, under the mount.
    if ((m_resuming || settings.allowNonEmpty) && host.system.osType() != OsType::Windows)
        args << QStringLiteral("--allow-non-empty");
    if (addedReferer)
        qCDebug(lcPage) << "add default empty referer header";
    QMap<QString, QString> environment = proxyEnvironment(m_env.server.preferences().httpProxy());
    if (control)
        environment.insert(remoteControlEnvironment(*control));
    // rclone reaches the server through the token gate with a credential of its own; the
    // administrator token stays in this program.
    TokenGate &gate = m_env.server.gate();
    const QString credential = QString::fromLatin1(gate.addCredential());
    environment.insert(QString::fromLatin1(rcloneCredentialVariable), credential);
    ChildProcess *child = nullptr;
    try {
        child = host.processes.command(Program::Rclone, args, environment);
    } catch (...) {
        gate.removeCredential(credential.toLatin1());
        throw;
    }
    const QPointer<MountRun> run = new MountRun(host, m_env.pulse, child, dst, control, {&gate, credential}, this);
    run->setLogShowsUploads(logShowsUploads(settings));
    qint64 pid = 0;
    try {
        pid = co_await child->spawn();
    } catch (...) {
        delete run.data();
        throw;
    }
    if (!self)
        co_return; // the run went with the mount; the host ends what it started
    if (m_removed || m_run || m_unmountsAsked != unmountsBefore) {
        // Removed or unmounted while starting, or another start won: nothing would ever stop this
        // process.
        run->setStopping();
        co_await run->kill();
        co_await unmountMountPoint(host, dst);
        delete run.data();
        co_return;
    }
    const bool changed = m_settings != settings;
    m_settings = settings;
    adopt(run, pid, {std::exchange(m_clearedNote, {}), cleared});
    if (changed)
        Q_EMIT settingsChanged();
}

void Mount::adopt(MountRun *run, qint64 pid, const QStringList &notes)
{
    // The log is the new process's from here on: the last run's late lines go nowhere.
    delete m_lastRun.data();
    m_run = run;
    m_log->clear();
    m_dropped = 0;
    Q_EMIT logRestarted();
    connect(run, &MountRun::lineRead, this, &Mount::appendToLog);
    connect(run, &MountRun::ended, this, [this, run](const QString &line) { onRunEnded(run, line); });
    connect(run, &MountRun::healthSeen, this, [this, run](MountHealth health, const QVariantMap &failure) {
        if (run == m_run && !run->stopping())
            setHealth(health, failure);
    });
    connect(run, &MountRun::figuresChanged, this, [this, run] {
        if (run == m_run)
            Q_EMIT figuresChanged();
    });
    connect(run, &MountRun::uploadsChanged, this, [this, run] {
        if (run != m_run)
            return;
        // A stop that waits for uploads shows how many are left.
        if (m_waitingForUploads)
            Q_EMIT stateChanged();
        Q_EMIT uploadsChanged();
    });
    connect(run, &MountRun::failingChanged, this, [this, run] {
        if (run == m_run)
            Q_EMIT stateChanged();
    });
    connect(run, &MountRun::controlTrouble, this, [this](const QString &text) {
        appendToLog(QStringLiteral("no figures from rclone's remote control: %1").arg(text));
    });
    appendToLog(QStringLiteral("start mounting..."));
    for (const QString &note : notes)
        if (!note.isEmpty())
            appendToLog(note);
    setHealth(MountHealth::Starting);
    Q_EMIT processChanged();
    // What came while the start was on its way, and an end that came before it was taken.
    run->adopt(pid);
}

void Mount::onRunEnded(MountRun *run, const QString &line)
{
    if (!logIsOf(run))
        return;
    appendToLog(line);
    if (run != m_run)
        return;
    const bool stopping = run->stopping();
    const QString why = run->lastErrorLine().isEmpty() ? line : run->lastErrorLine();
    retire(run);
    if (stopping)
        setHealth(MountHealth::NotMounted);
    else
        setHealth(MountHealth::Failed, why); // it ended by itself: say why, with rclone's last error
}

void Mount::retire(MountRun *run)
{
    if (!run || run != m_run)
        return;
    if (m_lastRun != run)
        delete m_lastRun.data();
    m_lastRun = run;
    m_run = nullptr;
    Q_EMIT processChanged();
    Q_EMIT stateChanged();
    if (run->figures())
        Q_EMIT figuresChanged();
    if (run->pendingUploads() > 0)
        Q_EMIT uploadsChanged();
}

QCoro::Task<> Mount::unmount()
{
    const BusyMark mark(this);
    const QPointer<Mount> self(this);
    ++m_unmountsAsked; // a start still under way gives up
    qCDebug(lcPage).noquote() << "[unmount]" << m_settings.src << "->" << m_settings.dst;
    if (!m_run) {
        // Unmounted while waiting for the server or to be mounted again after a failure: it stays down,
        // and the dead mount a killed rclone left at its folder goes.
        const QString cleared = co_await clearDeadMountAt(m_settings.dst);
        if (!self)
            co_return;
        if (m_health == MountHealth::WaitingForServer || m_health == MountHealth::Failed)
            setHealth(MountHealth::NotMounted);
        if (!cleared.isEmpty())
            appendToLog(cleared);
        co_return;
    }
    co_await stopProcess(m_settings.dst);
    // A successor's process, started meanwhile by someone else, is left alone.
    if (self && !m_run)
        setHealth(MountHealth::NotMounted);
}

QCoro::Task<> Mount::remount()
{
    const BusyMark mark(this);
    const QPointer<Mount> self(this);
    if (m_run) {
        co_await dropProcess();
        if (!self)
            co_return;
    }
    try {
        co_await mount();
    } catch (const std::exception &e) {
        // The killed process's end may have come after it was let go: without a process the mount
        // must not go on showing the state it had.
        if (self && !m_run && (m_health == MountHealth::Starting || m_health == MountHealth::Mounted))
            setHealth(MountHealth::Failed, failureValue(e));
        throw;
    }
}

QCoro::Task<> Mount::edit(MountSettings settings)
{
    const BusyMark mark(this);
    checkBandwidthLimit(settings.bwLimit);
    checkMountTarget(m_env.host.system.osType(), settings.dst);
    if (const Mount *other = m_env.targetOwner(settings.dst, this))
        throw targetTaken(settings.dst, *other);
    const QPointer<Mount> self(this);
    if (co_await changeLimitInPlace(settings))
        co_return;
    if (!self)
        co_return;
    // Stop what runs with the settings as they are, so the old folder is the one unmounted when it changed.
    co_await stopProcess(m_settings.dst);
    if (!self)
        co_return;
    if (!m_run)
        setHealth(MountHealth::NotMounted);
    co_await start(settings);
}

QCoro::Task<bool> Mount::changeLimitInPlace(MountSettings settings)
{
    MountSettings sameLimit = settings;
    sameLimit.bwLimit = m_settings.bwLimit;
    const QPointer<MountRun> run = m_run;
    if (settings.bwLimit == m_settings.bwLimit || sameLimit != m_settings || !run || !run->control() || run->stopping())
        co_return false;
    const QPointer<Mount> self(this);
    // Named: g++ 12 mishandles a braced temporary inside a co_await expression.
    nlohmann::ordered_json params = nlohmann::ordered_json::object();
    params["rate"] = settings.bwLimit.isEmpty() ? std::string("off") : settings.bwLimit.toStdString();
    try {
        co_await callRcloneControl(m_env.host, run->pid(), *run->control(), QStringLiteral("core/bwlimit"), params);
    } catch (const std::exception &e) {
        if (self)
            appendToLog(QStringLiteral("the bandwidth limit could not be changed in place (%1); mounting again with it")
                            .arg(errorDisplayText(e)));
        co_return false;
    }
    // A process started meanwhile took the old limit: the caller mounts again with the new one.
    if (!self || !run || run != m_run)
        co_return false;
    m_settings = settings;
    Q_EMIT settingsChanged();
    co_return true;
}

QCoro::Task<> Mount::suspend(bool planned)
{
    const BusyMark mark(this);
    if (!m_run || m_run->stopping())
        co_return;
    const QPointer<Mount> self(this);
    if (planned)
        co_await stopProcess(m_settings.dst);
    else
        co_await dropProcess();
    if (!self || m_run)
        co_return;
    setHealth(MountHealth::WaitingForServer);
    appendToLog(planned ? QStringLiteral("the server stops: unmounted until it runs again")
                        : QStringLiteral("the server ended: rclone was stopped at once and the mount detached until "
                                         "the server runs again"));
}

QCoro::Task<> Mount::resume()
{
    const QPointer<Mount> self(this);
    m_resuming = true;
    std::exception_ptr failure;
    try {
        co_await mount();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        m_resuming = false;
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> Mount::prepareRemoval()
{
    const BusyMark mark(this);
    if (m_run)
        co_await stopProcess(m_settings.dst);
    else
        co_await clearDeadMountAt(m_settings.dst);
}

QCoro::Task<> Mount::clearDeadMount()
{
    const QPointer<Mount> self(this);
    const QString dst = m_settings.dst;
    if (m_env.liveAt(dst, nullptr))
        co_return;
    QString line;
    try {
        line = co_await skein::clearDeadMount(m_env.host, dst);
    } catch (const std::exception &e) {
        line = QStringLiteral("could not clear the dead mount at %1: %2").arg(dst, errorDisplayText(e));
    }
    if (!self || line.isEmpty())
        co_return;
    appendToLog(line);
    m_clearedNote = line;
}

QCoro::Task<> Mount::dropProcess()
{
    const QPointer<Mount> self(this);
    Host host = m_env.host;
    const QString dst = m_settings.dst;
    const QPointer<MountRun> run = m_run;
    if (run) {
        run->setStopping();
        try {
            co_await run->kill();
        } catch (const std::exception &e) {
            qCDebug(lcPage) << "rclone already ended:" << errorDisplayText(e);
        }
    }
    co_await unmountMountPoint(host, dst, true);
    if (self && run)
        retire(run);
}

QCoro::Task<> Mount::stopProcess(QString dst)
{
    const QPointer<Mount> self(this);
    Host host = m_env.host;
    const QPointer<MountRun> run = m_run;
    if (run) {
        run->setStopping();
        co_await waitForUploads(run);
        if (!self)
            co_return;
        // It may have ended by itself meanwhile; then there is nothing left to kill.
        if (run && run->alive())
            co_await run->kill();
    }
    co_await unmountMountPoint(host, dst);
    // Still there: something held it busy (a lookup under way as rclone ended, a shell inside it).
    // rclone is gone, so detach it rather than leave a dead folder behind.
    if (rcloneMountedAt(host, dst) == true) {
        // Who is inside, asked before the detach: afterwards the system no longer names the folder.
        const QList<FolderHolder> holders = host.system.folderHolders(dst);
        co_await unmountMountPoint(host, dst, true);
        QString line = QStringLiteral("the mount at %1 was busy; it was detached").arg(dst);
        if (!holders.isEmpty())
            line += QStringLiteral(" (in use by %1)").arg(holdersText(holders));
        qCInfo(lcPage).noquote() << line;
        if (!self)
            co_return;
        if (run ? logIsOf(run) : !m_run)
            appendToLog(line);
        Q_EMIT busyDetached(dst, holders);
    }
    if (self && run)
        retire(run);
}

QCoro::Task<> Mount::waitForUploads(QPointer<MountRun> run)
{
    const QPointer<Mount> self(this);
    const QDeadlineTimer deadline(m_env.uploadWaitLimitMs);
    const auto pending = [&run] { return run && run->alive() ? run->pendingUploads() : 0; };
    if (pending() == 0)
        co_return;
    setWaitingForUploads(true);
    // rclone reports each upload in its log as it happens; look again a few times a second.
    while (pending() > 0 && !deadline.hasExpired()) {
        co_await pause(std::chrono::milliseconds(200));
        if (!self)
            co_return;
    }
    setWaitingForUploads(false);
    if (pending() == 0)
        co_return;
    const QStringList files = run->uploads().files();
    appendToLog(QStringLiteral("stopping with %1 file(s) not uploaded yet, kept in rclone's cache until the next "
                               "mount: %2")
                    .arg(pending())
                    .arg(files.join(QStringLiteral(", "))));
    Q_EMIT uploadsLeftBehind(files);
}

QCoro::Task<QString> Mount::clearDeadMountAt(QString dst)
{
    // Only where no process of ours serves the folder: a live mount there belongs to another record.
    if (m_env.liveAt(dst, nullptr))
        co_return QString();
    try {
        co_return co_await skein::clearDeadMount(m_env.host, dst);
    } catch (const std::exception &e) {
        qCWarning(lcPage) << "could not clear mount point" << dst << ":" << errorDisplayText(e);
        co_return QString();
    }
}

} // namespace skein
