#include "api/serverapi.h"

#include "host.h"
#include "server/pageerror.h"
#include "server/serverstore.h"

#include <QLoggingCategory>
#include <QRegularExpression>

namespace skein {

Q_LOGGING_CATEGORY(lcApi, "skein.api")

namespace {

bool isSuccessStatus(int status)
{
    return status >= 200 && status < 300;
}

// config.json is outside input: only a plain port number may reach the address, so that no
// text in the file can change the host or the path of the request.
int serverPort(const nlohmann::ordered_json &config)
{
    nlohmann::ordered_json value;
    if (config.is_object() && config.contains("scheme") && config["scheme"].is_object())
        value = config["scheme"].value("http_port", nlohmann::ordered_json());
    bool ok = false;
    int port = 0;
    if (value.is_number_integer()) {
        const auto n = value.get<long long>();
        ok = n > 0 && n < 65536;
        port = int(n);
    } else if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>());
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
        port = text.toInt(&ok);
        ok = ok && digits.match(text).hasMatch() && port > 0 && port < 65536;
    }
    if (!ok)
        throw PageError(
            QStringLiteral("config.json has no valid scheme.http_port: %1").arg(QString::fromStdString(value.dump())));
    return port;
}

std::optional<nlohmann::ordered_json> unwrapEnvelope(const HttpResponse &response)
{
    if (response.body.size() > maxApiAnswerBytes)
        throw PageError(QStringLiteral("the server's answer is too large (%1 bytes)").arg(response.body.size()));

    nlohmann::ordered_json envelope;
    try {
        envelope = nlohmann::ordered_json::parse(response.body.constBegin(), response.body.constEnd());
    } catch (const nlohmann::json::parse_error &e) {
        if (isSuccessStatus(response.status))
            throw PageError(QStringLiteral("the server's answer is not JSON: %1").arg(QString::fromUtf8(e.what())));
        throw PageError(QString());
    }

    // Without a code the answer is no envelope at all, and its members mean nothing.
    const auto code = envelope.is_object() ? envelope.find("code") : envelope.end();
    if (!envelope.is_object() || code == envelope.end())
        throw PageError(QString());
    if (!(code->is_number() && code->get<double>() == 200.0)) {
        const auto message = envelope.find("message");
        throw PageError(message != envelope.end() && message->is_string()
                            ? QString::fromStdString(message->get<std::string>())
                            : QString());
    }
    const auto data = envelope.find("data");
    if (data == envelope.end())
        return std::nullopt;
    return *data;
}

} // namespace

QCoro::Task<std::optional<nlohmann::ordered_json>> callServerApi(ServerStore &server, QString path, QByteArray method,
                                                                 std::optional<nlohmann::ordered_json> body)
{
    // Configuration first: without config.json no token command runs and nothing is sent.
    const nlohmann::ordered_json config = co_await server.readServerConfig();
    const int port = serverPort(config);
    const QString token = co_await server.queryAdminToken();

    HttpRequest request;
    request.method = method;
    request.url = QStringLiteral("http://127.0.0.1:%1/api").arg(port) + path;
    request.headers.append({QByteArrayLiteral("Authorization"), token.toUtf8()});
    if (body) {
        request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
        request.body = QByteArray::fromStdString(body->dump());
    }
    qCDebug(lcApi) << method << path;
    const HttpResponse response = co_await server.host().http(std::move(request));
    co_return unwrapEnvelope(response);
}

QCoro::Task<std::optional<nlohmann::ordered_json>> listDrivers(ServerStore &server)
{
    return callServerApi(server, QStringLiteral("/admin/driver/list"));
}

QCoro::Task<std::optional<nlohmann::ordered_json>> listStorages(ServerStore &server)
{
    return callServerApi(server, QStringLiteral("/admin/storage/list"));
}

QCoro::Task<std::optional<nlohmann::ordered_json>> createStorage(ServerStore &server, nlohmann::ordered_json storage)
{
    return callServerApi(server, QStringLiteral("/admin/storage/create"), "POST", std::move(storage));
}

} // namespace skein
