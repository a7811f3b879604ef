#include "mountstore.h"

#include "mountprocess.h"
#include "rclone.h"
#include "server/pageerror.h"

#include <QCoreApplication>

#include <exception>
#include <vector>

Q_LOGGING_CATEGORY(lcMounts, "skein.mounts")

namespace skein {

namespace {
const QString storageKey = QStringLiteral("mount");

// The record as it is now with the runtime state of \a from.
MountRecord withRuntimeOf(MountRecord current, const MountRecord &from)
{
    current.child = from.child;
    current.pid = from.pid;
    current.logOwner = from.logOwner;
    current.logs = from.logs;
    return current;
}
} // namespace

MountStore::MountStore(Host &host, ServerStore &server, QObject *parent)
    : QObject(parent), m_host(host), m_server(server), m_state(mountStateFromStored(host.storageGet(storageKey)))
{
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(1000);
    connect(&m_saveTimer, &QTimer::timeout, this, &MountStore::flush);
    if (auto *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &MountStore::flush);
}

MountStore::~MountStore()
{
    flush();
}

std::optional<MountRecord> MountStore::find(const QString &id) const
{
    const int index = indexOf(id);
    if (index < 0)
        return std::nullopt;
    return m_state.mounts.at(index);
}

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

QCoro::Task<MountRecord> MountStore::add(MountRecord values)
{
    MountRecord record;
    record.id = newMountId();
    record.src = values.src;
    record.dst = values.dst;
    record.mountOnStart = values.mountOnStart;
    record.networkMode = values.networkMode;
    record.cacheMode = values.cacheMode;
    record.customArgs = values.customArgs;
    record = co_await startMountProcess(*this, record);
    qCDebug(lcMounts) << "add mount" << record;
    store(record, true);
    co_return record;
}

QCoro::Task<> MountStore::edit(MountRecord record)
{
    const auto old = find(record.id);
    if (!old)
        throw PageError(QStringLiteral("mount %1 not found").arg(record.id));
    // Stop what is stored, so the old destination is the one unmounted when dst changed.
    const MountRecord stopped = co_await stopMountProcess(*this, *old);
    if (const auto current = find(record.id); current && current->logOwner == stopped.logOwner) {
        MountRecord cleared = *current;
        cleared.child = nullptr;
        cleared.pid = 0;
        update(cleared);
    }
    const MountRecord started = co_await startMountProcess(*this, withRuntimeOf(record, {}));
    if (!find(record.id)) {
        // Removed while starting: nothing would ever stop this process.
        releaseProcess(started.logOwner);
        co_await stopMountProcess(*this, started);
        co_return;
    }
    update(started);
}

QCoro::Task<> MountStore::rm(QString id)
{
    const auto record = find(id);
    if (!record)
        co_return;
    if (record->mounted())
        co_await stopMountProcess(*this, *record);
    const int index = indexOf(id);
    if (index < 0)
        co_return;
    m_state.mounts.removeAt(index);
    saveNow();
    Q_EMIT mountsChanged();
}

QCoro::Task<> MountStore::mount(QString id)
{
    const auto record = find(id);
    if (!record)
        throw PageError(QStringLiteral("mount %1 not found").arg(id));
    qCDebug(lcMounts).noquote() << "[mount]" << record->src << "->" << record->dst;
    if (record->mounted())
        co_return;
    const MountRecord started = co_await startMountProcess(*this, *record);
    const auto current = find(id);
    if (!current) {
        releaseProcess(started.logOwner);
        co_await stopMountProcess(*this, started);
        co_return;
    }
    update(withRuntimeOf(*current, started));
}

QCoro::Task<> MountStore::unmount(QString id)
{
    const auto record = find(id);
    if (!record)
        throw PageError(QStringLiteral("mount %1 not found").arg(id));
    qCDebug(lcMounts).noquote() << "[unmount]" << record->src << "->" << record->dst;
    if (!record->mounted())
        co_return;
    co_await stopMountProcess(*this, *record);
    // Keep what the log gained meanwhile (the end line); leave a successor's process alone.
    if (auto current = find(id); current && current->logOwner == record->logOwner) {
        current->child = nullptr;
        current->pid = 0;
        update(*current);
    }
}

QCoro::Task<> MountStore::unmountAll()
{
    std::vector<QCoro::Task<>> running;
    for (const MountRecord &record : std::as_const(m_state.mounts))
        running.push_back(unmount(record.id));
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

void MountStore::update(const MountRecord &record)
{
    const int index = indexOf(record.id);
    if (index < 0)
        return;
    const bool settingsChanged = !m_state.mounts.at(index).sameSettings(record);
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
    if (record.logOwner != 0) {
        if (const auto held = m_held.constFind(record.logOwner); held != m_held.cend()) {
            adopted.logs += held->lines;
            if (held->ended) {
                adopted.child = nullptr;
                adopted.pid = 0;
            }
            m_held.erase(held);
        }
    }
    if (append) {
        m_state.mounts.append(adopted);
        saveNow();
        Q_EMIT mountsChanged();
    } else {
        m_state.mounts[indexOf(record.id)] = adopted;
        Q_EMIT recordChanged(record.id);
    }
}

void MountStore::resetRuntimeState()
{
    for (MountRecord &record : m_state.mounts) {
        record.child = nullptr;
        record.pid = 0;
        record.logOwner = 0;
        record.logs.clear();
    }
    saveNow();
    Q_EMIT mountsChanged();
}

void MountStore::watchProcess(const QString &id, ChildProcess *child)
{
    const quint64 childId = child->id();
    m_held.insert(childId, {});
    connect(child, &ChildProcess::stdoutLine, this,
            [this, id, childId](const QString &line) { onLine(id, childId, line); });
    connect(child, &ChildProcess::stderrLine, this,
            [this, id, childId](const QString &line) { onLine(id, childId, line); });
    connect(child, &ChildProcess::closed, this,
            [this, id, childId](std::optional<int> code, std::optional<int> signal) {
                onEnd(id, childId, mountEndLine(code, signal));
            });
    connect(child, &ChildProcess::error, this,
            [this, id, childId](const QString &text) { onEnd(id, childId, QStringLiteral("mount error: ") + text); });
}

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
    if (index < 0 || m_state.mounts.at(index).logOwner != childId)
        return;
    m_state.mounts[index].logs.append(line);
    Q_EMIT logAppended(id, line);
    saveSoon();
}

void MountStore::onEnd(const QString &id, quint64 childId, const QString &line)
{
    if (const auto held = m_held.find(childId); held != m_held.end()) {
        held->lines.append(line);
        held->ended = true;
        return;
    }
    const int index = indexOf(id);
    if (index < 0 || m_state.mounts.at(index).logOwner != childId)
        return;
    MountRecord &record = m_state.mounts[index];
    record.logs.append(line);
    Q_EMIT logAppended(id, line);
    if (record.mounted()) {
        record.child = nullptr;
        record.pid = 0;
        Q_EMIT recordChanged(id);
    }
    saveSoon();
}

void MountStore::saveNow()
{
    m_saveTimer.stop();
    m_dirty = false;
    m_host.storageSet(storageKey, mountStateToStored(m_state));
}

void MountStore::saveSoon()
{
    if (m_saveTimer.interval() <= 0) {
        saveNow();
        return;
    }
    m_dirty = true;
    if (!m_saveTimer.isActive())
        m_saveTimer.start();
}

void MountStore::flush()
{
    if (m_dirty)
        saveNow();
}

void MountStore::setLogSaveInterval(int ms)
{
    m_saveTimer.setInterval(std::max(0, ms));
}

} // namespace skein
