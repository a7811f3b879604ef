#include "mountprocess.h"

#include "mountstore.h"
#include "rclone.h"
#include "server/pageerror.h"
#include "server/serverstore.h"

#include <QStandardPaths>

namespace skein {

using nlohmann::ordered_json;

QCoro::Task<> unmountMountPoint(Host &host, QString dst)
{
    const bool hasFusermount = !QStandardPaths::findExecutable(QStringLiteral("fusermount")).isEmpty();
    const auto command = unmountCommand(host.osType(), dst, hasFusermount);
    if (command)
        co_await host.run(command->entry, command->args);
}

QCoro::Task<QString> writeRcloneConfig(ServerStore &server)
{
    Host &host = server.host();
    // The port first: a value breaking the port rule fails before any token is asked for.
    const quint16 port = co_await server.readServerPort();
    const QString token = co_await server.queryAdminToken();
    const QString dir = server.dataDir().isEmpty() ? host.dataDir() : server.dataDir();
    const QString path = host.joinPath(dir, QStringLiteral("mount.conf"));
    host.writeTextFile(path, rcloneConfigText(QString::number(port), token));
    co_return path;
}

QCoro::Task<MountRecord> startMountProcess(MountStore &store, MountRecord record)
{
    Host &host = store.host();
    try {
        // A mount left behind by a killed process would make rclone refuse the folder.
        co_await unmountMountPoint(host, record.dst);
    } catch (const std::exception &e) {
        qCWarning(lcMounts) << "could not clear mount point" << record.dst << ":" << errorDisplayText(e);
    }
    const QString configPath = co_await writeRcloneConfig(store.server());
    bool addedReferer = false;
    const QStringList args = rcloneArguments(record, configPath, &addedReferer);
    if (addedReferer)
        qCDebug(lcMounts) << "add default empty referer header";

    ChildProcess *child =
        host.command(QStringLiteral("binaries/rclone"), args, rcloneEnvironment(store.server().httpProxy()));
    const quint64 childId = child->id();
    store.watchProcess(record.id, child);
    qint64 pid = 0;
    try {
        pid = co_await child->spawn();
    } catch (...) {
        store.releaseProcess(childId);
        throw;
    }
    record.child = child;
    record.pid = pid;
    record.logOwner = childId;
    record.logs = QStringList{QStringLiteral("start mounting...")};
    co_return record;
}

QCoro::Task<MountRecord> stopMountProcess(MountStore &store, MountRecord record)
{
    if (record.child)
        co_await record.child->kill();
    co_await unmountMountPoint(store.host(), record.dst);
    record.child = nullptr;
    record.pid = 0;
    co_return record;
}

} // namespace skein
