#pragma once

// Runs the real stand-in server executable for the devserver suites.
#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace skeintest {

using Json = nlohmann::ordered_json;

QString skeinPath();
QString rclonePath();

struct RunResult {
    int exitCode = -1;
    bool finished = false;
    QString out;
    QString err;
};

// Runs the executable to completion with an empty environment, as the program does.
RunResult runProgram(const QString &program, const QStringList &args, int timeoutMs = 60000);
inline RunResult runSkein(const QStringList &args)
{
    return runProgram(skeinPath(), args);
}

// The text after the last `marker` on its line, or a null string.
QString valueAfter(const QString &text, const QString &marker);

int freePort();

struct HttpReply {
    int status = 0;
    QMap<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
    Json json() const { return Json::parse(body.toStdString(), nullptr, false); }
};

// Sends one raw request on a fresh connection (asking the server to close it) and reads the whole reply.
HttpReply rawHttp(int port, const QByteArray &request, int timeoutMs = 30000);
HttpReply http(int port, const QByteArray &method, const QByteArray &target,
               const QList<QPair<QByteArray, QByteArray>> &headers = {}, const QByteArray &body = {});

// One server process on a temporary data directory with its own free port.
class DevServer {
public:
    DevServer();
    ~DevServer();

    QString dataDir() const { return m_dir.path(); }
    int port() const { return m_port; }
    QString token() const { return m_token; }
    QString output() const { return m_output; }
    QProcess &process() { return *m_process; }

    // Writes config.json (unless it exists), starts `server --log-std` and waits for its start line.
    bool start();
    // SIGTERM, then waits for the exit; true for a clean exit with code 0.
    bool stop();

    Json api(const QByteArray &method, const QByteArray &path, const Json &body = nullptr);
    HttpReply dav(const QByteArray &method, const QByteArray &target, QList<QPair<QByteArray, QByteArray>> headers = {},
                  const QByteArray &body = {});
    // mount.conf as the desktop program writes it: five lines, no final line feed.
    QString writeRcloneConfig();

private:
    QTemporaryDir m_dir;
    int m_port = 0;
    QString m_token;
    QString m_output;
    std::unique_ptr<QProcess> m_process;
};

// Waits, handling events, until `condition` holds or the bound passes.
template <class F> bool waitFor(F condition, int timeoutMs = 30000);

} // namespace skeintest

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

template <class F> bool skeintest::waitFor(F condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}
