/*
 * Mounts failed or unhealthy mounts again by itself, with a pause before each try. Health changes
 * arrive in observe(), failures go on to failed(), which either schedules mend() or gives up after
 * too many within the policy's window; a failed mend() comes back to failed(). What is known of
 * each mount sits in a row keyed by its pointer, and m_mending marks the mounts whose health
 * changes are the mender's own doing. Mounts given up on are gathered for a moment and told in one
 * notification. A wake-up or a restored network clears the counts and tries again at once, while
 * halt() ends all of it.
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

Notification gaveUpNotification(const I18n &i18n, const QList<GaveUpMount> &burst)
{
    Notification notification;
    notification.urgency = Notification::Urgency::Critical;
    QStringList ids;
    QStringList texts;
    for (const GaveUpMount &mount : burst) {
        ids << mount.id;
        texts << mount.text;
    }
    notification.title = burst.size() == 1 ? i18n.translate(QStringLiteral("mount_mend_gave_up_title"))
                                           : i18n.translate(QStringLiteral("mount_mend_gave_up_many_title"),
                                                            {{QStringLiteral("count"), burst.size()}});
    notification.text = texts.join(QLatin1Char('\n'));
    // One action carries the whole burst: the ids a and b are appended as "a,b".
    notification.actions << NotificationAction{mountAgainAction + ids.join(QLatin1Char(',')),
                                               i18n.translate(QStringLiteral("notification_mount_again"))};
    return notification;
}

MountMender::MountMender(MountStore &mounts, I18n &i18n, QObject *parent)
    : QObject(parent), m_mounts(mounts), m_i18n(i18n)
{
    m_clock.start();
    m_burstTimer.setSingleShot(true);
    // Mounts that give up within 1.5 s of the first share its notification.
    m_burstTimer.setInterval(1500);
    connect(&m_burstTimer, &QTimer::timeout, this, &MountMender::tellBurst);
    mounts.forEachMount(this, [this](Mount *mount) { watch(mount); });
    // Erasing the row destroys its timer, so a pending try goes with it.
    connect(&mounts, &MountStore::mountAboutToBeRemoved, this, [this](Mount *mount) { m_rows.erase(mount); });
    connect(&mounts.host().processes, &Processes::ending, this, &MountMender::halt);
}

MountMender::~MountMender() = default;

bool MountMender::gaveUp(const Mount *mount) const
{
    // Looked up with find, since a mere question must not create a row.
    const auto row = m_rows.find(mount);
    return row != m_rows.end() && row->second.gaveUp;
}

bool MountMender::pending(const Mount *mount) const
{
    const auto row = m_rows.find(mount);
    // The timer outlives its first pause, so only an active one means a try is still to come.
    return row != m_rows.end() && row->second.timer && row->second.timer->isActive();
}

void MountMender::halt()
{
    // Set first, and checked by observe(), failed(), mend() and reviewAll(), so a late health
    // change starts no new pause.
    m_halted = true;
    for (auto &[mount, row] : m_rows)
        row.timer.reset();
    // Going down: what broke now is the way down's doing.
    m_burstTimer.stop();
    m_burst.clear();
}

void MountMender::tellBurst()
{
    if (m_burst.isEmpty())
        return;
    // The burst is emptied before it is told, so a mount giving up from here on belongs to the
    // next one.
    const Notification notification = gaveUpNotification(m_i18n, std::exchange(m_burst, {}));
    m_mounts.host().tray.notify(notification);
    Q_EMIT notified(notification.title, notification.text);
}

bool MountMender::serverRuns() const
{
    return m_mounts.server().pid() != -1;
}

// The system and the network are listened to only once something is mounted: nothing to mend before.
void MountMender::listen()
{
    // Mounts reach this again and again; the exchange lets only the first call connect, or each
    // wake-up would be handled several times.
    if (std::exchange(m_listening, true))
        return;
    Host host = m_mounts.host();
    connect(&host.system, &System::systemResumed, this, [this] {
        qCInfo(lcPage) << "the system woke up: looking at every mount";
        reviewAll();
    });
    connect(&host.system, &System::networkRestored, this, [this] {
        qCInfo(lcPage) << "the network is back: looking at every mount";
        reviewAll();
    });
}

void MountMender::watch(Mount *mount)
{
    connect(mount, &Mount::healthChanged, this, [this, mount](MountHealth, MountHealth now) { observe(mount, now); });
    // The mount is only a key by now and must not be dereferenced.
    connect(mount, &QObject::destroyed, this, [this, mount] {
        m_rows.erase(mount);
        m_mending.remove(mount);
    });
    // A new mount may come failed already: its rclone ended before it was added.
    if (broken(mount->health()))
        observe(mount, mount->health());
}

void MountMender::observe(Mount *mount, MountHealth health)
{
    if (m_halted)
        return;
    Row &row = m_rows[mount];
    // Health changes during our own remount must not wipe the failure count, or a mount that keeps
    // failing would never reach the limit.
    const bool ours = m_mending.contains(mount);
    // Started by someone else (the user, the server's return): whatever was pending is moot.
    if (health == MountHealth::Starting && !ours) {
        row.timer.reset();
        row.gaveUp = false;
    }
    switch (health) {
    case MountHealth::Failed:
    case MountHealth::Unhealthy:
        failed(mount, mount->healthFailure());
        break;
    case MountHealth::Mounted:
        listen();
        // Kept so that failed() can tell how long ago the mount last came up.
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
    // Dropping the timer cancels a pending try; mountedAt is left as it was.
    row.timer.reset();
    row.failures.clear();
    row.attempt = 0;
    row.gaveUp = false;
}

void MountMender::failed(Mount *mount, const QVariantMap &why)
{
    Row &row = m_rows[mount];
    // The server's end takes every mount down and brings it back itself.
    if (m_halted || row.gaveUp || !serverRuns())
        return;
    const qint64 now = m_clock.elapsed();
    const qint64 window = m_policy.loopWindow.count();
    // A mount that ran for a whole window starts a new row of pauses.
    if (row.mountedAt >= 0 && now - row.mountedAt >= window)
        row.attempt = 0;
    row.failures.append(now);
    // The window slides: with one of 10 minutes, failures at minutes 0, 4 and 11 leave two at
    // minute 11, as the first is too old.
    row.failures.removeIf([&](qint64 at) { return now - at > window; });
    const QString dst = mount->settings().dst;
    if (row.failures.size() >= m_policy.loopFailures) {
        const qint64 minutes = std::chrono::duration_cast<std::chrono::minutes>(m_policy.loopWindow).count();
        qCWarning(lcPage).noquote() << "the mount at" << dst << "failed" << row.failures.size()
                                    << "times in a row; not mounted again by itself";
        mount->addNote(QStringLiteral("failed %1 times within %2 minutes: not mounted again by itself")
                           .arg(row.failures.size())
                           .arg(minutes));
        QString text =
            m_i18n.translate(QStringLiteral("mount_mend_gave_up"), {{QStringLiteral("path"), dst},
                                                                    {QStringLiteral("count"), row.failures.size()},
                                                                    {QStringLiteral("minutes"), minutes}});
        if (!why.isEmpty())
            text += QLatin1Char('\n') + failureValueText(why, m_i18n.translator());
        // The texts above needed the failure count, which this clears; it clears gaveUp too, so
        // the flag is set only afterwards.
        forget(row);
        row.gaveUp = true;
        m_burst << GaveUpMount{mount->id(), text};
        // Not restarted while running, so later mounts cannot keep putting the notification off.
        if (!m_burstTimer.isActive())
            m_burstTimer.start();
        return;
    }
    // Counted up first, so the first pause is the policy's delay for attempt 1.
    ++row.attempt;
    const auto delay = m_policy.delayBefore(row.attempt);
    mount->addNote(QStringLiteral("mounting again in %1 s").arg(double(delay.count()) / 1000.0));
    schedule(mount, delay);
}

void MountMender::schedule(Mount *mount, std::chrono::milliseconds delay)
{
    Row &row = m_rows[mount];
    // One timer serves each mount: starting it again replaces the pause under way, so two failures
    // in a row do not lead to two tries.
    if (!row.timer) {
        row.timer = std::make_unique<QTimer>();
        row.timer->setSingleShot(true);
        connect(row.timer.get(), &QTimer::timeout, this, [this, target = QPointer<Mount>(mount)] {
            mend(this, target).then([] {}, [](const std::exception &) {}); // mend reports its own failures
        });
    }
    row.timer->start(delay);
}

QCoro::Task<> MountMender::mend(QPointer<MountMender> self, QPointer<Mount> mount)
{
    // The conditions are checked afresh, since anything may have changed during the pause.
    if (!self || self->m_halted)
        co_return;
    // Back by itself, or someone acted meanwhile.
    if (!mount || mount->isRemoved() || !broken(mount->health()) || mount->isBusy())
        co_return;
    if (!self->serverRuns()) {
        // A mount that still has a process is left alone: only one without can be marked as
        // waiting.
        if (!mount->hasProcess())
            mount->waitForServer();
        co_return;
    }
    qCInfo(lcPage).noquote() << "mounting" << mount->settings().dst << "again";
    // Read before the remount, which changes the health and its detail.
    const QString why = mount->healthDetail();
    // The guarded pointer may be null after the await, yet the entry must still be found and
    // removed.
    const Mount *key = mount.data();
    self->m_mending.insert(key);
    QString failure;
    QVariantMap failureShown;
    try {
        co_await mount->remount();
    } catch (const std::exception &e) {
        failure = errorDisplayText(e);
        failureShown = failureValue(e);
    }
    // Both guards are tested again because the mender or the mount may be gone after the await;
    // the mender comes first, as m_mending belongs to it.
    if (!self)
        co_return;
    self->m_mending.remove(key);
    if (!mount)
        co_return;
    if (!failure.isEmpty()) {
        mount->addNote(QStringLiteral("mounting again failed: ") + failure);
        // Counts like any other failure: it leads to a longer row of tries or to giving up.
        self->failed(mount, failureShown);
        co_return;
    }
    // The new process's log tells why it was started.
    mount->addNote(QStringLiteral("mounted again by itself after: ") + why);
}

void MountMender::reviewAll()
{
    if (m_halted)
        return;
    for (Mount *mount : m_mounts.mounts()) {
        Row &row = m_rows[mount];
        row.failures.clear();
        row.attempt = 0;
        // Mounts given up on get another chance too, as the cause may have been the sleep or the
        // lost network.
        row.gaveUp = false;
        // A delay of 0 still goes through the event loop, and it cuts short a pause already
        // running.
        if (broken(mount->health()))
            schedule(mount, std::chrono::milliseconds(0));
    }
    // A mount that broke meanwhile may still be listed as mounted, so the health is looked at as
    // well.
    m_mounts.checkHealthNow();
}

} // namespace skein
