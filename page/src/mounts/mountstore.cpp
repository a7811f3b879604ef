/*
 * Owns the mounts, keeps their records in storage and runs the operations that concern all of
 * them. The constructor reads the stored value and makes a Mount of each record; follow() then
 * ties each mount's signals to saving. Changed settings are written at once, changes of a process
 * are gathered by a timer, and a write that fails is tried again until the disk takes it. Starts
 * that belong together are counted as a burst, whose end is told once. Since mounts may come and
 * go during a co_await, the coroutines guard their pointers or work on local lists.
 */
#include "mountstore.h"

#include "core/pageerror.h"
#include "core/pagelog.h"
#include "mountrun.h"
#include "mounttarget.h"
#include "rclone.h"
#include "server/serverstore.h"
#include "settings/preferences.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

namespace skein {

namespace {
const QString storageKey = QStringLiteral("mount");
} // namespace

MountStore::MountStore(Host host, ServerStore &server, QObject *parent)
    : QObject(parent), m_host(host), m_server(server), m_configWriter(server),
      m_pulse(host.system), m_env{host,
                                  server,
                                  m_configWriter,
                                  m_pulse,
                                  [this](const QString &dst, const Mount *except) { return liveAt(dst, except); },
                                  [this](const QString &dst, const Mount *except) {
                                      // Given to the mounts through m_env, so that one can ask
                                      // about the folders of the others without knowing the store.
                                      return targetOwner(m_mounts, dst, except);
                                  }},
      m_list(std::make_unique<MountListModel>(m_mounts))
{
    // The mounts waiting for one mount.conf all start inside its end: one burst, over at the next turn of
    // the event loop.
    connect(&m_configWriter, &RcloneConfigWriter::finished, this, [this] {
        // Two finishes in one turn: the first takes the count from 0 to 1 and queues the
        // decrement, the second goes to 2 and straight back to 1, and the queued call reaches 0
        // and tells the end once. If a Burst is still open when the queued call runs, the Burst
        // tells it instead.
        if (m_burst++ == 0)
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (--m_burst == 0)
                        Q_EMIT burstEnded();
                },
                Qt::QueuedConnection);
        else
            --m_burst;
    });
    const MountStateRead read = readMountState(host.files.storageGet(storageKey));
    if (read.reading != StoredReading::Whole)
        host.files.keepUnreadable(storageKey, read.reading == StoredReading::InPart, int(read.state.mounts.size()));
    // What could not be read stays as it is stored until the user changes the mounts: no start-up
    // step and no log line writes over it. So when the storage file itself was damaged.
    const QList<UnreadableValue> unreadable = host.files.unreadableStorage();
    // While this is set writeStored() leaves the storage alone; saveNow() clears it.
    m_keepStored = std::any_of(unreadable.cbegin(), unreadable.cend(), [](const UnreadableValue &value) {
        return value.key.isEmpty() || value.key == storageKey;
    });
    const MountState &stored = read.state;
    // These do not go through append(): they are stored already, and nobody can be connected to
    // mountAdded yet.
    for (const MountRecord &record : stored.mounts) {
        auto *mount = new Mount(m_env, record, this);
        m_mounts.append(mount);
        follow(mount);
    }
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(1000);
    connect(&m_saveTimer, &QTimer::timeout, this, &MountStore::flush);
    m_retryTimer.setSingleShot(true);
    m_retryTimer.setInterval(2000);
    connect(&m_retryTimer, &QTimer::timeout, this, &MountStore::flush);
    // What storage holds now; writeStored() compares with it and skips a write that would change
    // nothing.
    m_savedText = host.files.storageGet(storageKey).value_or(QString());
    connect(&host.processes, &Processes::ending, this, [this] { m_ending = true; });
    // The switch is stored with the records: the user's change writes them.
    connect(&server.preferences(), &Preferences::showPrerequisitesChanged, this, &MountStore::saveNow);
    if (auto *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &MountStore::flush);
}

Preferences &MountStore::preferences() const
{
    return m_server.preferences();
}

MountStore::~MountStore()
{
    // Must come before the list is cleared, or a pending save would store a state without mounts.
    flush();
    // The mounts (listed, being added, or removed and still busy) go before what they share.
    m_mounts.clear();
    // Left to the QObject base, the children would be deleted only after the store's members, the
    // config writer and the pulse among them, are gone.
    qDeleteAll(findChildren<Mount *>(QString(), Qt::FindDirectChildrenOnly));
}

Mount *MountStore::find(const QString &id) const
{
    for (Mount *mount : m_mounts)
        if (mount->id() == id)
            return mount;
    return nullptr;
}

