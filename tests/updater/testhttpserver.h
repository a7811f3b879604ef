/*
 * Answers requests from a table of paths, each with a status and a body, and keeps the requested
 * paths in order of arrival. accept() ties each new socket to answer(), which gathers bytes until
 * the header is complete, looks the path up and writes the whole response. Everything runs on
 * signals, so the event loop has to turn for an answer to go out.
 */
#pragma once

// A tiny HTTP/1.1 server on the loopback address: GET only, one answer per connection.

#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

class TestHttpServer : public QObject {
    Q_OBJECT
public:
    TestHttpServer()
    {
        // No port is given, so the system picks a free one and url() reads it back.
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, &TestHttpServer::accept);
    }

    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    void serve(const QString &path, const QByteArray &body, int status = 200) { m_routes[path] = {status, body}; }
    QStringList requests() const { return m_requests; }
    void clear()
    {
        m_routes.clear();
        m_requests.clear();
    }

    /*! An address where nothing listens. */
    static QString deadUrl()
    {
        // The probe borrows a free port and gives it up again, so a connection there is refused as
        // long as nobody else takes the port.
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
        // A header may arrive in pieces; what came so far is kept on the socket itself.
        QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
        socket->setProperty("buffer", buffer);
        if (!buffer.contains("\r\n\r\n"))
            return;
        const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
        const QString path = requestLine.value(1).isEmpty() ? QStringLiteral("/") : QString::fromUtf8(requestLine[1]);
        m_requests.append(path);
        const auto route = m_routes.value(path, {404, QByteArrayLiteral("not found")});
        QByteArray response = "HTTP/1.1 " + QByteArray::number(route.first) +
                              " X\r\nContent-Length: " + QByteArray::number(route.second.size()) +
                              "\r\nConnection: close\r\n\r\n" + route.second;
        socket->write(response);
        // Closes only after the queued bytes have been written.
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QString, QPair<int, QByteArray>> m_routes;
    QStringList m_requests;
};
