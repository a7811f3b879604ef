/*
 * Reacts to the health the store announces and mounts broken mounts again. A change goes through
 * observe() to failed(), which either gives up or sets a timer; the timer runs mend(), and a mend
 * that fails goes back to failed(). What is remembered per mount lives in m_rows under the
 * record's id, and m_mending tells changes caused by a mend from those caused by others. After
 * halt() no new mend starts.
 */
#include "mountmender.h"

#include "core/pageerror.h"
#include "core/pagelog.h"
#include "host.h"
#include "locales/i18n.h"
#include "mountstore.h"
#include "server/serverstore.h"

namespace skein {

namespace {
bool broken(MountHealth health)
{
    return health == MountHealth::Failed || health == MountHealth::Unhealthy;
}
} // namespace

MountMender::MountMender(MountStore &mounts, I18n &i18n, QObject *parent)
    : QObject(parent), m_mounts(mounts), m_i18n(i18n)
{
    // Failure times and mountedAt are readings of this clock, so it has to run before the first
    // record is observed.
    m_clock.start();
    connect(&mounts, &MountStore::recordChanged, this, &MountMender::onRecordChanged);
    connect(&mounts, &MountStore::mountsChanged, this, &MountMender::onMountsChanged);
    connect(&mounts.host(), &Host::ending, this, &MountMender::halt);
}

MountMender::~MountMender() = default;

bool MountMender::gaveUp(const QString &id) const
{
    // Looked up with find(), as the index operator would create a row just by asking.
    const auto row = m_rows.find(id);
    return row != m_rows.end() && row->second.gaveUp;
}

bool MountMender::pending(const QString &id) const
{
    const auto row = m_rows.find(id);
    // The timer object stays after it has fired, so its existence alone does not mean that a mend
    // is waiting.
    return row != m_rows.end() && row->second.timer && row->second.timer->isActive();
}

void MountMender::halt()
{
    // Dropping the timers cancels the waiting mends. A remount already under way runs on, but the
    // flag keeps its failure from scheduling another.
    m_halted = true;
    for (auto &[id, row] : m_rows)
        row.timer.reset();
}

bool MountMender::serverRuns() const
{
    return m_mounts.server().pid() != -1;
}

// The system and the network are listened to only once something is mounted: nothing to mend before.
void MountMender::listen()
{
    // Called at each start and each mount, but connects once; a second connection would run the
    // review twice per event.
    if (std::exchange(m_listening, true))
        return;
    Host &host = m_mounts.host();
    connect(&host, &Host::systemResumed, this, [this] {
        qCInfo(lcPage) << "the system woke up: looking at every mount";
        reviewAll();
    });
    connect(&host, &Host::networkRestored, this, [this] {
        qCInfo(lcPage) << "the network is back: looking at every mount";
        reviewAll();
    });
}

void MountMender::onMountsChanged()
{
    // Erasing a row destroys its timer as well, so a removed record is not mended later.
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (m_mounts.find(it->first))
            ++it;
        else
            it = m_rows.erase(it);
    }
    // A new record may come failed already: its rclone ended before it was added.
    for (const MountRecord &record : m_mounts.mounts())
        observe(record);
}

void MountMender::onRecordChanged(const QString &id)
{
    if (const auto record = m_mounts.find(id))
        observe(*record);
    else
        m_rows.erase(id);
}

void MountMender::observe(const MountRecord &record)
{
    if (m_halted)
        return;
    const QString &id = record.id;
    // References into an unordered_map survive insertions, so this one stays good while failed()
    // looks up the same id; erasing the row would end it.
    Row &row = m_rows[id];
    const MountHealth health = record.runtime.health;
    const bool changed = std::exchange(row.health, health) != health;
    // A new process that failed before it was ever seen starting is a new failure too.
    const bool newProcess = std::exchange(row.process, record.runtime.logOwner) != record.runtime.logOwner;
    // Records also change for reasons other than health. An unhealthy mount announced again with
    // the same process is not a second failure, while Failed under process 4 and then Failed under
    // process 5 counts twice.
    if (!changed && !(newProcess && broken(health)))
        return;
    // During our own mend a new process must not clear the state, nor may a passing NotMounted
    // make forget() wipe the failures, or the limit might never be reached.
    const bool ours = m_mending.contains(id);
    // Started by someone else (the user, the server's return): whatever was pending is moot.
    if (newProcess && !ours) {
        row.timer.reset();
        row.gaveUp = false;
    }
    switch (health) {
    case MountHealth::Failed:
    case MountHealth::Unhealthy:
        failed(id, record.runtime.healthDetail);
        break;
    case MountHealth::Mounted:
        listen();
        row.mountedAt = m_clock.elapsed();
        break;
    case MountHealth::Starting:
        listen();
        break;
    case MountHealth::NotMounted:
    case MountHealth::WaitingForServer:
        // Stopped by the user, or down with the server, which brings it back itself.
        if (!ours)
            forget(row);
        break;
    }
}

void MountMender::forget(Row &row)
{
    row.timer.reset();
    row.failures.clear();
    row.attempt = 0;
    row.gaveUp = false;
}

