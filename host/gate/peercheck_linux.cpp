#include "peercheck.h"
#include "procnet_linux.h"

namespace skein::gate {

Peer peerOf(quint16 ourPort, quint16 serverPort, qint64 pid)
{
    // The server's end of the connection is the socket whose local port is the server's and whose
    // remote port is ours; the process holds it once it accepted the connection.
    const std::optional<quint64> inode = procnet::connectionInode(serverPort, ourPort);
    if (!inode || *inode == 0)
        return Peer::NotYet;
    return procnet::socketInodesOf(pid).contains(*inode) ? Peer::Held : Peer::Other;
}

} // namespace skein::gate
