/*
 * Compares the inodes listening on a port with the sockets of one process.
 */
#include "platform.h"
#include "procnet_linux.h"

namespace skein::platform {

PortHolder portHolder(quint16 port, qint64 pid)
{
    const QList<quint64> listening = procnet::listeningInodes(port);
    if (listening.isEmpty())
        return PortHolder::Nobody;
    const QList<quint64> own = procnet::socketInodesOf(pid);
    // One foreign inode decides: with 7 and 9 listening and only 7 its own, OtherProgram.
    for (quint64 inode : std::as_const(listening))
        if (!own.contains(inode))
            return PortHolder::OtherProgram;
    return PortHolder::Process;
}

} // namespace skein::platform
