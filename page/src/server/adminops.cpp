#include "adminops.h"

#include "core/pagelog.h"
#include "serverconfig.h"
#include "serverstore.h"

namespace skein {

namespace {

// For "[info] username: admin" and the marker "username: " this gives "admin". Trimming also drops
// a carriage return left over from splitting at line feeds.
std::optional<QString> valueAfterLast(const QString &line, const QString &marker)
{
    const qsizetype at = line.lastIndexOf(marker);
    if (at < 0)
        return std::nullopt;
    return line.mid(at + marker.size()).trimmed();
}
} // namespace

void openQuietly(Desktop &desktop, const QString &target)
{
    try {
        desktop.openWithSystem(target);
    } catch (const std::exception &e) {
        qCDebug(lcPage) << "not opened:" << target << e.what();
    }
}

QStringList adminPasswordArguments(const QString &text)
{
    QStringList args{QStringLiteral("admin")};
    if (text.isEmpty())
        args << QStringLiteral("random");
    else
        args << QStringLiteral("set") << text; // as typed: spaces are a password too
    return args;
}

AdminCredentials parseAdminCredentials(const QString &stderrText)
{
    AdminCredentials found;
    // Later lines overwrite earlier finds, and a value that no line holds stays unset rather than
    // empty.
    for (const QString &line : stderrText.split(QLatin1Char('\n'))) {
        if (auto user = valueAfterLast(line, QStringLiteral("username: ")))
            found.username = user;
        if (auto password = valueAfterLast(line, QStringLiteral("password: ")))
            found.password = password;
    }
    return found;
}

// The text is taken by value so that it belongs to the coroutine and not to the caller.
QCoro::Task<AdminCredentials> setAdminPassword(ServerStore &server, QString text)
{
    const ProcessOutput out = co_await server.runServerCommand(adminPasswordArguments(text));
    co_return parseAdminCredentials(out.stderrText);
}

QCoro::Task<QString> cancelTwoFactor(ServerStore &server)
{
    // Named, not braced in the co_await: g++ 12 rejects a braced list there.
    const QStringList words{QStringLiteral("cancel2fa")};
    const ProcessOutput out = co_await server.runServerCommand(words);
    co_return out.stderrText;
}

QCoro::Task<> openInBrowser(ServerStore &server)
{
    // Read anew at every press: the port may have changed since the last one.
    nlohmann::ordered_json config;
    try {
        config = co_await server.readServerConfig();
    } catch (const std::exception &) {
        co_return; // no config.json yet: the server has never run
    }
    serverPort(config); // a port config.json cannot name fails here, as for every other use
    // Only our own server's page: another program on the port could show anything, an "Admin
    // password" form too. The failure says why (not running, or the port's other program).
    const quint16 port = co_await server.ownServerPort();
    // With no browser set up, the failure says so.
    server.host().desktop.openWithSystem(QStringLiteral("http://127.0.0.1:%1").arg(port));
}

void openConfigFile(ServerStore &server)
{
    server.host().desktop.openWithSystem(server.host().files.joinPath(server.dataDir(), QStringLiteral("config.json")));
}

void openLogFolder(ServerStore &server)
{
    server.host().desktop.openWithSystem(server.host().files.joinPath(server.dataDir(), QStringLiteral("log")));
}

} // namespace skein
