#include "mountstatus.h"

#include "locales/i18n.h"
#include "mount.h"

namespace skein {

MountStatus mountStatus(const Mount &mount)
{
    MountStatus status = mountStatus(mount.health(), mount.healthDetail());
    status.uploads = mount.pendingUploads();
    if (mount.waitingForUploads()) {
        status.key = QStringLiteral("mount_uploading");
        status.role = QStringLiteral("primary");
        status.detail = mount.queuedFiles().join(u'\n');
    }
    return status;
}

MountStatus mountStatus(MountHealth health, const QString &detail)
{
    MountStatus status;
    status.health = health;
    switch (health) {
    case MountHealth::Starting:
        status.key = QStringLiteral("mount_state_starting");
        status.role = QStringLiteral("primary");
        break;
    case MountHealth::Mounted:
        status.key = QStringLiteral("mount_state_mounted");
        status.role = QStringLiteral("success");
        break;
    case MountHealth::Failed:
        status.key = QStringLiteral("mount_state_failed");
        status.role = QStringLiteral("danger");
        status.detail = detail;
        break;
    case MountHealth::Unhealthy:
        status.key = QStringLiteral("mount_state_unhealthy");
        status.role = QStringLiteral("warning");
        status.detail = detail;
        break;
    case MountHealth::WaitingForServer:
        status.key = QStringLiteral("mount_state_waiting");
        status.role = QStringLiteral("warning");
        break;
    case MountHealth::NotMounted:
        status.key = QStringLiteral("mount_state_not_mounted");
        status.role = QStringLiteral("secondary");
        break;
    }
    return status;
}

QString mountStatusText(const I18n &i18n, const MountStatus &status)
{
    return i18n.translate(status.key, {{QStringLiteral("count"), status.uploads}});
}

const char *healthName(MountHealth health)
{
    switch (health) {
    case MountHealth::Starting:
        return "starting";
    case MountHealth::Mounted:
        return "mounted";
    case MountHealth::Failed:
        return "failed";
    case MountHealth::Unhealthy:
        return "unhealthy";
    case MountHealth::WaitingForServer:
        return "waiting-for-server";
    case MountHealth::NotMounted:
        break;
    }
    return "not-mounted";
}

} // namespace skein
