/*
 * Turns the stores' change signals into startup step lines. Nothing is looked at on connecting, so
 * this must run before the session starts or early changes go unreported. Each mount signal
 * rescans all records against the health last seen.
 */
#include "startupsteps.h"

#include "mounts/mountstore.h"
#include "server/serverstore.h"
#include "session/session.h"
#include "startupmarker.h"

#include <QHash>

#include <memory>

namespace skein {

void reportMountSteps(Session &session)
{
    if (!startupMarkerWanted())
        return;
    ServerStore &server = session.server();
    MountStore &mounts = session.mounts();
    QObject::connect(&server, &ServerStore::pidChanged, &server, [](qint64 pid) {
        if (pid != -1)
            reportStartupStep(QStringLiteral("server started"));
    });
    // Shared pointers outlive this function and give both connections below the same memory, so a
    // change announced by both signals is told once.
    auto seen = std::make_shared<QHash<QString, MountHealth>>();
    auto told = std::make_shared<bool>(false);
    const auto look = [&mounts, seen, told] {
        int marked = 0;
        bool allUp = true;
        for (const MountRecord &record : mounts.mounts()) {
            if (!record.settings.mountOnStart)
                continue;
            ++marked;
            const MountHealth health = record.runtime.health;
            // An unseen record counts as NotMounted, so only a move away from that state registers
            // at first.
            if (seen->value(record.id, MountHealth::NotMounted) != health) {
                seen->insert(record.id, health);
                if (health == MountHealth::Starting && record.mounted())
                    reportStartupStep(QStringLiteral("rclone started ") + record.settings.dst);
                else if (health == MountHealth::Mounted)
                    reportStartupStep(QStringLiteral("mounted ") + record.settings.dst);
            }
            allUp = allUp && health == MountHealth::Mounted;
        }
        // With no marked record allUp stays true, hence the count; exchange lets this line out
        // only once.
        if (marked > 0 && allUp && !std::exchange(*told, true))
            reportStartupStep(QStringLiteral("mounts ready"));
    };
    QObject::connect(&mounts, &MountStore::recordChanged, &mounts, look);
    QObject::connect(&mounts, &MountStore::mountsChanged, &mounts, look);
}

} // namespace skein
