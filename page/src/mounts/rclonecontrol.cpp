/*
 * Makes the login for rclone's remote control and sends it single calls over HTTP on 127.0.0.1.
 * The user name and password reach rclone through its environment and the requests through a Basic
 * Authorization header, so both must come from the same RcloneControl. A call first settles who
 * holds the port, then posts its parameters as JSON, and ends with a JSON object or a PageError.
 */
#include "rclonecontrol.h"

#include "core/outsidejson.h"

#include "core/pageerror.h"
#include "host.h"
#include "mountrecord.h"

#include <QRandomGenerator>

#include <vector>

namespace skein {

using nlohmann::ordered_json;

namespace {

// A short remote call: a handful of numbers, answered at once by a live rclone.
constexpr int remoteTimeoutMs = 5000;
constexpr qint64 maxRemoteAnswerBytes = 1024 * 1024;

QString randomWord(int length)
{
    // One 32-bit number is drawn per character, of which only the low byte is used: 0x1A2B3C4D
    // gives mountIdChar(0x4D).
    std::vector<quint32> words(length);
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    QString word;
    word.reserve(length);
    for (quint32 value : words)
        word += mountIdChar(quint8(value));
    return word;
}

QString answerError(const HttpResponse &response)
{
    // rclone's own failures are JSON with an "error" member.
    const ordered_json answer =
        parseOutsideJson(std::string_view(response.body.constData(), size_t(response.body.size())))
            .value_or(ordered_json());
    if (answer.is_object()) {
        if (const auto error = answer.find("error"); error != answer.end() && error->is_string())
            return QString::fromStdString(error->get<std::string>());
    }
    // Reached for a body that is not JSON, or has no "error" text. The cut counts bytes, so a
    // character of several bytes at the limit may be split.
    return QString::fromUtf8(response.body.left(200)).trimmed();
}

} // namespace

// Starts unannounced and with no checked port, so calls to a port other than 0 ask the system who
// holds it.
RcloneControl newRcloneControl(quint16 port)
{
    return RcloneControl{port, randomWord(21), randomWord(42), false, 0};
}

// rclone reads these as --rc-user and --rc-pass; passed this way, the password stays off its
// command line.
QMap<QString, QString> remoteControlEnvironment(const RcloneControl &remote)
{
    return {{QStringLiteral("RCLONE_RC_USER"), remote.user}, {QStringLiteral("RCLONE_RC_PASS"), remote.password}};
}

// The parameters are taken by value: the coroutine outlives the caller's expression while it
// waits, and references could dangle.
QCoro::Task<ordered_json> callRcloneControl(Host host, qint64 pid, RcloneControl remote, QString method,
                                            ordered_json params)
{
    // Like the server's token: the credentials go only to the port our own rclone holds.
    switch (remote.checkedPort == remote.port ? PortHolder::Process : host.system.portHolder(remote.port, pid)) {
    // Also reached without asking the system when checkedPort equals port, say both 5572.
    case PortHolder::Process:
        break;
    case PortHolder::OtherProgram:
        throw PageError(
            QStringLiteral("port %1 of rclone's remote control is used by another program").arg(remote.port),
            QStringLiteral("error_control_port_taken"), {{QStringLiteral("port"), remote.port}});
    case PortHolder::Nobody:
        throw PageError(QStringLiteral("rclone's remote control is not listening on port %1").arg(remote.port),
                        QStringLiteral("error_control_not_listening"), {{QStringLiteral("port"), remote.port}});
    // The system cannot tell who listens, so rclone's own announcement decides; without it nothing
    // is sent.
    case PortHolder::Unknown:
        if (!remote.announced)
            throw PageError(
                QStringLiteral("rclone has not said that its remote control listens on port %1").arg(remote.port),
                QStringLiteral("error_control_unannounced"), {{QStringLiteral("port"), remote.port}});
        break;
    }
    HttpRequest request;
    request.method = "POST";
    request.url = QStringLiteral("http://127.0.0.1:%1/%2").arg(remote.port).arg(method);
    request.transferTimeoutMs = remoteTimeoutMs;
    request.maxAnswerBytes = maxRemoteAnswerBytes;
    request.headers = {{QByteArrayLiteral("Authorization"),
                        QByteArrayLiteral("Basic ") + (remote.user + u':' + remote.password).toUtf8().toBase64()},
                       {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}};
    // A null params goes out as the text "null", not as "{}".
    request.body = QByteArray::fromStdString(params.dump());
    const HttpResponse response = co_await host.system.http(std::move(request));
    if (response.status == 401)
        throw PageError(QStringLiteral("rclone's remote control did not accept the program's credentials"),
                        QStringLiteral("error_control_refused"));
    // Method and answer are filled in by one arg() call, so a "%3" inside the method is not
    // replaced.
    if (response.status != 200)
        throw PageError(QStringLiteral("rclone's remote control answered %1 to %2: %3")
                            .arg(response.status)
                            .arg(method, answerError(response)),
                        QStringLiteral("error_control_status"),
                        {{QStringLiteral("status"), response.status},
                         {QStringLiteral("method"), method},
                         {QStringLiteral("said"), answerError(response)}});
    // Unreadable JSON becomes null and fails the same check as an array or a number.
    ordered_json answer = parseOutsideJson(std::string_view(response.body.constData(), size_t(response.body.size())))
                              .value_or(ordered_json());
    if (!answer.is_object())
        throw PageError(QStringLiteral("rclone's remote control did not answer %1 with a JSON object").arg(method),
                        QStringLiteral("error_control_not_json"), {{QStringLiteral("method"), method}});
    co_return answer;
}

} // namespace skein
