/*
 * Turns a mount's health and its uploads into what is shown: a text key, a colour role and a
 * detail. The overload for a Mount starts from the one for the health alone, then lets uploads
 * change the result: a stop that waits for them goes before everything else, while failed ones
 * replace only a Mounted status. A status holds keys and failure values, not finished text; these
 * are translated when mountStatusText() and mountStatusDetail() are called.
 */
#include "mountstatus.h"

#include "locales/i18n.h"
#include "mount.h"

namespace skein {

MountStatus mountStatus(const Mount &mount)
{
    MountStatus status = mountStatus(mount.health(), mount.healthDetail());
    // A detail is set here only for Failed and Unhealthy, so a failure value never goes with
    // another health.
    if (!status.detail.isEmpty())
        status.failure = mount.healthFailure();
    status.uploads = mount.pendingUploads();
    if (mount.waitingForUploads()) {
        status.key = QStringLiteral("mount_uploading");
        status.role = QStringLiteral("primary");
        status.detail = mount.queuedFiles().join(u'\n');
        // mountStatusDetail() prefers the failure to the detail: one left here would hide the list
        // of files.
        status.failure.clear();
        return status;
    }
    const auto failing = mount.failingUploads();
    if (mount.health() == MountHealth::Mounted && !failing.isEmpty()) {
        // Up, and what is written into it does not reach the server: no green light for that.
        status.key = QStringLiteral("mount_state_uploads_failing");
        status.role = QStringLiteral("danger");
        status.failingFile = failing.first().first;
        QStringList lines;
        // With seven failing files the detail gets five lines and then the ellipsis. One matching
        // reason among those five is enough for noStorage.
        for (const auto &[file, reason] : failing.mid(0, 5)) {
            lines << file + QStringLiteral(": ") + reason;
            status.noStorage = status.noStorage || meansNoStorage(reason);
        }
        if (failing.size() > 5)
            lines << QStringLiteral("…");
        status.detail = lines.join(u'\n');
        status.failure.clear();
    }
    return status;
}

bool meansNoStorage(const QString &reason)
{
    // The server answers a write where no storage is mounted with 404 Not Found.
    return reason.contains(QLatin1String("404")) || reason.contains(QLatin1String("not found"), Qt::CaseInsensitive);
}

// A detail given with a health other than Failed or Unhealthy is dropped.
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

QString mountStatusDetail(const I18n &i18n, const MountStatus &status)
{
    return status.failure.isEmpty() ? status.detail : failureValueText(status.failure, i18n.translator());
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
    // Leaves the switch for the shared return below, which also answers a value outside the enum.
    // Without a default label a compiler can warn when a new health is not handled.
    case MountHealth::NotMounted:
        break;
    }
    return "not-mounted";
}

} // namespace skein
