#pragma once

// rclone's remote control as it shows in text: the words that start it on rclone's command line,
// and what rclone's log says of it.

#include <QString>
#include <QStringList>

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

/*! \brief The arguments that start rclone's remote control on 127.0.0.1:\a port. */
QStringList remoteControlArguments(quint16 port);

/*! \brief True when \a customArgs start rclone's remote control themselves (--rc, --rc=…): the user
    runs it, and the program adds none of its own. */
bool choosesRemoteControl(const QString &customArgs);

/*! \brief \a line with the remote control's user and password masked (rclone names the user in its log). */
QString maskControlCredentials(QString line, const RcloneControl &remote);

/*! \brief True when \a line is rclone telling that it serves the remote control on \a port. */
bool announcesRemoteControl(const QString &line, quint16 port);

} // namespace skein
