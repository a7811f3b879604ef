/*
 * Checks the system's mount table, frees mount points with the system's unmount command and writes
 * the config that rclone reads. Clearing a dead mount consults the table again after an unmount,
 * because the command's exit code is not looked at. The config writer runs overlapping requests as
 * one round: the first caller does the work, and later ones wait for its signal and take path or
 * failure from the round they hold.
 */
#include "mountprocess.h"

#include "core/pageerror.h"
#include "core/pagelog.h"
#include "host.h"
#include "rclone.h"
#include "server/serverstore.h"

#include <QPointer>
#include <QStandardPaths>

#include <QCoroSignal>

namespace skein {

using nlohmann::ordered_json;

QString holdersText(const QList<FolderHolder> &holders)
{
    QStringList names;
    for (const FolderHolder &holder : holders)
        names << (holder.command.isEmpty() ? QString::number(holder.pid)
                                           : QStringLiteral("%1 (%2)").arg(holder.pid).arg(holder.command));
    return names.join(QStringLiteral(", "));
}

QCoro::Task<> unmountMountPoint(Host host, QString dst, bool lazy)
{
    const auto command = unmountCommand(host.system.osType(), dst, lazy);
    if (command)
        co_await host.processes.run(command->program, command->args);
}

std::optional<bool> rcloneMountedAt(Host host, const QString &dst)
{
    const auto table = host.system.mountTable();
    if (!table)
        return std::nullopt;
    return std::any_of(table->cbegin(), table->cend(),
                       [&dst](const MountTableEntry &entry) { return isRcloneMount(entry, dst); });
}

QCoro::Task<QString> clearDeadMount(Host host, QString dst)
{
    // A system that cannot tell yields nullopt, which differs from true as well, so nothing is
    // unmounted on a guess.
    if (rcloneMountedAt(host, dst) != true)
        co_return QString();
    co_await unmountMountPoint(host, dst);
    if (rcloneMountedAt(host, dst) == true)
        co_await unmountMountPoint(host, dst, true);
    // Told in the mount's log, which lives in memory only, and in the diagnostic output too.
    const QString outcome = rcloneMountedAt(host, dst) == true
                                ? QStringLiteral("could not clear the dead mount at %1").arg(dst)
                                : QStringLiteral("cleared a dead mount left at %1").arg(dst);
    qCInfo(lcPage).noquote() << outcome;
    co_return outcome;
}

QCoro::Task<QString> writeRcloneConfig(ServerStore &server)
{
    Host host = server.host();
    // rclone talks to the token gate, open only once our own server holds its port; the file
    // holds no secret.
    const quint16 port = co_await server.openGate();
    // A server without a data folder of its own falls back to the host's.
    const QString dir = server.dataDir().isEmpty() ? host.files.dataDir() : server.dataDir();
    const QString path = host.files.joinPath(dir, QStringLiteral("mount.conf"));
    host.files.writeTextFile(path, rcloneConfigText(QString::number(port), host.system.osType()));
    co_return path;
}

RcloneConfigWriter::RcloneConfigWriter(ServerStore &server, QObject *parent) : QObject(parent), m_server(server) {}

QCoro::Task<QString> RcloneConfigWriter::write()
{
    // Each caller returns a copy of the round's path: a member handed to co_return is moved from.
    if (const std::shared_ptr<Round> underWay = m_round) {
        co_await qCoro(this, &RcloneConfigWriter::finished);
        // The local share keeps the round readable: by now m_round has been reset, or already
        // holds a newer round.
        if (underWay->failure)
            std::rethrow_exception(underWay->failure);
        QString path = underWay->path;
        co_return path;
    }
    const auto round = std::make_shared<Round>();
    m_round = round;
    // The writer may be destroyed while the write is awaited; its members are touched afterwards
    // only if this guard still holds.
    const QPointer<RcloneConfigWriter> self(this);
    try {
        round->path = co_await writeRcloneConfig(m_server);
    } catch (...) {
        // Kept instead of thrown on at once, so that the round is closed and the waiting callers
        // wake and get the same exception.
        round->failure = std::current_exception();
    }
    if (self) {
        // Reset before the signal: a caller woken by it that asks again must start a new round,
        // not join the ended one.
        m_round.reset();
        Q_EMIT finished();
    }
    if (round->failure)
        std::rethrow_exception(round->failure);
    QString path = round->path;
    co_return path;
}

} // namespace skein
