/*
 * Turns signals of the session's server and mount stores into startup lines, through connections
 * made once. A change in a mount's health first tells that mount's own step, then has every mount
 * marked for start looked at again, which gives the closing line when the last of them is up. A
 * connection tells only what changes after it was made, so the call belongs before the session
 * starts.
 */
#include "startupsteps.h"

#include "mounts/mountstore.h"
#include "server/serverstore.h"
#include "session/session.h"
#include "startupmarker.h"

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
    // Each mount marked for start tells its steps as they happen; once all answer, they are ready.
    auto told = std::make_shared<bool>(false);
    // The first marked mount that is not up ends the look, and with no marked mount nothing is
    // told. The shared flag keeps the line to one, even if a mount falls and comes back.
    const auto allUp = [&mounts, told] {
        int marked = 0;
        for (const Mount *mount : mounts.mounts()) {
            if (!mount->settings().mountOnStart)
                continue;
            ++marked;
            if (mount->health() != MountHealth::Mounted)
                return;
        }
        if (marked > 0 && !std::exchange(*told, true))
            reportStartupStep(QStringLiteral("mounts ready"));
    };
    mounts.forEachMount(&mounts, [allUp](Mount *mount) {
        QObject::connect(mount, &Mount::healthChanged, mount, [mount, allUp](MountHealth, MountHealth now) {
            if (!mount->settings().mountOnStart)
                return;
            if (now == MountHealth::Starting && mount->hasProcess())
                reportStartupStep(QStringLiteral("rclone started ") + mount->settings().dst);
            else if (now == MountHealth::Mounted)
                reportStartupStep(QStringLiteral("mounted ") + mount->settings().dst);
            allUp();
        });
    });
}

} // namespace skein
