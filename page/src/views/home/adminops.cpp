/*
 * Turns the Home tab's admin actions into runs of the server executable or targets opened by the
 * system. Argument building and output parsing are plain functions, apart from the coroutines that
 * await the process. Opening a target drops standard exceptions, while the two coroutines let them
 * reach the awaiting caller.
 */
#include "views/home/adminops.h"

#include "host.h"

#include <nlohmann/json.hpp>

namespace skein {

namespace {
const QString kServer = QStringLiteral("binaries/skein");

QString dataArgument(const QString &dataDir)
{
    return QStringLiteral("--data=") + dataDir;
}

// A line ending in "username: root" gives "root". A marker with nothing after it gives an empty
// string, which differs from no value at all. Trimming also drops a carriage return left by
// splitting at the newline.
std::optional<QString> valueAfterLast(const QString &line, const QString &marker)
{
    const qsizetype at = line.lastIndexOf(marker);
    if (at < 0)
        return std::nullopt;
    return line.mid(at + marker.size()).trimmed();
}
// These actions report nothing: a missing file or a refusing handler leaves the page as it is.
void openQuietly(Host &host, const QString &target)
{
    try {
        host.openWithSystem(target);
    } catch (const std::exception &) {
    }
}
} // namespace

QStringList adminPasswordArguments(const QString &text, const QString &dataDir)
{
    QStringList args{QStringLiteral("admin")};
    // Only a truly empty text asks for a random password; three spaces go to "set" as they are.
    if (text.isEmpty())
        args << QStringLiteral("random");
    else
        args << QStringLiteral("set") << text; // as typed: spaces are a password too
    args << dataArgument(dataDir);
    return args;
}

AdminCredentials parseAdminCredentials(const QString &stderrText)
{
    AdminCredentials found;
    // Every line is looked at and a later match replaces an earlier one, so the last report
    // counts.
    for (const QString &line : stderrText.split(QLatin1Char('\n'))) {
        if (auto user = valueAfterLast(line, QStringLiteral("username: ")))
            found.username = user;
        if (auto password = valueAfterLast(line, QStringLiteral("password: ")))
            found.password = password;
    }
    return found;
}

std::optional<QString> serverAddress(const QString &configJson)
{
    // The false argument turns off parse exceptions; malformed text comes back as a discarded
    // value instead.
    const auto config = nlohmann::ordered_json::parse(configJson.toStdString(), nullptr, false);
    if (config.is_discarded() || !config.is_object())
        return std::nullopt;
    const auto scheme = config.find("scheme");
    if (scheme == config.end() || !scheme->is_object())
        return std::nullopt;
    const auto port = scheme->find("http_port");
    if (port == scheme->end())
        return std::nullopt;
    QString text;
    if (port->is_number_integer())
        text = QString::number(port->get<qint64>());
    else if (port->is_string())
        text = QString::fromStdString(port->get<std::string>());
    else
        return std::nullopt;
    return QStringLiteral("http://127.0.0.1:") + text;
}

// The strings are taken by value, so they live in the coroutine while it waits. The host is only a
// pointer and must outlive the run.
QCoro::Task<AdminCredentials> setAdminPassword(Host *host, QString dataDir, QString text)
{
    const QStringList args = adminPasswordArguments(text, dataDir);
    const ProcessOutput out = co_await host->run(kServer, args);
    co_return parseAdminCredentials(out.stderrText);
}

QCoro::Task<QString> cancelTwoFactor(Host *host, QString dataDir)
{
    // Named, not braced in the co_await: g++ 12 rejects a braced list there.
    const QStringList args{QStringLiteral("cancel2fa"), dataArgument(dataDir)};
    const ProcessOutput out = co_await host->run(kServer, args);
    co_return out.stderrText;
}

void openInBrowser(Host &host, const QString &dataDir)
{
    // Read anew at every press: the port may have changed since the last one.
    std::optional<QString> address;
    try {
        address = serverAddress(host.readTextFile(host.joinPath(dataDir, QStringLiteral("config.json"))));
    } catch (const std::exception &) {
        return; // no config.json yet: the server has never run
    }
    if (address)
        openQuietly(host, *address);
}

void openConfigFile(Host &host, const QString &dataDir)
{
    openQuietly(host, host.joinPath(dataDir, QStringLiteral("config.json")));
}

void openLogFolder(Host &host, const QString &dataDir)
{
    openQuietly(host, host.joinPath(dataDir, QStringLiteral("log")));
}

} // namespace skein
