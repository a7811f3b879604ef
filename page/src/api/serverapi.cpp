#include "api/serverapi.h"

#include "core/outsidejson.h"

#include "core/pageerror.h"
#include "core/pagelog.h"
#include "host.h"
#include "server/serverstore.h"

namespace skein {

namespace {

bool isSuccessStatus(int status)
{
    return status >= 200 && status < 300;
}

std::optional<nlohmann::ordered_json> unwrapEnvelope(const HttpResponse &response)
{
    if (response.body.size() > maxApiAnswerBytes)
        throw PageError(QStringLiteral("the server's answer is too large (%1 bytes)").arg(response.body.size()),
                        QStringLiteral("error_answer_too_large"), {{QStringLiteral("size"), response.body.size()}});

    QString problem;
    std::optional<nlohmann::ordered_json> parsed =
        parseOutsideJson(std::string_view(response.body.constData(), size_t(response.body.size())), &problem);
    if (!parsed) {
        if (isSuccessStatus(response.status))
            throw PageError(QStringLiteral("the server's answer is not JSON: %1").arg(problem),
                            QStringLiteral("error_answer_not_json"), {{QStringLiteral("problem"), problem}});
        throw PageError(QString());
    }
    const nlohmann::ordered_json envelope = std::move(*parsed);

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

// The server's "unauthorized": as the HTTP status, or as the envelope's code.
bool refusesToken(const HttpResponse &response)
{
    if (response.status == 401)
        return true;
    if (response.body.size() > 4096)
        return false;
    const auto envelope =
        parseOutsideJson(std::string_view(response.body.constData(), size_t(response.body.size())), nullptr);
    if (!envelope || !envelope->is_object())
        return false;
    const auto code = envelope->find("code");
    return code != envelope->end() && code->is_number() && code->get<double>() == 401.0;
}

} // namespace

QCoro::Task<std::optional<nlohmann::ordered_json>> callServerApi(ServerStore &server, QString path, QByteArray method,
                                                                 std::optional<nlohmann::ordered_json> body)
{
    // Through the token gate: it adds the token, and only on a connection that ends at our own server.
    const QByteArray payload = body ? QByteArray::fromStdString(body->dump()) : QByteArray();
    for (int attempt = 0;; ++attempt) {
        const quint16 port = co_await server.openGate();
        HttpRequest request;
        request.method = method;
        request.url = QStringLiteral("http://127.0.0.1:%1/api").arg(port) + path;
        request.transferTimeoutMs = apiTransferTimeoutMs;
        request.maxAnswerBytes = maxApiAnswerBytes;
        request.headers.append({QByteArrayLiteral("Authorization"), server.apiCredential()});
        if (body) {
            request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
            request.body = payload;
        }
        qCDebug(lcPage) << method << path;
        const HttpResponse response = co_await server.host().system.http(std::move(request));
        // A server that no longer takes the gate's token (its token changed) gets a fresh one, once.
        if (attempt == 0 && refusesToken(response)) {
            co_await server.renewGateToken();
            continue;
        }
        co_return unwrapEnvelope(response);
    }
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
