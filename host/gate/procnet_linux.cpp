/*
 * Finds the inodes of listening or connected TCP sockets by port, and the socket inodes a process
 * has open, so that a caller can match the two and learn who holds a socket. The lookups by port
 * ask sockdiag::query() first and parse the text tables under /proc/net only when it returns no
 * value. Both ways apply the same address tests, because tableForm() turns the kernel's binary
 * addresses into the hex form of the tables.
 */
#include "procnet_linux.h"
#include "sockdiag_linux.h"

#include <QDir>
#include <QFile>

#include <netinet/tcp.h>
#include <unistd.h>

namespace skein::procnet {

namespace {
// A listener at \a address (the table's hex form) that a connection to 127.0.0.1 would reach: the
// IPv4 loopback or any address, or the IPv6 any address and IPv4-mapped forms of those (an IPv6-only
// listener on ::1 never sees our connections).
bool reachedFromLoopback(const QByteArray &address)
{
    static const QList<QByteArray> reached{"0100007F", "00000000", "00000000000000000000000000000000",
                                           "0000000000000000FFFF00000100007F", "0000000000000000FFFF000000000000"};
    return reached.contains(address.toUpper());
}

// 127.0.0.1 as the tables write it, as IPv4 and IPv4-mapped IPv6.
bool isLoopbackV4(const QByteArray &address)
{
    return address == "0100007F" || address.toUpper() == "0000000000000000FFFF00000100007F";
}

// The address and port of a table's "ADDR:PORT" field.
bool splitEndpoint(const QByteArray &field, QByteArray *address, uint *port)
{
    // In "0100007F:1F90" the port is hex 1F90, that is 8080. Both outputs are written even when
    // the field does not parse, so they count only if the result is true.
    const qsizetype colon = field.lastIndexOf(':');
    bool ok = false;
    *port = field.mid(colon + 1).toUInt(&ok, 16);
    *address = field.left(colon);
    return colon > 0 && ok;
}
} // namespace

QList<quint64> listeningInodes(const QByteArray &table, quint16 port)
{
    static const QByteArray listenState = QByteArrayLiteral("0A");
    QList<quint64> inodes;
    const QList<QByteArray> lines = table.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) { // the first line names the columns
        // The columns are padded with blanks; simplified() collapses them so that the inode is
        // always field 9. The empty line after the last newline gives a single field and is
        // skipped by the size check.
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
        if (fields.size() < 10 || fields.at(3) != listenState)
            continue;
        const QByteArray &local = fields.at(1);
        const qsizetype colon = local.lastIndexOf(':');
        bool portOk = false, inodeOk = false;
        const uint localPort = local.mid(colon + 1).toUInt(&portOk, 16);
        const quint64 inode = fields.at(9).toULongLong(&inodeOk);
        if (colon > 0 && portOk && inodeOk && localPort == port && reachedFromLoopback(local.left(colon)))
            inodes << inode;
    }
    return inodes;
}

std::optional<quint64> connectionInode(const QByteArray &table, quint16 localPort, quint16 remotePort)
{
    static const QByteArray established = QByteArrayLiteral("01");
    const QList<QByteArray> lines = table.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() < 10 || fields.at(3) != established)
            continue;
        QByteArray local, remote;
        uint lport = 0, rport = 0;
        bool inodeOk = false;
        const quint64 inode = fields.at(9).toULongLong(&inodeOk);
        if (splitEndpoint(fields.at(1), &local, &lport) && splitEndpoint(fields.at(2), &remote, &rport) && inodeOk &&
            lport == localPort && rport == remotePort && isLoopbackV4(local) && isLoopbackV4(remote))
            return inode;
    }
    return std::nullopt;
}

QList<quint64> listeningInodesFromTables(quint16 port)
{
    QList<quint64> inodes;
    // Both tables are read because an IPv6 socket can also take IPv4 connections, and it is listed
    // only in tcp6. A table that cannot be opened adds nothing.
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (file.open(QIODevice::ReadOnly))
            inodes += listeningInodes(file.readAll(), port);
    }
    return inodes;
}

std::optional<quint64> connectionInodeFromTables(quint16 localPort, quint16 remotePort)
{
    std::optional<quint64> inode;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        // Tests whether an entry was found, not its value: an inode of 0 from the first table is
        // an answer too and ends the search.
        if (!inode && file.open(QIODevice::ReadOnly))
            inode = connectionInode(file.readAll(), localPort, remotePort);
    }
    return inode;
}

QList<quint64> listeningInodes(quint16 port)
{
    const auto sockets = sockdiag::query(1U << TCP_LISTEN, port, 0);
    // Only a failed query falls back to the tables; an empty list means that nothing listens
    // there.
    if (!sockets)
        return listeningInodesFromTables(port);
    QList<quint64> inodes;
    // The request filters by state and port but not by address, so the address has to be tested
    // here.
    for (const sockdiag::Socket &socket : *sockets)
        if (socket.state == TCP_LISTEN && socket.localPort == port &&
            reachedFromLoopback(sockdiag::tableForm(socket.local)))
            inodes << socket.inode;
    return inodes;
}

std::optional<quint64> connectionInode(quint16 localPort, quint16 remotePort)
{
    const auto sockets = sockdiag::query(1U << TCP_ESTABLISHED, localPort, remotePort);
    if (!sockets)
        return connectionInodeFromTables(localPort, remotePort);
    for (const sockdiag::Socket &socket : *sockets)
        if (socket.state == TCP_ESTABLISHED && socket.localPort == localPort && socket.remotePort == remotePort &&
            isLoopbackV4(sockdiag::tableForm(socket.local)) && isLoopbackV4(sockdiag::tableForm(socket.remote)))
            return socket.inode;
    return std::nullopt;
}

QList<quint64> socketInodesOf(qint64 pid)
{
    QList<quint64> inodes;
    if (pid <= 0)
        return inodes;
    const QString dir = QStringLiteral("/proc/%1/fd").arg(pid);
    // QDir lists Unix sockets under the System filter. For a process that is gone or unreadable
    // the list is empty, and so is the result.
    for (const QString &name : QDir(dir).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        const QByteArray path = QFile::encodeName(dir + QLatin1Char('/') + name);
        const ssize_t n = ::readlink(path.constData(), target, sizeof target - 1);
        // readlink() does not terminate the text, so its length comes from n. A descriptor closed
        // since the listing gives -1, hence an empty link that is skipped.
        const QByteArray link(target, n > 0 ? int(n) : 0);
        if (!link.startsWith("socket:[") || !link.endsWith(']'))
            continue;
        bool ok = false;
        // Cuts off the 8 characters before the number and the bracket after it: "socket:[12345]"
        // has 14 characters, so 5 are taken from position 8.
        const quint64 inode = link.mid(8, link.size() - 9).toULongLong(&ok);
        if (ok)
            inodes << inode;
    }
    return inodes;
}

} // namespace skein::procnet
