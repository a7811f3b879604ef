#pragma once

// Which sockets listen on a port or carry one connection, and which process holds them: asked of the
// kernel's socket diagnostics, or read from its tables under /proc when it refuses.

#include <QByteArray>
#include <QList>

#include <optional>

namespace skein::procnet {

/*! \brief Inodes of the sockets in LISTEN state on local \a port that a connection to 127.0.0.1
    would reach, from the text of /proc/net/tcp or /proc/net/tcp6. Lines that do not parse are
    skipped. */
QList<quint64> listeningInodes(const QByteArray &table, quint16 port);

/*! \brief The inode of the loopback socket at local \a localPort connected to remote \a remotePort,
    from the text of /proc/net/tcp or /proc/net/tcp6: 0 while no process has accepted it yet, nothing
    when the table has no such connection. */
std::optional<quint64> connectionInode(const QByteArray &table, quint16 localPort, quint16 remotePort);

/*! \brief Inodes of the sockets in LISTEN state on local \a port that a connection to 127.0.0.1
    would reach, on this system now. */
QList<quint64> listeningInodes(quint16 port);

/*! \brief The inode of the loopback socket at local \a localPort connected to remote \a remotePort on
    this system now, as the table form answers it. */
std::optional<quint64> connectionInode(quint16 localPort, quint16 remotePort);

/*! \brief The same two answers read from /proc/net/tcp{,6} alone. */
QList<quint64> listeningInodesFromTables(quint16 port);
std::optional<quint64> connectionInodeFromTables(quint16 localPort, quint16 remotePort);

/*! \brief Inodes of the sockets among the open files of process \a pid (its /proc/<pid>/fd);
    none when the process is gone or not ours to look at. */
QList<quint64> socketInodesOf(qint64 pid);

} // namespace skein::procnet
