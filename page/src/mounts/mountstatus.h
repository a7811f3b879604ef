#pragma once

#include "mountrecord.h"

#include <QString>
#include <QVariantMap>

namespace skein {

class I18n;
class Mount;

/*! \brief How a mount's state is told, the same wherever it is shown: its row, the tray's menu and
    tooltip, the command line's status. */
struct MountStatus {
    MountHealth health = MountHealth::NotMounted;
    QString key;            ///< the text key: "mount_state_mounted", "mount_uploading"…
    QString role;           ///< the colour role of its chip: "success", "danger"…
    int uploads = 0;        ///< files still to upload (what "mount_uploading" counts)
    QString detail;         ///< why it failed or is unhealthy, or the files a stop waits for, one a line
    QVariantMap failure;    ///< why it failed or is unhealthy, as a failure value (failureValue())
    QString failingFile;    ///< the first file whose upload failed, while uploads fail
    bool noStorage = false; ///< the server holds no storage where the uploads go
};

/*! \brief The status of \a mount now. */
MountStatus mountStatus(const Mount &mount);
/*! \brief The status a mount with \a health shows while no stop waits for its uploads. */
MountStatus mountStatus(MountHealth health, const QString &detail = {});

/*! \brief True when rclone's reason for a failed upload says that nothing on the server is there to
    take it: no storage holds the folder. */
bool meansNoStorage(const QString &reason);

/*! \brief True when rclone's reason for a failed upload says that nothing on the server is there to
    take it: no storage holds the folder. */
bool meansNoStorage(const QString &reason);

/*! \brief The status's text in the active language. */
QString mountStatusText(const I18n &i18n, const MountStatus &status);
/*! \brief The status's detail in the active language. */
QString mountStatusDetail(const I18n &i18n, const MountStatus &status);

/*! \brief The health's name on the command line: "mounted", "waiting-for-server"… */
const char *healthName(MountHealth health);

} // namespace skein