// Calls \a connectOne at once for the mounts listed now and later for each one added, until \a
// context is destroyed.
void MountStore::forEachMount(QObject *context, const std::function<void(Mount *)> &connectOne)
{
    for (Mount *mount : std::as_const(m_mounts))
        connectOne(mount);
    connect(this, &MountStore::mountAdded, context, connectOne);
}

void MountStore::follow(Mount *mount)
{
    m_list->follow(mount);
    connect(mount, &Mount::settingsChanged, this, &MountStore::saveNow);
    // Log lines are not stored: a chatty mount would rewrite the whole value with each of them.
    connect(mount, &Mount::processChanged, this, &MountStore::saveSoon);
    connect(mount, &Mount::uploadsChanged, this, &MountStore::uploadsChanged);
}

// The model is told before and after the list changes, as its views require. mountAdded comes
// last, when the mount is listed, followed and handed to saving.
void MountStore::append(Mount *mount)
{
    m_list->beginAppend();
    m_mounts.append(mount);
    m_list->endAppend();
    follow(mount);
    saveNow();
    Q_EMIT mountAdded(mount);
}

// The checks come before a Mount is made, so a folder already taken leaves nothing to clean up.
// The settings are taken by value: they live in the coroutine's frame, while a reference could
// dangle after the first co_await.
QCoro::Task<Mount *> MountStore::add(MountSettings settings)
{
    checkBandwidthLimit(settings.bwLimit);
    checkMountTarget(m_host.system.osType(), settings.dst);
    if (const Mount *other = targetOwner(m_mounts, settings.dst, nullptr))
        throw targetTaken(settings.dst, *other);
    const QPointer<MountStore> self(this);
    // Not listed until its rclone runs: a start that fails leaves nothing behind.
    const QPointer<Mount> mount = new Mount(m_env, MountRecord{newMountId(), settings}, this);
    try {
        co_await mount->mount();
    } catch (...) {
        // Deleted from the event loop, since code of the mount may still be on the call stack
        // here.
        if (mount)
            mount->deleteLater();
        throw;
    }
    // The store or the mount may have been destroyed during the wait; null tells the caller that
    // nothing was added.
    if (!self || !mount)
        co_return nullptr;
    qCDebug(lcPage) << "add mount" << mount->record();
    append(mount);
    co_return mount.data();
}

QCoro::Task<> MountStore::rm(Mount *given)
{
    const QPointer<Mount> mount = given;
    if (!mount || mount->isRemoved())
        co_return;
    const QPointer<MountStore> self(this);
    co_await mount->prepareRemoval();
    if (!self || !mount)
        co_return;
    // Looked up only after the wait, because rows may have moved meanwhile. Of two removals of the
    // same mount the later one finds no row and stops here.
    const int row = m_list->rowOf(mount);
    if (row < 0)
        co_return;
    // Told while the mount is still listed; mountRemoved follows once it is out of the list.
    Q_EMIT mountAboutToBeRemoved(mount);
    m_list->beginRemove(row);
    m_mounts.removeAt(row);
    m_list->endRemove();
    // Undoes the connections to the store made in follow(), so a late signal of this mount starts
    // no save.
    disconnect(mount, nullptr, this, nullptr);
    saveNow();
    Q_EMIT mountRemoved(mount);
    mount->markRemoved();
}

std::optional<MountFigures> MountStore::totalFigures() const
{
    QList<MountFigures> each;
    for (const Mount *mount : m_mounts)
        if (const auto figures = mount->figures())
            each << *figures;
    // No figures at all is told apart from figures that add up to zero.
    if (each.isEmpty())
        return std::nullopt;
    return sumFigures(each);
}

int MountStore::queuedUploads() const
{
    int count = 0;
    for (const Mount *mount : m_mounts)
        count = addSaturated(count, mount->pendingUploads());
    return count;
}

QSet<QString> MountStore::busyIds() const
{
    QSet<QString> ids;
    for (const Mount *mount : m_mounts)
        if (mount->isBusy())
            ids.insert(mount->id());
    return ids;
}

MountStore::Burst::Burst(MountStore &store) : m_store(store)
{
    ++m_store.m_burst;
}

// Bursts may nest or overlap: only the one that brings the count to 0 tells the end.
MountStore::Burst::~Burst()
{
    if (--m_store.m_burst == 0)
        Q_EMIT m_store.burstEnded();
}

// Starts no rclone itself; resumeWaiting() later takes up the mounts whose health is
// WaitingForServer.
void MountStore::waitForServerOnStart()
{
    const Burst burst(*this);
    for (Mount *mount : std::as_const(m_mounts)) {
        if (!mount->settings().mountOnStart || mount->hasProcess())
            continue;
        qCDebug(lcPage) << "mount on init, once the server runs" << mount->record();
        mount->waitForServer();
    }
}

