#include "mountprocess.h"

#include "core/pageerror.h"
#include "host.h"
#include "rclone.h"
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
    // The port first, held by our own server: otherwise no token is asked for nor written.
    const quint16 port = co_await server.ownServerPort();
    const QString token = co_await server.queryAdminToken();
    const QString dir = server.dataDir().isEmpty() ? host.dataDir() : server.dataDir();
    const QString path = host.joinPath(dir, QStringLiteral("mount.conf"));
    host.writeTextFile(path, rcloneConfigText(QString::number(port), token));
    co_return path;
}

} // namespace skein
