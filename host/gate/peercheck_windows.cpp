/*
 * Decides who holds the server's end of a loopback connection by searching the system's TCP table
 * for the row with the server's port as local and ours as remote, then comparing that row's owner
 * with the pid asked about.
 */
#include "peercheck.h"

#include <QByteArray>

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
// clang-format on

namespace skein::gate {

Peer peerOf(quint16 ourPort, quint16 serverPort, qint64 pid)
{
    // The system's table of TCP connections names the process owning each end.
    ULONG size = 0;
    QByteArray buffer;
    DWORD result = ERROR_INSUFFICIENT_BUFFER;
    // The first pass has no buffer and only learns the size needed; the table can grow between
    // calls, so the size is renewed for up to three more tries.
    for (int attempt = 0; attempt < 4 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        buffer.resize(qsizetype(size));
        result = GetExtendedTcpTable(buffer.isEmpty() ? nullptr : buffer.data(), &size, FALSE, AF_INET,
                                     TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    }
    if (result != NO_ERROR)
        return Peer::Other;
    const auto *table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID *>(buffer.constData());
    const DWORD loopback = htonl(INADDR_LOOPBACK);
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID &row = table->table[i];
        if (row.dwLocalAddr == loopback && row.dwRemoteAddr == loopback &&
            ntohs(static_cast<u_short>(row.dwLocalPort)) == serverPort &&
            ntohs(static_cast<u_short>(row.dwRemotePort)) == ourPort)
            return qint64(row.dwOwningPid) == pid ? Peer::Held : Peer::Other;
    }
    return Peer::NotYet;
}

} // namespace skein::gate
