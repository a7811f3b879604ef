#pragma once

// Asking the kernel's socket-diagnostics interface (NETLINK_SOCK_DIAG) about the TCP sockets on one
// port, instead of reading and parsing every line of /proc/net/tcp{,6}.

#include <QByteArray>
#include <QList>

#include <optional>

namespace skein::sockdiag {

/*! \brief One TCP socket as the kernel describes it: addresses in network byte order (4 bytes for
    IPv4, 16 for IPv6), ports in host order, the socket's inode (0 while no process holds it). */
struct Socket {
    int family = 0;
    int state = 0;
    QByteArray local;
    quint16 localPort = 0;
    QByteArray remote;
    quint16 remotePort = 0;
    quint64 inode = 0;
};

/*! \brief What one read of a netlink answer held: its sockets, whether the answer ended (a done
    message) and the error the kernel gave instead (0 for none). A malformed answer ends with \c
    malformed set and the sockets read before it. */
struct Answer {
    QList<Socket> sockets;
    bool done = false;
    int error = 0;
    bool malformed = false;
};

/*! \brief The dump request for the TCP sockets of \a family (AF_INET or AF_INET6) in the states of
    the mask \a states whose local port is \a localPort and, unless 0, whose remote port is \a
    remotePort; the kernel filters by the ports itself. */
QByteArray request(int family, quint32 states, quint16 localPort, quint16 remotePort, quint32 sequence);

/*! \brief The messages of one read of the kernel's answer to request number \a sequence. */
Answer parseAnswer(const QByteArray &bytes, quint32 sequence);

/*! \brief The TCP sockets of both families in \a states on \a localPort (and \a remotePort unless
    0), asked of the kernel; nothing when the kernel refuses or does not answer in time. */
std::optional<QList<Socket>> query(quint32 states, quint16 localPort, quint16 remotePort);

/*! \brief \a address (network byte order) written as /proc/net/tcp{,6} writes it. */
QByteArray tableForm(const QByteArray &address);

} // namespace skein::sockdiag
