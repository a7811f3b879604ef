#include "gatestate.h"
#include "httphead.h"
#include "loopbackgate.h"
#include "peercheck.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace skein::gate {

// With Qt's sockets: one client connection and, once a request came, its connection to the server. Requests are read
// head by head: each must carry a credential of the gate, and its head goes on with the token; the
// bodies and every answer pass through as they are.
class GateLink : public QObject {
public:
    GateLink(QTcpSocket *client, std::shared_ptr<GateState> state, TokenGate *gate, QObject *parent)
        : QObject(parent), m_client(client), m_state(std::move(state)), m_gate(gate)
    {
        ++m_state->clients;
        m_client->setParent(this);
        m_client->setReadBufferSize(highWater);
        connect(m_client, &QTcpSocket::readyRead, this, &GateLink::pumpClient);
        connect(m_client, &QTcpSocket::bytesWritten, this, &GateLink::pumpServer);
        connect(m_client, &QTcpSocket::disconnected, this, &GateLink::end);
        connect(m_client, &QTcpSocket::errorOccurred, this, &GateLink::end);
        pumpClient();
    }
    ~GateLink() override { --m_state->clients; }

    // Both connections cut at once (the gate closed).
    void end()
    {
        if (m_ended)
            return;
        m_ended = true;
        m_phase = Phase::Closing;
        dropServer();
        m_client->disconnect(this);
        m_client->abort();
        deleteLater();
    }

private:
    enum class Phase { Head, Connecting, Body, Closing };

    void pumpClient()
    {
        while (!m_ended) {
            switch (m_phase) {
            case Phase::Connecting:
            case Phase::Closing:
                return;
            case Phase::Head:
                if (!readHead())
                    return;
                break;
            case Phase::Body: {
                if (m_server->bytesToWrite() >= highWater)
                    return; // resumes once the server took some
                QByteArray data = m_pending.isEmpty() ? m_client->read(readChunk) : std::exchange(m_pending, {});
                if (data.isEmpty())
                    return;
                const qsizetype used = m_framer.consume(data);
                if (m_framer.failed()) {
                    end();
                    return;
                }
                m_server->write(data.constData(), used);
                if (used < data.size())
                    m_pending = data.mid(used);
                if (m_framer.done())
                    m_phase = Phase::Head;
                break;
            }
            }
        }
    }

    // Reads one request head and sends it on, or starts the connection it needs. False when it
    // waits for more bytes, a connection, or ended the link.
    bool readHead()
    {
        if (m_pending.size() < maxHeadBytes)
            m_pending += m_client->read(maxHeadBytes - m_pending.size());
        if (m_pending.isEmpty())
            return false;
        const HeadParse parse = parseRequestHead(m_pending);
        if (parse.status == HeadStatus::NeedMore)
            return false;
        if (parse.status == HeadStatus::Bad) {
            refuse(400, "Bad Request", "the gate refused the request: " + parse.problem);
            return false;
        }
        const QByteArrayView credential = parse.head.authorization < 0
                                              ? QByteArrayView()
                                              : credentialOf(parse.head.headers.at(parse.head.authorization).second);
        const Snapshot now = snapshot(*m_state, credential);
        if (!now.knownCredential || credential.isEmpty()) {
            refuse(401, "Unauthorized", "the gate does not know this credential");
            return false;
        }
        if (now.pid == 0) {
            refuse(503, "Service Unavailable", "the server is not running");
            return false;
        }
        m_head = headWithToken(parse.head, now.token);
        m_framer.start(parse.head);
        m_pending.remove(0, parse.size);
        if (m_server && m_generation != now.generation)
            dropServer(); // made for a server process that is gone
        if (!m_server) {
            m_serverPid = now.pid;
            m_serverPort = now.serverPort;
            m_generation = now.generation;
            connectServer();
            return false;
        }
        sendHead();
        return true;
    }

    void sendHead()
    {
        m_server->write(m_head);
        m_head.clear();
        m_statusStart.clear();
        m_peekStatus = true;
        m_phase = m_framer.done() ? Phase::Head : Phase::Body;
    }

    void connectServer()
    {
        m_phase = Phase::Connecting;
        m_verified = false;
        m_server = new QTcpSocket(this);
        m_server->setReadBufferSize(highWater);
        connect(m_server, &QTcpSocket::connected, this, [this] {
            m_waited.start();
            verify();
        });
        connect(m_server, &QTcpSocket::readyRead, this, &GateLink::pumpServer);
        connect(m_server, &QTcpSocket::bytesWritten, this, &GateLink::pumpClient);
        connect(m_server, &QTcpSocket::disconnected, this, &GateLink::serverGone);
        connect(m_server, &QTcpSocket::errorOccurred, this, &GateLink::serverGone);
        m_server->connectToHost(QHostAddress(QHostAddress::LocalHost), m_serverPort);
    }

