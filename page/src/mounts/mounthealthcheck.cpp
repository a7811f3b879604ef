#include "mounthealthcheck.h"

#include "mountprocess.h"
#include "mountstore.h"

#include <QDateTime>

namespace skein {

namespace {
// Often while a mount is coming up (a look at the mount table is cheap, and each look that comes
// late delays the mount's use); calmly (the interval) once it is up.
constexpr int startingIntervalMs = 50;
} // namespace

MountHealthCheck::MountHealthCheck(MountStore &store) : m_store(store)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &MountHealthCheck::check);
}

void MountHealthCheck::watch()
{
    m_timer.start(0);
}

void MountHealthCheck::check()
{
    bool running = false;
    bool starting = false;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QList<MountRecord> records = m_store.mounts(); // health changes below must not move what we walk
    for (const MountRecord &record : records) {
        const MountRuntime &runtime = record.runtime;
        if (!runtime.mounted() || runtime.stopping)
            continue;
        running = true;
        starting = starting || runtime.health == MountHealth::Starting;
        if (m_probing.contains(record.id))
            continue;
        const QString dst = record.settings.dst;
        if (rcloneMountedAt(m_store.host(), dst) == false) {
            // rclone takes a moment to mount; after that, a missing mount is a fault.
            if (runtime.health == MountHealth::Starting && now - runtime.startedAt < startGraceMs)
                continue;
            m_store.setHealth(record.id, runtime.logOwner, MountHealth::Unhealthy,
                              QStringLiteral("%1 is not mounted").arg(dst));
            continue;
        }
        m_probing.insert(record.id);
        probe(this, record.id, runtime.logOwner, dst).then([] {}, [](const std::exception &) {});
    }
    if (running)
        m_timer.start(starting ? startingIntervalMs : m_intervalMs);
}

QCoro::Task<> MountHealthCheck::probe(QPointer<MountHealthCheck> self, QString id, quint64 owner, QString dst)
{
    Host &host = self->m_store.host();
    const bool answered = co_await host.probeFolder(dst, probeTimeoutMs);
    if (!self)
        co_return;
    MountStore &store = self->m_store;
    if (answered) {
        store.setHealth(id, owner, MountHealth::Mounted);
        self->m_probing.remove(id);
        co_return;
    }
    // Where no mount table tells, a mount still coming up does not answer yet.
    if (const auto record = store.find(id);
        record && record->runtime.health == MountHealth::Starting &&
        QDateTime::currentMSecsSinceEpoch() - record->runtime.startedAt < startGraceMs) {
        self->m_probing.remove(id);
        co_return;
    }
    store.setHealth(id, owner, MountHealth::Unhealthy,
                    QStringLiteral("%1 did not answer within %2 s").arg(dst).arg(probeTimeoutMs / 1000));
    // The probe that hung still runs; look again only once the folder answers, not stacking up
    // stuck probes. The host outlives the page.
    co_await host.probeFolder(dst, -1);
    if (self)
        self->m_probing.remove(id);
}

} // namespace skein
