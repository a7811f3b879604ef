#include "mountprocess.h"

#include "host.h"
#include "rclone.h"
#include "server/pageerror.h"
#include "server/serverstore.h"

#include <QStandardPaths>

namespace skein {

using nlohmann::ordered_json;

namespace {

QString httpPortText(const ordered_json &config)
{
    if (config.is_object()) {
        const auto scheme = config.find("scheme");
        if (scheme != config.end() && scheme->is_object()) {
            const auto port = scheme->find("http_port");
            if (port != scheme->end() && port->is_number())
                return QString::fromStdString(port->dump());
            if (port != scheme->end() && port->is_string())
                return QString::fromStdString(port->get<std::string>());
        }
    }
    throw PageError(QStringLiteral("config.json has no scheme.http_port"));
}

} // namespace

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
    const QString token = co_await server.queryAdminToken();
    const QString port = httpPortText(co_await server.readServerConfig());
    const QString dir = server.dataDir().isEmpty() ? host.dataDir() : server.dataDir();
    const QString path = host.joinPath(dir, QStringLiteral("mount.conf"));
    host.writeTextFile(path, rcloneConfigText(port, token));
    co_return path;
}

} // namespace skein
