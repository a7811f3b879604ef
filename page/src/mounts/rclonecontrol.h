#pragma once

#include "host.h"
#include <QMap>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <nlohmann/json.hpp>

namespace skein {

/*! \brief Where one rclone process serves its remote control, and the credentials it was given.
    Lives only in memory: never stored, logged or put on a command line. */
struct RcloneControl {
    quint16 port = 0;
    QString user;
    QString password;
    // rclone's log said it serves on the port: trusted where the system cannot tell who holds a port.
    bool announced = false;
    // The port found held by this rclone: a process keeps its listening socket while it lives, so
    // the (costly) look is not repeated for it.
    quint16 checkedPort = 0;
};

/*! \brief A remote control for a new rclone on \a port, with a fresh random user and password. */
RcloneControl newRcloneControl(quint16 port);

/*! \brief The arguments that start rclone's remote control on 127.0.0.1:\a port. */
QStringList remoteControlArguments(quint16 port);

/*! \brief rclone reads the credentials from its environment, so no command line shows them. */
QMap<QString, QString> remoteControlEnvironment(const RcloneControl &remote);

/*! \brief True when \a customArgs start rclone's remote control themselves (--rc, --rc=…): the user
    runs it, and the program adds none of its own. */
bool choosesRemoteControl(const QString &customArgs);

/*! \brief \a line with the remote control's user and password masked (rclone names the user in its log). */
QString maskControlCredentials(QString line, const RcloneControl &remote);

/*! \brief True when \a line is rclone telling that it serves the remote control on \a port. */
bool announcesRemoteControl(const QString &line, quint16 port);

/*! \brief Calls \a method (e.g. "vfs/stats") of the remote control of the rclone process \a pid with
    \a params, and resolves with its answer. The credentials go out only once the port is held by that
    very process (or, where the system cannot tell, once rclone announced it), unless \a remote says it
    was found so before: otherwise, and when the answer is not a JSON object with status 200, it fails
    with a clear text. */
QCoro::Task<nlohmann::ordered_json> callRcloneControl(Host host, qint64 pid, RcloneControl remote, QString method,
                                                      nlohmann::ordered_json params = nlohmann::ordered_json::object());

} // namespace skein
