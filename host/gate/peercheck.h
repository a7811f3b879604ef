#pragma once

// Whose socket is at the other end of a loopback connection.

#include <QtGlobal>

namespace skein::gate {

enum class Peer {
    Held,   // the process asked about holds the socket at the other end
    NotYet, // the other end has not been accepted by anyone yet; ask again shortly
    Other,  // someone else holds it, or the system cannot tell
};

/*! \brief Who holds the other end of our connection from 127.0.0.1:\a ourPort to 127.0.0.1:\a serverPort:
    the process \a pid or not. */
Peer peerOf(quint16 ourPort, quint16 serverPort, qint64 pid);

} // namespace skein::gate
