#include "singleinstance.h"

#include "hostlog.h"
#include "platform.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <utility>

namespace skein {

namespace {
constexpr qsizetype maxMessage = 1 << 20; // a launch's arguments are small; anything bigger is abuse
constexpr int handOverMs = 10000;         // a first instance still starting on a busy machine answers late

// The user's private folder for the lock and socket, or nothing with \a problem set.
QString folderOrProblem(std::optional<HostError> &problem)
{
    return platform::instanceFolder(&problem);
}

QString lockPath(const QString &folder, const QString &identifier)
{
    // Where the system has no such folder, its per-user temporary folder (Windows).
    return QDir(folder.isEmpty() ? QDir::tempPath() : folder).filePath(identifier + QStringLiteral(".lock"));
}
} // namespace

SingleInstance::SingleInstance(const QString &identifier, QObject *parent)
    : QObject(parent), m_folder(folderOrProblem(m_failure)),
      m_socketName(platform::instanceSocketName(m_folder, identifier)), m_lock(lockPath(m_folder, identifier))
{
    // Only a dead owner makes the lock stale, never its age: a long-running instance keeps it.
    m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    release();
}

bool SingleInstance::claim()
{
    return !m_failure && m_lock.tryLock(0);
}

void SingleInstance::listen()
{
    // A socket file left by a killed instance would block listening.
    QLocalServer::removeServer(m_socketName);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketName))
        qCWarning(lcHost) << "single instance: cannot listen on" << m_socketName << m_server->errorString();
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        }
    });
}

void SingleInstance::readFrom(QLocalSocket *socket)
{
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    if (buffer.size() > maxMessage) {
        qCWarning(lcHost) << "single instance: oversized hand-over dropped";
        socket->abort();
        return;
    }
    const qsizetype end = buffer.indexOf('\n');
    if (end < 0) {
        socket->setProperty("buffer", buffer);
        return;
    }
    const QJsonObject message = QJsonDocument::fromJson(buffer.left(end)).object();
    if (message.value(QLatin1String("command")).isArray()) {
        // Answered once the command has run; the connection stays open until then.
        socket->setProperty("buffer", QByteArray());
        disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
        QStringList words;
        const QJsonArray command = message.value(QLatin1String("command")).toArray();
        for (const auto &word : command)
            words << word.toString();
        auto *pending = new PendingCommand(socket, words, message.value(QLatin1String("cwd")).toString(), socket);
        Q_EMIT commandReceived(pending);
        return;
    }
    socket->write("ok\n");
    socket->disconnectFromServer();
    if (!message.value(QLatin1String("args")).isArray() || !message.value(QLatin1String("cwd")).isString()) {
        qCWarning(lcHost) << "single instance: malformed hand-over dropped";
        return;
    }
    QStringList args;
    const QJsonArray argArray = message.value(QLatin1String("args")).toArray();
    for (const auto &arg : argArray)
        args << arg.toString();
    Q_EMIT secondLaunch(args, message.value(QLatin1String("cwd")).toString());
}

SingleInstance::HandOver SingleInstance::handOver(const QStringList &args, const QString &cwd)
{
    const QByteArray message = QJsonDocument(QJsonObject{{QStringLiteral("args"), QJsonArray::fromStringList(args)},
                                                         {QStringLiteral("cwd"), cwd}})
                                   .toJson(QJsonDocument::Compact) +
                               '\n';
    const QDeadlineTimer deadline(handOverMs);
    // The first instance may have taken the lock a moment ago and not be listening yet.
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(m_socketName);
        if (!socket.waitForConnected(int(deadline.remainingTime()))) {
            if (m_lock.tryLock(0))
                return HandOver::Claimed;
            QThread::msleep(20);
            continue;
        }
        socket.write(message);
        QByteArray receipt;
        while (!receipt.contains('\n') && socket.waitForReadyRead(int(deadline.remainingTime())))
            receipt += socket.readAll();
        return receipt.startsWith("ok") ? HandOver::Delivered : HandOver::Unanswered;
    }
    return m_lock.tryLock(0) ? HandOver::Claimed : HandOver::Unanswered;
}

std::optional<CommandReply> SingleInstance::sendCommand(const QStringList &words, const QString &cwd, int timeoutMs)
{
    const QByteArray message = QJsonDocument(QJsonObject{{QStringLiteral("command"), QJsonArray::fromStringList(words)},
                                                         {QStringLiteral("cwd"), cwd}})
                                   .toJson(QJsonDocument::Compact) +
                               '\n';
    const QDeadlineTimer connectBy(handOverMs);
    while (!connectBy.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(m_socketName);
        if (!socket.waitForConnected(int(connectBy.remainingTime()))) {
            if (m_lock.tryLock(0)) {
                // The holder was another launch asking a question, not the program.
                m_lock.unlock();
                return CommandReply{false, QString(), false};
            }
            QThread::msleep(20);
            continue;
        }
        socket.write(message);
        const QDeadlineTimer deadline(timeoutMs);
        QByteArray answer;
        while (!answer.contains('\n') && answer.size() <= maxMessage &&
               socket.waitForReadyRead(int(deadline.remainingTime())))
            answer += socket.readAll();
        if (!answer.contains('\n'))
            return std::nullopt;
        const QJsonObject reply = QJsonDocument::fromJson(answer.left(answer.indexOf('\n'))).object();
        if (!reply.value(QLatin1String("ok")).isBool())
            return std::nullopt;
        return CommandReply{reply.value(QLatin1String("ok")).toBool(), reply.value(QLatin1String("text")).toString()};
    }
    return std::nullopt;
}

PendingCommand::PendingCommand(QLocalSocket *socket, QStringList words, QString cwd, QObject *parent)
    : QObject(parent), m_socket(socket), m_words(std::move(words)), m_cwd(std::move(cwd))
{}

void PendingCommand::respond(bool ok, const QString &text)
{
    if (std::exchange(m_answered, true) || !m_socket)
        return;
    m_socket->write(QJsonDocument(QJsonObject{{QStringLiteral("ok"), ok}, {QStringLiteral("text"), text}})
                        .toJson(QJsonDocument::Compact) +
                    '\n');
    // Out now: after --quit the program may end before the event loop would have written it.
    m_socket->flush();
    m_socket->disconnectFromServer();
}

void SingleInstance::release()
{
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
    if (m_lock.isLocked())
        m_lock.unlock();
}

QString secondLaunchLine(const QString &product, const QStringList &args, const QString &cwd)
{
    QStringList quoted;
    for (QString arg : args)
        quoted << u'"' + arg.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\"")) + u'"';
    return product + QStringLiteral(", [") + quoted.join(QStringLiteral(", ")) + QStringLiteral("], ") + cwd;
}

} // namespace skein
