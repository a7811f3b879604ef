/*
 * Answers HTTP requests on a loopback port with one preset reply and records them, so a test can
 * check what a client sent. Bytes gather per socket until a whole request is in; it is then
 * recorded and answered, and the connection closes. Serving is driven by socket signals, so the
 * server's thread must keep its event loop turning. The free functions find a port, write it to
 * config.json and probe whether a connection is accepted.
 */
#pragma once

// Helpers shared by the API and Storage view suites: a canned-answer HTTP peer on loopback and the
// stand-in server's port and config.

#include "settle.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <nlohmann/json.hpp>

namespace skein::test {

/*! One HTTP request as the peer received it. */
struct ReceivedRequest {
    QByteArray method;
    QByteArray path;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // The first match wins when a header repeats; an absent header and an empty one both give an
    // empty result.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &[key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }
};

/*! A loopback HTTP peer that answers every request with the same canned status and body. */
class CannedServer : public QObject {
public:
    CannedServer()
    {
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal may find several connections waiting, so the queue is drained.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    void answer(int status, QByteArray body)
    {
        m_status = status;
        m_body = std::move(body);
    }
    QList<ReceivedRequest> requests;

private:
    void serve(QTcpSocket *socket)
    {
        // A request may arrive in pieces, so each call appends and parses again from the start.
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        ReceivedRequest request;
        // Splitting at the line feed leaves a carriage return, which trimmed() removes.
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray name = lines[i].left(colon).trimmed();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("content-length", Qt::CaseInsensitive) == 0)
                length = value.toLongLong();
        }
        // The 4 is the blank-line separator: with end 60 and Content-Length 10, 74 bytes must be
        // in.
        if (buffer.size() < end + 4 + length)
            return;
        request.body = buffer.mid(end + 4, length);
        // This ends the life of the entry that buffer refers to, so the body is copied out first.
        m_buffers.remove(socket);
        requests.append(request);
        QByteArray reply = "HTTP/1.1 " + QByteArray::number(m_status) +
                           " Canned\r\nContent-Type: application/json\r\n" +
                           "Content-Length: " + QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n";
        socket->write(reply + m_body);
        // Pending reply bytes are still written before the socket closes.
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    int m_status = 200;
    QByteArray m_body = R"({"code":200,"data":null})";
};

/*! A port nothing listens on right now. */
inline quint16 freePort()
{
    // With no port given, the system picks one; the probe releases it on return.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

inline void writeConfig(const QString &dataDir, const nlohmann::ordered_json &port)
{
    QFile file(dataDir + QStringLiteral("/config.json"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Port 8080 gives {"scheme":{"http_port":8080}}; being JSON, port may also hold a non-number.
    const nlohmann::ordered_json config = {{"scheme", {{"http_port", port}}}};
    file.write(QByteArray::fromStdString(config.dump()));
}

inline bool listening(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // Blocks for up to 200 ms; a refusal and a timeout both give false.
    return socket.waitForConnected(200);
}

} // namespace skein::test
