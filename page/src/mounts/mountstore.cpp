/*
 * Holds the list of mounts and drives the rclone process of each: start, stop, edit, suspension
 * with the server and resumption. edit, rm, mount, unmount and remount mark the record busy and
 * call their "Now" counterpart, which works on a copy, awaits the process and then finds the
 * record again by id. A record's logOwner is the id of its child, and tells late signals and
 * resumed coroutines whether the record still belongs to their process. Output that comes before a
 * started record is stored waits in m_held until store() merges it. Changes reach storage through
 * saveNow() or the delayed saveSoon().
 */
#include "mountstore.h"

#include "core/children.h"
#include "core/pageerror.h"
#include "core/pagelog.h"
#include "mountfigureswatch.h"
#include "mounthealthcheck.h"
#include "mountprocess.h"
#include "rclone.h"
#include "rcloneremote.h"
#include "server/serverstore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QPointer>

#include <QCoroTimer>

#include <exception>
#include <utility>
#include <vector>

namespace skein {

namespace {
const QString storageKey = QStringLiteral("mount");
} // namespace

MountStore::MountStore(Host &host, ServerStore &server, QObject *parent)
    : QObject(parent), m_host(host), m_server(server), m_configWriter(server),
      m_state(mountStateFromStored(host.storageGet(storageKey))), m_health(std::make_unique<MountHealthCheck>(*this)),
      m_figures(std::make_unique<MountFiguresWatch>(*this)),
      m_list(std::make_unique<MountListModel>(m_state.mounts, m_busy))
{
    // A record replaced, or an operation on it begun or ended: its one row changed.
    connect(this, &MountStore::recordChanged, m_list.get(),
            [this](const QString &id) { m_list->rowChanged(indexOf(id)); });
    connect(this, &MountStore::busyChanged, m_list.get(),
            [this](const QString &id) { m_list->rowChanged(indexOf(id)); });
    // Gathers the changes of up to a second into one write; see saveSoon().
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(1000);
    connect(&m_saveTimer, &QTimer::timeout, this, &MountStore::flush);
    // Started by a failed write. It can share flush() with the save timer because the failure
    // leaves m_dirty raised.
    m_retryTimer.setSingleShot(true);
    m_retryTimer.setInterval(2000);
    connect(&m_retryTimer, &QTimer::timeout, this, &MountStore::flush);
    // What storage holds already, so that saveNow() does not write an unchanged state.
    m_savedText = host.storageGet(storageKey).value_or(QString());
    connect(&host, &Host::ending, this, [this] { m_ending = true; });
    // A change still waiting for the timer is written as the application quits; the destructor
    // does the same for a store that goes earlier.
    if (auto *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &MountStore::flush);
}

MountStore::~MountStore()
{
    flush();
}

// Hands out a copy, which a coroutine can keep across an await while the list changes. Changes to
// the copy count once update() or store() takes them.
std::optional<MountRecord> MountStore::find(const QString &id) const
{
    const int index = indexOf(id);
    if (index < 0)
        return std::nullopt;
    return m_state.mounts.at(index);
}

// Gives -1 for an unknown id. appendLine() accepts that and does nothing; code that indexes the
// list must check it first.
int MountStore::indexOf(const QString &id) const
{
    for (int i = 0; i < m_state.mounts.size(); ++i)
        if (m_state.mounts.at(i).id == id)
            return i;
    return -1;
}

void MountStore::setShowPrerequisites(bool show)
{
    if (m_state.showPrerequisites == show)
        return;
    m_state.showPrerequisites = show;
    saveNow();
    Q_EMIT showPrerequisitesChanged(show);
}

QCoro::Task<MountRecord> MountStore::add(MountSettings settings)
{
    checkBandwidthLimit(settings.bwLimit);
    MountRecord record;
    record.id = newMountId();
    record.settings = settings;
    // The record joins the list after the process has spawned, so a start that throws leaves no
    // record behind.
    record = co_await startProcess(record);
    qCDebug(lcPage) << "add mount" << record;
    store(record, true);
    watchRunning();
    co_return record;
}

QCoro::Task<> MountStore::editNow(QString id, MountSettings settings)
{
    // Comes before the running mount is touched.
    checkBandwidthLimit(settings.bwLimit);
    const auto old = find(id);
    if (!old)
        throw PageError(QStringLiteral("mount %1 not found").arg(id));
    // When the limit is all that differs and the running rclone takes it, the mount stays up and
    // nothing below is needed.
    if (co_await changeLimitInPlace(*old, settings))
        co_return;
    // Stop what is stored, so the old destination is the one unmounted when dst changed.
    const MountRecord stopped = co_await stopProcess(*old);
    // Another owner means that a different start took over the record while this process was
    // stopping; its state is left alone.
    if (auto current = find(id); current && current->runtime.logOwner == stopped.runtime.logOwner) {
        current->runtime.clearProcess();
        current->runtime.health = MountHealth::NotMounted;
        update(*current);
    }
    // A named record: g++ 12 mishandles a braced temporary inside a co_await expression.
    const MountRecord fresh{id, settings, {}};
    const MountRecord started = co_await startProcess(fresh);
    if (!find(id)) {
        // Removed while starting: nothing would ever stop this process.
        releaseProcess(started.runtime.logOwner);
        // The process was never stored under this id, so it is stopped through the copy that
        // startProcess() returned.
        co_await stopProcess(started);
        co_return;
    }
    update(started);
    watchRunning();
}

// Resolves with true when the running rclone took the new limit, and with false when editNow() has
// to stop and start the mount.
QCoro::Task<bool> MountStore::changeLimitInPlace(MountRecord record, MountSettings settings)
{
    // The new settings with the old limit put in: if they equal the old settings, the limit is the
    // sole difference. Going from "512k" to "1M" passes; doing so with a new dst does not.
    MountSettings sameLimit = settings;
    sameLimit.bwLimit = record.settings.bwLimit;
    // Equal limits give false too, so an edit that changes nothing mounts again.
    if (settings.bwLimit == record.settings.bwLimit || sameLimit != record.settings || !record.mounted() ||
        !record.runtime.remote || record.runtime.stopping)
        co_return false;
    // Named: g++ 12 mishandles a braced temporary inside a co_await expression.
    nlohmann::ordered_json params = nlohmann::ordered_json::object();
    // An empty setting means no limit, which rclone is told as "off"; a value such as "1M:4M" goes
    // out as it stands.
    params["rate"] = settings.bwLimit.isEmpty() ? std::string("off") : settings.bwLimit.toStdString();
    try {
        co_await callRcloneRemote(m_host, record.runtime.pid, *record.runtime.remote, QStringLiteral("core/bwlimit"),
                                  params);
    } catch (const std::exception &e) {
        // A refused call is no error for the user: it is told in the log and the ordinary remount
        // applies the limit.
        appendLine(indexOf(record.id), QStringLiteral("the bandwidth limit could not be changed in place (%1); "
                                                      "mounting again with it")
                                           .arg(errorDisplayText(e)));
        co_return false;
    }
    // A process started meanwhile took the old limit: the caller mounts again with the new one.
    auto current = find(record.id);
    if (!current || current->runtime.logOwner != record.runtime.logOwner)
        co_return false;
    current->settings = settings;
    update(*current);
    co_return true;
}

QCoro::Task<> MountStore::rmNow(QString id)
{
    const auto record = find(id);
    // An unknown id is taken as already removed, where mountNow() and unmountNow() throw.
    if (!record)
        co_return;
    // If the stop throws, the record stays in the list and can be removed again later.
    if (record->mounted())
        co_await stopProcess(*record);
    else
        co_await clearDeadMountAt(record->settings.dst);
    // Looked up after the awaits, since the list may have changed during them and an earlier index
    // could name another row.
    const int index = indexOf(id);
    if (index < 0)
        co_return;
    // The model shows this very list, so the removal has to happen between its two calls.
    m_list->beginRemove(index);
    m_state.mounts.removeAt(index);
    m_list->endRemove();
    saveNow();
    Q_EMIT mountsChanged();
}

QCoro::Task<> MountStore::mountNow(QString id)
{
    const auto record = find(id);
    if (!record)
        throw PageError(QStringLiteral("mount %1 not found").arg(id));
    qCDebug(lcPage).noquote() << "[mount]" << record->settings.src << "->" << record->settings.dst;
    // A record that has a process is left as it is, so no second rclone is started for it.
    if (record->mounted())
        co_return;
    const MountRecord started = co_await startProcess(*record);
    auto current = find(id);
    if (!current) {
        releaseProcess(started.runtime.logOwner);
        co_await stopProcess(started);
        co_return;
    }
    // Takes over the runtime alone: settings that changed while the process started are kept.
    current->runtime = started.runtime;
    update(*current);
    watchRunning();
}

QCoro::Task<> MountStore::unmountNow(QString id)
{
    const auto record = find(id);
    if (!record)
        throw PageError(QStringLiteral("mount %1 not found").arg(id));
    qCDebug(lcPage).noquote() << "[unmount]" << record->settings.src << "->" << record->settings.dst;
    if (!record->mounted()) {
        // Unmounted while waiting for the server or to be mounted again after a failure: it stays down,
        // and the dead mount a killed rclone left at its folder goes.
        const QString cleared = co_await clearDeadMountAt(record->settings.dst);
        if (record->runtime.health == MountHealth::WaitingForServer || record->runtime.health == MountHealth::Failed) {
            if (auto current = find(id)) {
                current->runtime.health = MountHealth::NotMounted;
                update(*current);
            }
        }
        if (!cleared.isEmpty())
            appendLine(indexOf(id), cleared);
        co_return;
    }
    // Works on a copy, so the stored record still has to be cleared below.
    co_await stopProcess(*record);
    // Keep what the log gained meanwhile (the end line); leave a successor's process alone.
    if (auto current = find(id); current && current->runtime.logOwner == record->runtime.logOwner) {
        current->runtime.clearProcess();
        current->runtime.health = MountHealth::NotMounted;
        // stopProcess() raised this on the stored record, not on its copy, so it is lowered there
        // as well.
        current->runtime.stopping = false;
        update(*current);
    }
}

QCoro::Task<> MountStore::remountNow(QString id)
{
    const auto record = find(id);
    if (!record)
        throw PageError(QStringLiteral("mount %1 not found").arg(id));
    if (record->mounted()) {
        // Dropped rather than stopped: this waits for no uploads and detaches the folder at once.
        co_await dropProcess(*record);
        if (auto current = find(id); current && current->runtime.logOwner == record->runtime.logOwner) {
            // mountNow() returns early for a record that still has a child, so the old process
            // must be gone from it first.
            current->runtime.clearProcess();
            current->runtime.stopping = false;
            current->runtime.waitingForUploads = false;
            update(*current);
        }
    }
    co_await mountNow(id);
}

// Marks a record busy for as long as the operation's frame lives, failure or not.
class BusyMark {
public:
    // Counted rather than set, as operations on one record can overlap: a suspend during an edit
    // takes the count to 2, and the record stays busy until both have ended.
    BusyMark(MountStore *store, QString id) : m_store(store), m_id(std::move(id)) { m_store->markBusy(m_id, 1); }
    ~BusyMark()
    {
        // The store may be destroyed before the coroutine's frame; the pointer is null then.
        if (m_store)
            m_store->markBusy(m_id, -1);
    }
    // A copy would take back a mark it never set.
    BusyMark(const BusyMark &) = delete;
    BusyMark &operator=(const BusyMark &) = delete;

private:
    QPointer<MountStore> m_store;
    QString m_id;
};

QCoro::Task<> MountStore::edit(QString id, MountSettings settings)
{
    const BusyMark mark(this, id);
    co_await editNow(id, settings);
}

QCoro::Task<> MountStore::rm(QString id)
{
    const BusyMark mark(this, id);
    co_await rmNow(id);
}

QCoro::Task<> MountStore::mount(QString id)
{
    const BusyMark mark(this, id);
    co_await mountNow(id);
}

QCoro::Task<> MountStore::unmount(QString id)
{
    const BusyMark mark(this, id);
    co_await unmountNow(id);
}

QCoro::Task<> MountStore::remount(QString id)
{
    const BusyMark mark(this, id);
    co_await remountNow(id);
}

void MountStore::waitForServer(const QString &id)
{
    const int index = indexOf(id);
    if (index < 0 || m_state.mounts.at(index).mounted())
        return;
    // Shown but not saved: health is not part of the stored form.
    m_state.mounts[index].runtime.health = MountHealth::WaitingForServer;
    Q_EMIT recordChanged(id);
}

void MountStore::checkHealthNow()
{
    m_health->watch();
}

void MountStore::setHealthInterval(int ms)
{
    m_health->setInterval(ms);
}

void MountStore::setFiguresInterval(int ms)
{
    m_figures->setInterval(ms);
}

// Called once a started record is in the list, so the new process can be found there.
void MountStore::watchRunning()
{
    m_health->watch();
    m_figures->watch();
}

void MountStore::addNote(const QString &id, const QString &line)
{
    appendLine(indexOf(id), line);
}

void MountStore::markBusy(const QString &id, int delta)
{
    // An unknown id counts as 0. The entry goes when the count is back at 0, so busyIds() can take
    // the keys as they are.
    const int count = m_busy.value(id) + delta;
    if (count > 0)
        m_busy.insert(id, count);
    else
        m_busy.remove(id);
    Q_EMIT busyChanged(id);
}

QSet<QString> MountStore::busyIds() const
{
    QSet<QString> ids;
    for (auto it = m_busy.cbegin(); it != m_busy.cend(); ++it)
        ids.insert(it.key());
    return ids;
}

void MountStore::mountMarkedForStart(std::function<void(const QString &)> onFailure)
{
    for (const MountRecord &record : std::as_const(m_state.mounts)) {
        if (!record.settings.mountOnStart)
            continue;
        qCDebug(lcPage) << "mount on init" << record;
        // Not awaited: the marked mounts come up side by side, and one that fails reports by
        // itself without holding up the others.
        mount(record.id).then([] {},
                              [onFailure](const std::exception &e) {
                                  if (onFailure)
                                      onFailure(errorDisplayText(e));
                              });
    }
}

void MountStore::waitForServerOnStart()
{
    for (MountRecord &record : m_state.mounts) {
        if (!record.settings.mountOnStart || record.mounted())
            continue;
        qCDebug(lcPage) << "mount on init, once the server runs" << record;
        // This is the state resumeWaiting() looks for.
        record.runtime.health = MountHealth::WaitingForServer;
        Q_EMIT recordChanged(record.id);
    }
}

QCoro::Task<> MountStore::suspendAll(bool planned)
{
    // QCoro tasks run as soon as they are called, so the stops go on side by side; the second loop
    // just collects their results.
    std::vector<QCoro::Task<>> running;
    for (const MountRecord &record : std::as_const(m_state.mounts))
        if (record.mounted() && !record.runtime.stopping)
            running.push_back(suspend(record.id, planned));
    for (auto &task : running) {
        // Caught for each task, so that one failure does not keep the others from being awaited.
        try {
            co_await task;
        } catch (const std::exception &e) {
            qCWarning(lcPage) << "stopping a mount for the server:" << errorDisplayText(e);
        }
    }
}

QCoro::Task<> MountStore::suspend(QString id, bool planned)
{
    const BusyMark mark(this, id);
    const auto record = find(id);
    if (!record || !record->mounted() || record->runtime.stopping)
        co_return;
    // With the server still there, uploads get their time and the folder an ordinary unmount. Once
    // it has gone there is nothing to upload to, so rclone is killed without waiting.
    if (planned)
        co_await stopProcess(*record);
    else
        co_await dropProcess(*record);
    if (auto current = find(id); current && current->runtime.logOwner == record->runtime.logOwner) {
        current->runtime.clearProcess();
        // Replaces the NotMounted that onEnd() may have set when the process closed, so that
        // resumeWaiting() finds the record.
        current->runtime.health = MountHealth::WaitingForServer;
        current->runtime.stopping = false;
        current->runtime.waitingForUploads = false;
        update(*current);
        if (const int index = indexOf(id); index >= 0)
            appendLine(index, planned ? QStringLiteral("the server stops: unmounted until it runs again")
                                      : QStringLiteral("the server ended: rclone was stopped at once and the mount "
                                                       "detached until the server runs again"));
    }
}

QCoro::Task<MountRecord> MountStore::dropProcess(MountRecord record)
{
    const quint64 owner = record.runtime.logOwner;
    // Raised before the kill, so that onEnd() takes the end as wanted and not as a failure.
    if (const int index = indexOf(record.id); index >= 0 && m_state.mounts.at(index).runtime.logOwner == owner)
        m_state.mounts[index].runtime.stopping = true;
    if (record.runtime.child) {
        // A kill that fails must not keep the folder from being detached below.
        try {
            co_await record.runtime.child->kill();
        } catch (const std::exception &e) {
            qCDebug(lcPage) << "rclone already ended:" << errorDisplayText(e);
        }
    }
    co_await unmountMountPoint(m_host, record.settings.dst, true);
    // Clears this copy; the caller clears the stored record after checking its logOwner.
    record.runtime.clearProcess();
    co_return record;
}

void MountStore::resumeWaiting(std::function<void(const QString &)> onFailure)
{
    for (const MountRecord &record : std::as_const(m_state.mounts)) {
        // resume() marks the record busy before it first waits, so a second call soon after passes
        // it over instead of starting a second rclone.
        if (record.runtime.health != MountHealth::WaitingForServer || record.mounted() || isBusy(record.id))
            continue;
        resume(record.id).then([] {},
                               [onFailure](const std::exception &e) {
                                   if (onFailure)
                                       onFailure(errorDisplayText(e));
                               });
    }
}

QCoro::Task<> MountStore::resume(QString id)
{
    // startProcess() looks here to tell a resumption from an ordinary mount.
    m_resuming.insert(id);
    std::exception_ptr failure;
    try {
        co_await mount(id);
    } catch (...) {
        // Kept rather than passed on at once, so that the id leaves m_resuming on failure too;
        // otherwise later ordinary mounts would count as resumptions.
        failure = std::current_exception();
    }
    m_resuming.remove(id);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> MountStore::unmountAll()
{
    if (m_ending)
        co_return; // the host ends every rclone itself
    // Records without a process are included: unmounting one that waits for the server sets it to
    // NotMounted, so it does not come back.
    std::vector<QCoro::Task<>> running;
    for (const MountRecord &record : std::as_const(m_state.mounts))
        running.push_back(unmount(record.id));
    std::exception_ptr failure;
    for (auto &task : running) {
        try {
            co_await task;
        } catch (...) {
            // The first failure is kept and thrown once the other unmounts have been awaited.
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

void MountStore::update(const MountRecord &record)
{
    const int index = indexOf(record.id);
    // A record removed meanwhile is not brought back by a late update.
    if (index < 0)
        return;
    // Compared before store() overwrites the old settings. New settings are written at once, while
    // a change of the runtime can wait for the timer.
    const bool settingsChanged = m_state.mounts.at(index).settings != record.settings;
    store(record, false);
    if (settingsChanged)
        saveNow();
    else
        saveSoon();
}

void MountStore::store(const MountRecord &record, bool append)
{
    MountRecord adopted = record;
    // Output that came while the start was on its way belongs after "start mounting...".
    if (record.runtime.logOwner != 0) {
        // Present from watchProcess() until the first store of this process; a later update of the
        // same process finds nothing here.
        if (const auto held = m_held.constFind(record.runtime.logOwner); held != m_held.cend()) {
            for (const QString &line : held->lines)
                adopted.runtime.appendLog(line);
            if (held->ended) {
                // It ended before its start was stored: by itself.
                adopted.runtime.clearProcess();
                adopted.runtime.health = MountHealth::Failed;
                // logs.last() has a line to give: onEnd() added the end line to the held ones, and
                // they were appended just above.
                adopted.runtime.healthDetail = adopted.runtime.lastErrorLine.isEmpty() ? adopted.runtime.logs.last()
                                                                                       : adopted.runtime.lastErrorLine;
            }
            // From here on onLine() and onEnd() find no held entry and write to the record itself.
            m_held.erase(held);
        }
    }
    if (append) {
        m_list->beginAppend();
        m_state.mounts.append(adopted);
        m_list->endAppend();
        saveNow();
        Q_EMIT mountsChanged();
    } else {
        // The id must be in the list, as -1 would be no valid index; update() checks this before
        // it calls.
        m_state.mounts[indexOf(record.id)] = adopted;
        Q_EMIT recordChanged(record.id);
    }
}

void MountStore::resetRuntimeState()
{
    // Ends no process. Lines that a child still sends no longer match the record's logOwner and
    // are dropped.
    for (MountRecord &record : m_state.mounts)
        record.runtime = {};
    m_list->allChanged();
    saveNow();
    Q_EMIT mountsChanged();
}

// Clears the folder, has the config written, spawns rclone and fills in a new runtime, but stores
// nothing. The caller must hand the result to store() or update(), or else release and stop the
// process; until then its output collects in m_held.
QCoro::Task<MountRecord> MountStore::startProcess(MountRecord record)
{
    const QString dst = record.settings.dst;
    QString cleared;
    // Clearing is an attempt: when it fails, that is logged and rclone is started all the same. An
    // unknown mount table leads to the plain unmount as well, because nothing short of a definite
    // "no" skips it.
    try {
        // A mount left behind by a killed process would make rclone refuse the folder.
        if (!liveAt(dst, record.id))
            cleared = co_await clearDeadMount(m_host, dst);
        // Where the mount table tells that no rclone mount is there, no unmount command is run.
        if (rcloneMountedAt(m_host, dst) != false)
            co_await unmountMountPoint(m_host, dst);
    } catch (const std::exception &e) {
        qCWarning(lcPage) << "could not clear mount point" << dst << ":" << errorDisplayText(e);
    }
    // Outside the try block: without a config file the start fails and the exception goes to the
    // caller.
    const QString configPath = co_await m_configWriter.write();
    // Figures come from a remote control of our own, on a port of its own, unless the user runs one.
    std::optional<RcloneRemote> remote;
    // When the user's arguments choose a remote control, ours stays unset and the record gets no
    // figures from it.
    if (!choosesRemoteControl(record.settings.customArgs)) {
        if (const quint16 port = m_host.freeLoopbackPort(); port != 0)
            remote = newRcloneRemote(port);
        else
            qCWarning(lcPage) << "no free port for rclone's remote control: no figures for" << dst;
    }
    bool addedReferer = false;
    QStringList args = rcloneArguments(record.settings, configPath, &addedReferer, remote ? remote->port : 0);
    // Lets rclone mount over a folder that has content. An ordinary mount does not get this and
    // keeps rclone's refusal.
    if (m_resuming.contains(record.id) && m_host.osType() != OsType::Windows)
        args << QStringLiteral("--allow-non-empty");
    if (addedReferer)
        qCDebug(lcPage) << "add default empty referer header";

    QMap<QString, QString> environment = proxyEnvironment(m_server.httpProxy());
    if (remote)
        environment.insert(remoteControlEnvironment(*remote));
    ChildProcess *child = m_host.command(Program::Rclone, args, environment);
    const quint64 childId = child->id();
    // Connected before spawn(), so that no early line and no early end is missed.
    watchProcess(record.id, child);
    qint64 pid = 0;
    try {
        pid = co_await child->spawn();
    } catch (...) {
        // No record will take over the output held for this child.
        releaseProcess(childId);
        throw;
    }
    // Saved before the runtime is reset below. The new runtime starts without the note, so it is
    // told once.
    const QString clearedEarlier = record.runtime.clearedNote;
    record.runtime = {};
    record.runtime.child = child;
    record.runtime.pid = pid;
    record.runtime.logOwner = childId;
    record.runtime.health = MountHealth::Starting;
    record.runtime.startedAt = QDateTime::currentMSecsSinceEpoch();
    // Set before the first line is logged, because appendLog() masks credentials by it.
    record.runtime.remote = remote;
    record.runtime.appendLog(QStringLiteral("start mounting..."));
    for (const QString &line : {clearedEarlier, cleared})
        if (!line.isEmpty())
            record.runtime.appendLog(line);
    co_return record;
}

// Waits for uploads, kills rclone, then unmounts, and detaches the folder if it is still mounted.
// The record passed in decides which process and folder are meant, even when the stored one has
// moved on or was never stored.
QCoro::Task<MountRecord> MountStore::stopProcess(MountRecord record)
{
    const quint64 owner = record.runtime.logOwner;
    if (record.runtime.child) {
        // The flag goes on the stored record because onEnd() reads it there, and only while that
        // record still belongs to this process.
        if (const int index = indexOf(record.id); index >= 0 && m_state.mounts.at(index).runtime.logOwner == owner) {
            m_state.mounts[index].runtime.stopping = true;
        }
        co_await waitForUploads(record.id, owner);
        // It may have ended by itself meanwhile; then there is nothing left to kill.
        bool running = true;
        // When the record is gone or belongs to another process, running stays true, so a process
        // that was never stored is still killed.
        if (const int index = indexOf(record.id); index >= 0 && m_state.mounts.at(index).runtime.logOwner == owner)
            running = m_state.mounts.at(index).mounted();
        if (running && record.runtime.child)
            co_await record.runtime.child->kill();
    }
    // Run even without a child, so a folder left mounted is freed too.
    co_await unmountMountPoint(m_host, record.settings.dst);
    // Still there: something held it busy (a lookup under way as rclone ended, a shell inside it).
    // rclone is gone, so detach it rather than leave a dead folder behind.
    if (rcloneMountedAt(m_host, record.settings.dst) == true) {
        // Who is inside, asked before the detach: afterwards the system no longer names the folder.
        const QList<FolderHolder> holders = m_host.folderHolders(record.settings.dst);
        co_await unmountMountPoint(m_host, record.settings.dst, true);
        QString line = QStringLiteral("the mount at %1 was busy; it was detached").arg(record.settings.dst);
        if (!holders.isEmpty())
            line += QStringLiteral(" (in use by %1)").arg(holdersText(holders));
        qCInfo(lcPage).noquote() << line;
        const int index = indexOf(record.id);
        if (index >= 0 && m_state.mounts.at(index).runtime.logOwner == owner)
            appendLine(index, line);
        Q_EMIT busyDetached(record.id, record.settings.dst, holders);
    }
    // The stored record keeps its child until onEnd() or the caller clears it.
    record.runtime.clearProcess();
    co_return record;
}

QCoro::Task<> MountStore::waitForUploads(QString id, quint64 owner)
{
    const QDeadlineTimer deadline(m_uploadWaitLimitMs);
    // Reads the stored record anew each time, since it can be removed, ended or given a new
    // process during a sleep. Each of these gives nothing, which ends the wait.
    const auto queued = [this, id, owner]() -> std::optional<MountRuntime> {
        const int index = indexOf(id);
        if (index < 0 || m_state.mounts.at(index).runtime.logOwner != owner || !m_state.mounts.at(index).mounted())
            return std::nullopt;
        return m_state.mounts.at(index).runtime;
    };
    const auto showWaiting = [this, id, owner](bool waiting) {
        const int index = indexOf(id);
        if (index < 0 || m_state.mounts.at(index).runtime.logOwner != owner)
            return;
        m_state.mounts[index].runtime.waitingForUploads = waiting;
        Q_EMIT recordChanged(id);
    };
    // With nothing queued the stop goes on without a pause and without showing a wait.
    auto pending = queued();
    if (!pending || pending->pendingUploads() == 0)
        co_return;
    showWaiting(true);
    // rclone reports each upload in its log as it happens; look again a few times a second.
    while (pending && pending->pendingUploads() > 0 && !deadline.hasExpired()) {
        // The deadline is looked at between sleeps, so the wait can run past it by about one
        // pause.
        co_await QCoro::sleepFor(std::chrono::milliseconds(200));
        pending = queued();
    }
    showWaiting(false);
    if (pending && pending->pendingUploads() > 0) {
        // The names come from the log's queue, the number from pendingUploads(). With 2 files in
        // the log and 5 in the figures, the line says 5 and names 2.
        const QStringList files = pending->uploads.files();
        const int index = indexOf(id);
        appendLine(index, QStringLiteral("stopping with %1 file(s) not uploaded yet, kept in rclone's cache until "
                                         "the next mount: %2")
                              .arg(pending->pendingUploads())
                              .arg(files.join(QStringLiteral(", "))));
        Q_EMIT uploadsLeftBehind(id, files);
    }
}

QCoro::Task<> MountStore::clearDeadMounts()
{
    // Ids and folders are copied out first: the list may change during the awaits below, which an
    // iteration over it would not survive.
    std::vector<std::pair<QString, QString>> targets;
    for (const MountRecord &record : std::as_const(m_state.mounts))
        targets.emplace_back(record.id, record.settings.dst);
    for (const auto &[id, dst] : targets) {
        // The empty id exempts no record that has one, so a folder served by a running mount is
        // passed over, whichever record it belongs to.
        if (liveAt(dst, {}))
            continue;
        QString line;
        try {
            line = co_await clearDeadMount(m_host, dst);
        } catch (const std::exception &e) {
            line = QStringLiteral("could not clear the dead mount at %1: %2").arg(dst, errorDisplayText(e));
        }
        if (line.isEmpty())
            continue;
        appendLine(indexOf(id), line);
        // The next start replaces the log, so the line is kept apart for startProcess() to repeat.
        if (const int index = indexOf(id); index >= 0)
            m_state.mounts[index].runtime.clearedNote = line;
    }
}

bool MountStore::hasQueuedUploads() const
{
    return queuedUploads() > 0;
}

int MountStore::queuedUploads() const
{
    int count = 0;
    // clearProcess() leaves the upload queue in place, so a record whose process has ended may
    // still hold one; it is not counted.
    for (const MountRecord &record : m_state.mounts)
        if (record.mounted())
            count += record.runtime.pendingUploads();
    return count;
}

std::optional<MountFigures> MountStore::totalFigures() const
{
    QList<MountFigures> each;
    for (const MountRecord &record : m_state.mounts)
        if (record.mounted() && record.runtime.figures)
            each << *record.runtime.figures;
    // No figures at all is told apart from figures that add up to zero.
    if (each.isEmpty())
        return std::nullopt;
    return sumFigures(each);
}

QCoro::Task<QString> MountStore::clearDeadMountAt(QString dst)
{
    // Only where no process of ours serves the folder: a live mount there belongs to another record.
    if (liveAt(dst, {}))
        co_return QString();
    // A failure is logged and becomes an empty line, so that removing or unmounting the record
    // goes on.
    try {
        co_return co_await clearDeadMount(m_host, dst);
    } catch (const std::exception &e) {
        qCWarning(lcPage) << "could not clear mount point" << dst << ":" << errorDisplayText(e);
        co_return QString();
    }
}

bool MountStore::liveAt(const QString &dst, const QString &exceptId) const
{
    return std::any_of(m_state.mounts.cbegin(), m_state.mounts.cend(), [&](const MountRecord &record) {
        // exceptId lets startProcess() leave out the record it is starting, whose own earlier
        // entry must not count as a rival.
        return record.id != exceptId && record.mounted() && record.settings.dst == dst;
    });
}

void MountStore::appendLine(int index, const QString &line)
{
    if (index < 0)
        return;
    MountRecord &record = m_state.mounts[index];
    // Sends out the line as kept, with credentials masked, not the one passed in.
    Q_EMIT logAppended(record.id, record.runtime.appendLog(line));
    saveSoon();
}

void MountStore::setFigures(const QString &id, quint64 owner, std::optional<MountFigures> figures)
{
    const int index = indexOf(id);
    if (index < 0)
        return;
    MountRuntime &runtime = m_state.mounts[index].runtime;
    // An answer that belongs to an earlier process, or comes after the end of this one, is
    // dropped.
    if (runtime.logOwner != owner || !runtime.mounted())
        return;
    // It answered on its port, found its own: that is not looked at again for this process.
    if (figures && runtime.remote)
        runtime.remote->checkedPort = runtime.remote->port;
    if (runtime.figures == figures)
        return;
    // Taken before the change, as the count is the larger of log and figures. With 3 in the log,
    // figures going from 1 to 2 leave it at 3 and no signal is sent; going from 2 to 5 raises it
    // to 5.
    const int pending = runtime.pendingUploads();
    runtime.figures = figures;
    Q_EMIT figuresChanged(id);
    if (runtime.pendingUploads() != pending) {
        // A stop that waits for uploads shows how many are left.
        if (runtime.waitingForUploads)
            Q_EMIT recordChanged(id);
        Q_EMIT uploadsChanged();
    }
}

void MountStore::noteRemoteTrouble(const QString &id, quint64 owner, const QString &text)
{
    // Old figures go at each failure, even when the log line below has been written before.
    setFigures(id, owner, std::nullopt);
    const int index = indexOf(id);
    if (index < 0)
        return;
    MountRuntime &runtime = m_state.mounts[index].runtime;
    // The exchange stands last, so the flag is raised just for the running process the trouble is
    // about. It gives back the old value, so a second trouble returns here; a new process starts
    // with the flag down.
    if (runtime.logOwner != owner || !runtime.mounted() || std::exchange(runtime.remoteTroubleTold, true))
        return;
    appendLine(index, QStringLiteral("no figures from rclone's remote control: %1").arg(text));
}

void MountStore::setHealth(const QString &id, quint64 owner, MountHealth health, const QString &detail)
{
    const int index = indexOf(id);
    if (index < 0)
        return;
    MountRuntime &runtime = m_state.mounts[index].runtime;
    // A verdict may come late. It is dropped for another process, for one that has ended, and
    // during a stop, where a vanishing mount is expected.
    if (runtime.logOwner != owner || !runtime.mounted() || runtime.stopping)
        return;
    // Repeated checks with the same outcome send no signal.
    if (runtime.health == health && runtime.healthDetail == detail)
        return;
    runtime.health = health;
    runtime.healthDetail = detail;
    Q_EMIT recordChanged(id);
}

void MountStore::watchProcess(const QString &id, ChildProcess *child)
{
    const quint64 childId = child->id();
    // This entry makes onLine() and onEnd() collect output instead of looking for a record that
    // does not know this child yet.
    m_held.insert(childId, {});
    // The handlers carry the two ids, not a pointer to the record, and find it again when a line
    // arrives, as the list may have changed.
    connect(child, &ChildProcess::stdoutLine, this,
            [this, id, childId](const QString &line) { onLine(id, childId, line); });
    connect(child, &ChildProcess::stderrLine, this,
            [this, id, childId](const QString &line) { onLine(id, childId, line); });
    connect(child, &ChildProcess::closed, this,
            [this, id, childId](std::optional<int> code, std::optional<int> signal) {
                onEnd(id, childId, childEndLine(QStringLiteral("mount"), code, signal));
            });
    // Both closed and error end in onEnd(). Should both come for one child, the second finds the
    // process cleared and just adds its line.
    connect(child, &ChildProcess::error, this,
            [this, id, childId](const QString &text) { onEnd(id, childId, QStringLiteral("mount error: ") + text); });
}

// For a start that failed or whose record has gone; in the other cases store() takes the entry
// out.
void MountStore::releaseProcess(quint64 childId)
{
    m_held.remove(childId);
}

void MountStore::onLine(const QString &id, quint64 childId, const QString &line)
{
    if (const auto held = m_held.find(childId); held != m_held.end()) {
        held->lines.append(line);
        return;
    }
    const int index = indexOf(id);
    // Dropped: the record is gone, or its log already belongs to a newer process.
    if (index < 0 || m_state.mounts.at(index).runtime.logOwner != childId)
        return;
    MountRuntime &runtime = m_state.mounts[index].runtime;
    // Read before the line goes in, because the line itself may add an upload or finish one.
    const int queued = runtime.pendingUploads();
    Q_EMIT logAppended(id, runtime.appendLog(line));
    if (runtime.pendingUploads() != queued) {
        // A stop that waits for uploads shows how many are left.
        if (runtime.waitingForUploads)
            Q_EMIT recordChanged(id);
        Q_EMIT uploadsChanged();
    }
    saveSoon();
}

void MountStore::onEnd(const QString &id, quint64 childId, const QString &line)
{
    if (const auto held = m_held.find(childId); held != m_held.end()) {
        held->lines.append(line);
        // Remembered for store(), which then marks the record as failed instead of adopting a
        // process that is already gone.
        held->ended = true;
        return;
    }
    const int index = indexOf(id);
    if (index < 0 || m_state.mounts.at(index).runtime.logOwner != childId)
        return;
    MountRuntime &runtime = m_state.mounts[index].runtime;
    Q_EMIT logAppended(id, runtime.appendLog(line));
    // The process may have been cleared already, as unmountNow() does after a stop. Then the end
    // line is added and the health stays as it was set.
    if (runtime.mounted()) {
        runtime.clearProcess();
        // clearProcess() leaves this flag alone, so it still tells a stop of ours from an end by
        // itself.
        if (runtime.stopping) {
            runtime.health = MountHealth::NotMounted;
        } else {
            // It ended by itself: say why, with rclone's last error where it gave one.
            runtime.health = MountHealth::Failed;
            runtime.healthDetail = runtime.lastErrorLine.isEmpty() ? line : runtime.lastErrorLine;
        }
        Q_EMIT recordChanged(id);
    }
    saveSoon();
}

void MountStore::saveNow()
{
    // This write covers whatever either timer was waiting to save.
    m_saveTimer.stop();
    m_retryTimer.stop();
    const QString text = mountStateToStored(m_state);
    // The state is back to what storage holds, so nothing is left to write, even after a failed
    // attempt.
    if (text == m_savedText) {
        m_dirty = false;
        return;
    }
    try {
        m_host.storageSet(storageKey, text);
    } catch (const std::exception &e) {
        // The records live on in memory and are written once the disk takes them again.
        m_dirty = true;
        // Fires once, and a further failure starts it again, so a write is tried about every two
        // seconds until one succeeds.
        m_retryTimer.start();
        // The first failure in a row is reported and later ones stay quiet; the next write that
        // succeeds lowers the flag.
        if (!std::exchange(m_saveFailing, true)) {
            qCWarning(lcPage) << "mount records not saved:" << e.what();
            Q_EMIT saveFailed(errorDisplayText(e));
        }
        return;
    }
    // Set after storageSet() has returned, so a text that failed to save does not pass for a saved
    // one.
    m_savedText = text;
    m_dirty = false;
    m_saveFailing = false;
}

void MountStore::saveSoon()
{
    // An interval of 0 means that each change is written at once.
    if (m_saveTimer.interval() <= 0) {
        saveNow();
        return;
    }
    m_dirty = true;
    // A running timer is not started anew, or a steady flow of log lines would put off the save
    // without end. Changes at 0, 400 and 800 ms share the write at 1000 ms.
    if (!m_saveTimer.isActive())
        m_saveTimer.start();
}

void MountStore::flush()
{
    // Without an unsaved change nothing is written, so the timers, the quit signal and the
    // destructor can all call this.
    if (m_dirty)
        saveNow();
}

void MountStore::setLogSaveInterval(int ms)
{
    // A negative value becomes 0, which makes saveSoon() write at once.
    m_saveTimer.setInterval(std::max(0, ms));
}

} // namespace skein
