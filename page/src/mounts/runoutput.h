#pragma once

#include "remotecontrol.h"
#include "uploadqueue.h"

#include <QString>

#include <optional>

namespace skein {

/*! \brief What one rclone process's output tells, line by line: the uploads it queued, its last error
    line and whether it announced its remote control. The remote control's credentials are masked. */
struct RunOutput {
    std::optional<RcloneControl> control;
    QString gateCredential; // what this rclone presents to the token gate; never shown
    UploadQueue uploads;
    QString lastErrorLine;
    qint64 errorLines = 0; // how many lines told of an error

    /*! \brief Reads one line of the process; resolves with the line as it is to be kept. */
    QString read(const QString &line);
};

} // namespace skein
