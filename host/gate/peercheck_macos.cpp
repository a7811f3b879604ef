#include "peercheck.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <libproc.h>
#include <sys/proc_info.h>

namespace skein::gate {

Peer peerOf(quint16 ourPort, quint16 serverPort, qint64 pid)
{
    // The process's own sockets: one of them is the server's end once it accepted the connection.
    const int bytes = proc_pidinfo(int(pid), PROC_PIDLISTFDS, 0, nullptr, 0);
    if (bytes <= 0)
        return Peer::Other;
    QByteArray buffer(bytes, Qt::Uninitialized);
    const int used = proc_pidinfo(int(pid), PROC_PIDLISTFDS, 0, buffer.data(), bytes);
    const auto *fds = reinterpret_cast<const proc_fdinfo *>(buffer.constData());
    for (int i = 0; used > 0 && i < used / int(sizeof(proc_fdinfo)); ++i) {
        if (fds[i].proc_fdtype != PROX_FDTYPE_SOCKET)
            continue;
        socket_fdinfo info{};
        if (proc_pidfdinfo(int(pid), fds[i].proc_fd, PROC_PIDFDSOCKETINFO, &info, sizeof info) != sizeof info ||
            info.psi.soi_kind != SOCKINFO_TCP)
            continue;
        const in_sockinfo &in = info.psi.soi_proto.pri_tcp.tcpsi_ini;
        if (ntohs(static_cast<uint16_t>(in.insi_lport)) == serverPort &&
            ntohs(static_cast<uint16_t>(in.insi_fport)) == ourPort)
            return Peer::Held;
    }
    // Not among its sockets: not accepted yet, or not the server's at all; asked again, then refused.
    return Peer::NotYet;
}

} // namespace skein::gate