void MountMender::failed(const QString &id, const QString &why)
{
    Row &row = m_rows[id];
    // The server's end takes every mount down and brings it back itself.
    if (m_halted || row.gaveUp || !serverRuns())
        return;
    const qint64 now = m_clock.elapsed();
    const qint64 window = m_policy.loopWindow.count();
    // A mount that ran for a whole window starts a new row of pauses.
    if (row.mountedAt >= 0 && now - row.mountedAt >= window)
        row.attempt = 0;
    row.failures.append(now);
    // Only failures within the window count, and the one just added has age 0 and stays. With a
    // window of 600 and failures at 0, 300 and 700, the first is dropped and two are left.
    row.failures.removeIf([&](qint64 at) { return now - at > window; });
    const auto record = m_mounts.find(id);
    const QString dst = record ? record->settings.dst : QString();
    if (row.failures.size() >= m_policy.loopFailures) {
        const qint64 minutes = std::chrono::duration_cast<std::chrono::minutes>(m_policy.loopWindow).count();
        qCWarning(lcPage).noquote() << "the mount at" << dst << "failed" << row.failures.size()
                                    << "times in a row; not mounted again by itself";
        m_mounts.addNote(id, QStringLiteral("failed %1 times within %2 minutes: not mounted again by itself")
                                 .arg(row.failures.size())
                                 .arg(minutes));
        const QString title = m_i18n.translate(QStringLiteral("mount_mend_gave_up_title"));
        QString text =
            m_i18n.translate(QStringLiteral("mount_mend_gave_up"), {{QStringLiteral("path"), dst},
                                                                    {QStringLiteral("count"), row.failures.size()},
                                                                    {QStringLiteral("minutes"), minutes}});
        if (!why.isEmpty())
            text += QLatin1Char('\n') + why;
        // The order matters: the texts above still need the number of failures that forget()
        // clears, and forget() also resets gaveUp, so the flag is set after it.
        forget(row);
        row.gaveUp = true;
        m_mounts.host().notify(title, text);
        Q_EMIT notified(title, text);
        return;
    }
    // Counted up first, so the first pause is the policy's delay for attempt 1.
    ++row.attempt;
    const auto delay = m_policy.delayBefore(row.attempt);
    m_mounts.addNote(id, QStringLiteral("mounting again in %1 s").arg(double(delay.count()) / 1000.0));
    schedule(id, delay);
}

void MountMender::schedule(const QString &id, std::chrono::milliseconds delay)
{
    Row &row = m_rows[id];
    // One timer per row, reused: starting it while it runs replaces the earlier pause, so at most
    // one mend per mount is waiting.
    if (!row.timer) {
        row.timer = std::make_unique<QTimer>();
        row.timer->setSingleShot(true);
        connect(row.timer.get(), &QTimer::timeout, this, [this, id] {
            mend(this, id).then([] {}, [](const std::exception &) {}); // mend reports its own failures
        });
    }
    row.timer->start(delay);
}

QCoro::Task<> MountMender::mend(QPointer<MountMender> self, QString id)
{
    if (!self || self->m_halted)
        co_return;
    MountStore &mounts = self->m_mounts;
    const auto record = mounts.find(id);
    // Back by itself, or someone acted meanwhile.
    if (!record || !broken(record->runtime.health) || mounts.isBusy(id))
        co_return;
    // Without a server a mount cannot come back now, so a record that is not mounted is left to
    // wait for it and no failure is counted.
    if (!self->serverRuns()) {
        if (!record->mounted())
            mounts.waitForServer(id);
        co_return;
    }
    qCInfo(lcPage).noquote() << "mounting" << record->settings.dst << "again";
    // Taken before the remount, after which the record may tell something else; the closing note
    // needs the old reason.
    const QString why = record->runtime.healthDetail;
    // Set before the remount, so that observe() sees the changes it causes as ours.
    self->m_mending.insert(id);
    QString failure;
    try {
        co_await mounts.remount(id);
    } catch (const std::exception &e) {
        failure = errorDisplayText(e);
    }
    // The store is reached through the mender, so neither is touched once the mender is gone.
    if (!self)
        co_return;
    self->m_mending.remove(id);
    if (!failure.isEmpty()) {
        mounts.addNote(id, QStringLiteral("mounting again failed: ") + failure);
        // A remount that throws counts as a failure too, which leads to the next pause or to
        // giving up.
        self->failed(id, failure);
        co_return;
    }
    // The new process's log tells why it was started.
    mounts.addNote(id, QStringLiteral("mounted again by itself after: ") + why);
}

void MountMender::reviewAll()
{
    if (m_halted)
        return;
    for (const MountRecord &record : m_mounts.mounts()) {
        Row &row = m_rows[record.id];
        row.failures.clear();
        row.attempt = 0;
        row.gaveUp = false;
        // Even without a pause this goes through the timer, so the mend starts after this loop has
        // ended; a longer pause already running is cut short.
        if (broken(record.runtime.health))
            schedule(record.id, std::chrono::milliseconds(0));
    }
    // Records that still look fine were not scheduled above; a new check is what can show that
    // they broke meanwhile.
    m_mounts.checkHealthNow();
}

} // namespace skein
