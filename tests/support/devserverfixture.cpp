/*
 * Starts a real server executable for a test, talks to it over HTTP and stops it again.
 * DevServer::start() settles the port, launches the process and obtains the token; api(), dav()
 * and writeRcloneConfig() then build on that port and token, so start() has to come first.
 * Requests go through http(), which composes the text, to rawHttp(), which sends it and splits the
 * reply. Server output is gathered by a signal handler, so it grows only while events or process
 * waits are handled.
 */
#include "devserverfixture.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

#include <csignal>

namespace skeintest {

QString skeinPath()
{
    // SKEIN_BIN_DIR has to be a plain string literal, since the compiler joins it with the file
    // name.
    return QStringLiteral(SKEIN_BIN_DIR "/skein");
}
QString rclonePath()
{
    return QStringLiteral(SKEIN_BIN_DIR "/rclone");
}

RunResult runProgram(const QString &program, const QStringList &args, int timeoutMs)
{
    QProcess process;
    process.setProcessEnvironment(QProcessEnvironment());
    process.start(program, args);
    RunResult result;
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished)
        process.kill();
    // After a kill this waits for the real end, so that exit status and output are final; for a
    // program that has already finished it returns at once.
    process.waitForFinished(5000);
    // A crashed or killed program reports -1, which keeps it apart from a normal exit code.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

QString valueAfter(const QString &text, const QString &marker)
{
    // The last occurrence wins. With the marker "Admin token: " and the text "Admin token: abc\n",
    // at is 0, start is 13 and end is 16, giving "abc"; without a line feed the rest of the text
    // is taken.
    const qsizetype at = text.lastIndexOf(marker);
    if (at < 0)
        return {};
    const qsizetype start = at + marker.size();
    const qsizetype end = text.indexOf(QLatin1Char('\n'), start);
    return text.mid(start, end < 0 ? -1 : end - start);
}

int freePort()
{
    QTcpServer server;
    // Port 0 lets the system pick an unused one. The listener closes on return, which leaves the
    // number for the server to bind.
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

HttpReply rawHttp(int port, const QByteArray &request, int timeoutMs)
{
    // The reply keeps status 0 when the connection fails or no complete header block arrives.
    HttpReply reply;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    if (!socket.waitForConnected(timeoutMs))
        return reply;
    socket.write(request);
    QByteArray data;
    QDeadlineTimer deadline(timeoutMs);
    // The loop ends when the server closes the connection, hence the "Connection: close" in
    // http(). Waiting in slices of 200 ms lets the deadline be checked on a silent connection.
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(200);
        data += socket.readAll();
    }
    // Takes what arrived together with the disconnect.
    data += socket.readAll();
    const qsizetype split = data.indexOf("\r\n\r\n");
    if (split < 0)
        return reply;
    const QList<QByteArray> lines = data.left(split).split('\n');
    const QList<QByteArray> statusLine = lines.value(0).split(' ');
    // "HTTP/1.1 200 OK" splits at the spaces, so index 1 holds 200; a malformed line gives 0.
    reply.status = statusLine.value(1).toInt();
    // Lines were split at the line feed alone, so trimmed() also removes the carriage return. A
    // repeated header keeps its last value.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            reply.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
    }
    reply.body = data.mid(split + 4);
    return reply;
}

HttpReply http(int port, const QByteArray &method, const QByteArray &target,
               const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &body)
{
    QByteArray request = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto &[name, value] : headers)
        request += name + ": " + value + "\r\n";
    // POST and PUT state a length of 0 even without a body; other methods leave the header out
    // when there is nothing to send.
    if (!body.isEmpty() || method == "POST" || method == "PUT")
        request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    request += "\r\n" + body;
    return rawHttp(port, request);
}

DevServer::DevServer() = default;

DevServer::~DevServer()
{
    // The process must be gone before the members are destroyed, because m_dir then removes the
    // folder it works in.
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

bool DevServer::start()
{
    const QString config = m_dir.filePath(QStringLiteral("config.json"));
    // An existing config is reused, so a second start() keeps the same port and data.
    if (!QFile::exists(config)) {
        m_port = freePort();
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        // Port 8090 gives {"scheme": {"http_port": 8090}}. The file closes at the end of this
        // block, before the server is launched.
        file.write(QByteArray(R"({"scheme": {"http_port": )") + QByteArray::number(m_port) + "}}");
    } else {
        QFile file(config);
        file.open(QIODevice::ReadOnly);
        m_port = Json::parse(file.readAll().toStdString())["scheme"]["http_port"].get<int>();
    }
    // A restart uses the same port, so an old start line left here would end the wait below too
    // early.
    m_output.clear();
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(m_process.get(), &QProcess::readyRead, m_process.get(),
                     [this] { m_output += QString::fromUtf8(m_process->readAll()); });
    m_process->start(skeinPath(),
                     {QStringLiteral("server"), QStringLiteral("--data=") + dataDir(), QStringLiteral("--log-std")});
    const QString startLine = QStringLiteral("http://127.0.0.1:%1").arg(m_port);
    // An early exit also ends the wait, so a server that fails to start is reported without using
    // up the whole timeout.
    if (!waitFor([&] { return m_output.contains(startLine) || m_process->state() == QProcess::NotRunning; }) ||
        m_process->state() == QProcess::NotRunning)
        return false;
    // The token comes from a second run of the program on the same data directory, which prints it
    // to standard error.
    m_token = valueAfter(runSkein({"admin", "token", "--data=" + dataDir()}).err, QStringLiteral("Admin token: "));
    return !m_token.isEmpty();
}

bool DevServer::stop()
{
    // The process id is valid only while the process runs, so this check has to precede the
    // signal.
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return false;
    ::kill(static_cast<pid_t>(m_process->processId()), SIGTERM);
    // On a timeout the process is left running, and the destructor kills it.
    if (!waitFor([&] { return m_process->state() == QProcess::NotRunning; }, 15000))
        return false;
    return m_process->exitStatus() == QProcess::NormalExit && m_process->exitCode() == 0;
}

Json DevServer::api(const QByteArray &method, const QByteArray &path, const Json &body)
{
    QList<QPair<QByteArray, QByteArray>> headers{{"Authorization", m_token.toUtf8()}};
    QByteArray payload;
    // A null body means no payload and no Content-Type. A reply that is not JSON comes back as a
    // discarded value instead of an exception.
    if (!body.is_null()) {
        headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
        payload = QByteArray::fromStdString(body.dump());
    }
    return http(m_port, method, "/api" + path, headers, payload).json();
}

HttpReply DevServer::dav(const QByteArray &method, const QByteArray &target,
                         QList<QPair<QByteArray, QByteArray>> headers, const QByteArray &body)
{
    // Here the token follows "Bearer ", while api() sends it bare.
    headers.prepend(qMakePair(QByteArray("Authorization"), "Bearer " + m_token.toUtf8()));
    return http(m_port, method, target, headers, body);
}

QString DevServer::writeRcloneConfig()
{
    const QString path = m_dir.filePath(QStringLiteral("mount.conf"));
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(QStringLiteral("[skein]\n  type = webdav\n  url = http://127.0.0.1:%1/dav\n  vendor = other\n"
                              "  bearer_token = %2")
                   .arg(m_port)
                   .arg(m_token)
                   .toUtf8());
    return path;
}

} // namespace skeintest
