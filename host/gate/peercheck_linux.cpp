#include "peercheck.h"
#include "procnet_linux.h"

#include <QFile>

namespace skein::gate {

Peer peerOf(quint16 ourPort, quint16 serverPort, qint64 pid)
{
    // The server's end of the connection is the socket whose local port is the server's and whose
    // remote port is ours; the process holds it once it accepted the connection.
    std::optional<quint64> inode;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!inode && file.open(QIODevice::ReadOnly))
            inode = procnet::connectionInode(file.readAll(), serverPort, ourPort);
    }
    if (!inode || *inode == 0)
        return Peer::NotYet;
    return procnet::socketInodesOf(pid).contains(*inode) ? Peer::Held : Peer::Other;
}

} // namespace skein::gate
