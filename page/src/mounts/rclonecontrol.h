#pragma once

#include "host.h"
#include "remotecontrol.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <nlohmann/json.hpp>

namespace skein {

/*! \brief A remote control for a new rclone on \a port, with a fresh random user and password. */
RcloneControl newRcloneControl(quint16 port);

/*! \brief rclone reads the credentials from its environment, so no command line shows them. */
QMap<QString, QString> remoteControlEnvironment(const RcloneControl &remote);

/*! \brief Calls \a method (e.g. "vfs/stats") of the remote control of the rclone process \a pid with
    \a params, and resolves with its answer. The credentials go out only once the port is held by that
    very process (or, where the system cannot tell, once rclone announced it), unless \a remote says it
    was found so before: otherwise, and when the answer is not a JSON object with status 200, it fails
    with a clear text. */
QCoro::Task<nlohmann::ordered_json> callRcloneControl(Host host, qint64 pid, RcloneControl remote, QString method,
                                                      nlohmann::ordered_json params = nlohmann::ordered_json::object());

} // namespace skein