// The tasks run as soon as they are created, so the mounts stop side by side: three stops of two
// seconds take about two, not six. A failure is logged and the others are still awaited.
QCoro::Task<> MountStore::suspendAll(bool planned)
{
    std::vector<QCoro::Task<>> running;
    for (Mount *mount : std::as_const(m_mounts))
        if (mount->hasProcess())
            running.push_back(mount->suspend(planned));
    for (auto &task : running) {
        try {
            co_await task;
        } catch (const std::exception &e) {
            qCWarning(lcPage) << "stopping a mount for the server:" << errorDisplayText(e);
        }
    }
}

void MountStore::resumeWaiting(std::function<void(const QString &)> onFailure)
{
    const Burst burst(*this);
    for (Mount *mount : std::as_const(m_mounts)) {
        if (mount->health() != MountHealth::WaitingForServer || mount->hasProcess() || mount->isBusy())
            continue;
        // Not awaited: each start goes on by itself and reports its own failure. The callback is
        // captured by copy because this function has returned by then.
        mount->resume().then([] {},
                             [onFailure](const std::exception &e) {
                                 if (onFailure)
                                     onFailure(errorDisplayText(e));
                             });
    }
}

QCoro::Task<> MountStore::unmountAll()
{
    if (m_ending)
        co_return; // the host ends every rclone itself
    std::vector<QCoro::Task<>> running;
    for (Mount *mount : std::as_const(m_mounts))
        running.push_back(mount->unmount());
    // The first failure is kept and thrown only after every task was awaited, so one mount that
    // does not stop does not cut short the wait for the rest.
    std::exception_ptr failure;
    for (auto &task : running) {
        try {
            co_await task;
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

void MountStore::resetRuntimeState()
{
    for (Mount *mount : std::as_const(m_mounts))
        mount->clearLog();
    // Not saveNow(): clearing logs is no change by the user and must not lift m_keepStored.
    writeStored();
}

QCoro::Task<> MountStore::clearDeadMounts()
{
    // A copy with guarded pointers, as the list may change and mounts may be deleted during each
    // co_await.
    const QList<QPointer<Mount>> mounts(m_mounts.cbegin(), m_mounts.cend());
    for (const QPointer<Mount> &mount : mounts)
        if (mount)
            co_await mount->clearDeadMount();
}

// \a except lets a mount ask about the others without finding itself; null leaves none out.
bool MountStore::liveAt(const QString &dst, const Mount *except) const
{
    return std::any_of(m_mounts.cbegin(), m_mounts.cend(), [&](const Mount *mount) {
        return mount != except && mount->hasProcess() && sameTarget(mount->settings().dst, dst);
    });
}

void MountStore::saveNow()
{
    m_keepStored = false;
    writeStored();
}

void MountStore::writeStored()
{
    // This write covers whatever either timer was waiting to save.
    m_saveTimer.stop();
    m_retryTimer.stop();
    if (m_keepStored) {
        m_dirty = false;
        return;
    }
    MountState state;
    state.showPrerequisites = m_server.preferences().showPrerequisites();
    QList<StoredRun> runs;
    for (const Mount *mount : std::as_const(m_mounts)) {
        state.mounts.append(mount->record());
        // A mount without a run is stored with process 0, and the log is left empty for all.
        runs.append({mount->pid(), mount->run() ? mount->run()->processId() : 0, {}});
    }
    const QString text = mountStateToStored(state, runs);
    if (text == m_savedText) {
        m_dirty = false;
        return;
    }
    try {
        m_host.files.storageSet(storageKey, text);
    } catch (const std::exception &e) {
        // The records live on in memory and are written once the disk takes them again.
        m_dirty = true;
        // Single shot, started again by each failed write, so the tries go on two seconds apart.
        m_retryTimer.start();
        // Only the first of a row of failures is logged and told; a write that succeeds resets
        // this.
        if (!std::exchange(m_saveFailing, true)) {
            qCWarning(lcPage) << "mount records not saved:" << e.what();
            Q_EMIT saveFailed(errorDisplayText(e));
        }
        return;
    }
    m_savedText = text;
    m_dirty = false;
    m_saveFailing = false;
}

void MountStore::saveSoon()
{
    if (m_saveTimer.interval() <= 0) {
        writeStored();
        return;
    }
    m_dirty = true;
    // A running timer is not restarted, or steady changes could put off the save for ever. Changes
    // at 0, 400 and 900 ms give one write at 1000 ms.
    if (!m_saveTimer.isActive())
        m_saveTimer.start();
}

void MountStore::flush()
{
    if (m_dirty)
        writeStored();
}

void MountStore::setLogSaveInterval(int ms)
{
    // An interval of 0, which negative values become too, makes saveSoon() write at once.
    m_saveTimer.setInterval(std::max(0, ms));
}

} // namespace skein
