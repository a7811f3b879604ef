#pragma once

// A tiny HTTP/1.1 server on the loopback address: GET only, one answer per connection. Besides whole
// answers it can misbehave the ways a bad mirror does: cut the body short, stall, or never end.

#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

class TestHttpServer : public QObject {
    Q_OBJECT
public:
    explicit TestHttpServer(quint16 port = 0)
    {
        m_server.listen(QHostAddress::LocalHost, port);
        connect(&m_server, &QTcpServer::newConnection, this, &TestHttpServer::accept);
    }

    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    enum class Body {
        Whole,     // Content-Length and the whole body
        NoLength,  // the body without a Content-Length, ended by closing
        Truncated, // Content-Length of the whole body, half of it, then closed
        Stalled,   // Content-Length of the whole body, a little of it, then silence with the connection open
        Endless,   // the body over and over, without a Content-Length, until the client goes
        Slow,      // Content-Length and the whole body, 64 KiB at a time, one piece every 40 ms
    };

    void serve(const QString &path, const QByteArray &body, int status = 200, Body mode = Body::Whole)
    {
        m_routes[path] = {status, body, mode};
    }
    QStringList requests() const { return m_requests; }
    bool isListening() const { return m_server.isListening(); }
    void clear()
    {
        m_routes.clear();
        m_requests.clear();
    }

    /*! An address where nothing listens. */
    static QString deadUrl()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        const quint16 port = probe.serverPort();
        probe.close();
        return QStringLiteral("http://127.0.0.1:%1/latest.json").arg(port);
    }

private:
    void accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
        }
    }

    void answer(QTcpSocket *socket)
    {
        QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
        socket->setProperty("buffer", buffer);
        if (!buffer.contains("\r\n\r\n"))
            return;
        const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
        const QString path = requestLine.value(1).isEmpty() ? QStringLiteral("/") : QString::fromUtf8(requestLine[1]);
        m_requests.append(path);
        const Route route = m_routes.value(path, {404, QByteArrayLiteral("not found"), Body::Whole});
        QByteArray head = "HTTP/1.1 " + QByteArray::number(route.status) + " X\r\n";
        if (route.mode != Body::NoLength && route.mode != Body::Endless)
            head += "Content-Length: " + QByteArray::number(route.body.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr); // one request per connection
        switch (route.mode) {
        case Body::Whole:
        case Body::NoLength:
            socket->write(head + route.body);
            socket->disconnectFromHost();
            break;
        case Body::Truncated:
            socket->write(head + route.body.left(route.body.size() / 2));
            socket->disconnectFromHost();
            break;
        case Body::Stalled:
            socket->write(head + route.body.left(64));
            break;
        case Body::Slow: {
            socket->write(head);
            auto *pace = new QTimer(socket);
            auto sent = std::make_shared<qsizetype>(0);
            connect(pace, &QTimer::timeout, socket, [socket, pace, sent, body = route.body] {
                if (socket->state() != QAbstractSocket::ConnectedState) {
                    pace->stop();
                    return;
                }
                socket->write(body.mid(*sent, 64 * 1024));
                *sent += 64 * 1024;
                if (*sent >= body.size()) {
                    pace->stop();
                    socket->disconnectFromHost();
                }
            });
            pace->start(40);
            break;
        }
        case Body::Endless: {
            const QByteArray chunk =
                route.body.repeated(qMax<qsizetype>(1, 65536 / qMax<qsizetype>(1, route.body.size())));
            connect(socket, &QTcpSocket::bytesWritten, socket, [socket, chunk] {
                if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 4 * chunk.size())
                    socket->write(chunk);
            });
            socket->write(head + chunk);
            break;
        }
        }
    }

    struct Route {
        int status;
        QByteArray body;
        Body mode;
    };

    QTcpServer m_server;
    QHash<QString, Route> m_routes;
    QStringList m_requests;
};