    // Nothing goes to the server before the socket at the other end is known to be its own.
    void verify()
    {
        if (m_phase != Phase::Connecting || !m_server)
            return;
        if (generationOf(*m_state) != m_generation) {
            refuse(503, "Service Unavailable", "the server is not running");
            return;
        }
        switch (peerOf(m_server->localPort(), m_serverPort, m_serverPid)) {
        case Peer::Held:
            m_verified = true;
            sendHead();
            pumpClient();
            return;
        case Peer::NotYet:
            if (m_waited.elapsed() < acceptWaitMs) {
                // Servers accept at once; a slow one is asked again less and less often.
                m_retryMs = std::min(m_retryMs * 2, 50);
                QTimer::singleShot(m_retryMs, this, &GateLink::verify);
                return;
            }
            break;
        case Peer::Other:
            break;
        }
        refuse(502, "Bad Gateway", "port " + QByteArray::number(m_serverPort) + " is not held by the server");
    }

    void pumpServer()
    {
        if (!m_server || !m_verified)
            return;
        while (m_client->bytesToWrite() < highWater) {
            const QByteArray data = m_server->read(readChunk);
            if (data.isEmpty())
                return;
            if (m_peekStatus)
                peekStatus(data);
            m_client->write(data);
        }
    }

    // The status of the answer to the request just sent: a 401 means the token is no longer good.
    void peekStatus(const QByteArray &data)
    {
        m_statusStart += data.left(12 - m_statusStart.size());
        if (m_statusStart.size() < 12)
            return;
        m_peekStatus = false;
        if (m_statusStart.sliced(8) == " 401" && m_statusStart.startsWith("HTTP/1.")) {
            tellTokenRejected(m_gate, m_serverPid);
        }
    }

    void serverGone()
    {
        if (m_phase == Phase::Closing || m_ended)
            return;
        if (!m_verified) {
            refuse(502, "Bad Gateway", "the server does not answer on port " + QByteArray::number(m_serverPort));
            return;
        }
        // What the server sent before it closed still goes to the client, then the client's end closes.
        if (m_server)
            m_client->write(m_server->readAll());
        m_phase = Phase::Closing;
        dropServer();
        m_client->disconnectFromHost();
    }

    void refuse(int status, const char *reason, const QByteArray &text)
    {
        if (m_phase == Phase::Closing || m_ended)
            return;
        m_phase = Phase::Closing;
        dropServer();
        m_client->write(gateAnswer(status, reason, text));
        m_client->disconnectFromHost();
    }

    void dropServer()
    {
        if (!m_server)
            return;
        m_server->disconnect(this);
        m_server->abort();
        m_server->deleteLater();
        m_server = nullptr;
        m_verified = false;
        m_retryMs = 1;
    }

    QTcpSocket *m_client;
    QTcpSocket *m_server = nullptr;
    std::shared_ptr<GateState> m_state;
    TokenGate *m_gate;
    Phase m_phase = Phase::Head;
    bool m_ended = false;
    QByteArray m_pending; // bytes of the client not passed on yet
    QByteArray m_head;    // the head waiting for a checked connection
    BodyFramer m_framer;
    bool m_verified = false;
    qint64 m_serverPid = 0;
    quint16 m_serverPort = 0;
    quint64 m_generation = 0;
    QElapsedTimer m_waited;
    int m_retryMs = 1;
    bool m_peekStatus = false;
    QByteArray m_statusStart;
};

GateWorker::GateWorker(std::shared_ptr<GateState> state, TokenGate *gate) : m_state(std::move(state)), m_gate(gate) {}

GateWorker::~GateWorker() = default;

quint16 GateWorker::listen()
{
    m_listener = new QTcpServer(this);
    if (!m_listener->listen(QHostAddress(QHostAddress::LocalHost), 0))
        return 0;
    connect(m_listener, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *client = m_listener->nextPendingConnection()) {
            m_links.removeAll(nullptr);
            m_links.append(new GateLink(client, m_state, m_gate, this));
        }
    });
    return m_listener->serverPort();
}

void GateWorker::dropAll()
{
    for (const QPointer<QObject> &link : std::as_const(m_links))
        if (auto *gateLink = static_cast<GateLink *>(link.data()))
            gateLink->end();
    m_links.clear();
}

} // namespace skein::gate
