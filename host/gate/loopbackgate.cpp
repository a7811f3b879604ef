#include "loopbackgate.h"

#include "httphead.h"
#include "peercheck.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <array>
#include <atomic>

namespace skein::gate {

struct GateState {
    mutable QMutex mutex;
    qint64 pid = 0; // the server process the gate is open for; 0 while closed
    quint16 serverPort = 0;
    QByteArray token;
    quint64 generation = 0; // grows with every open and close: connections of an older one are not reused
    QList<QByteArray> credentials;
    std::atomic<int> clients{0};
};

namespace {

// Bytes queued toward one side before the gate stops reading from the other: the kernel's buffers
// then slow the sender down, and memory stays bounded however large the body.
constexpr qint64 highWater = 1024 * 1024;
constexpr qint64 readChunk = 256 * 1024;

bool secretsEqual(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return diff == 0;
}

QByteArray gateAnswer(int status, const char *reason, const QByteArray &text)
{
    return QByteArray("HTTP/1.1 ") + QByteArray::number(status) + ' ' + reason +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + QByteArray::number(text.size() + 1) +
           "\r\nConnection: close\r\n\r\n" + text + '\n';
}

struct Snapshot {
    qint64 pid = 0;
    quint16 serverPort = 0;
    QByteArray token;
    quint64 generation = 0;
    bool knownCredential = false;
};

Snapshot snapshot(const GateState &state, QByteArrayView credential)
{
    const QMutexLocker lock(&state.mutex);
    Snapshot now{state.pid, state.serverPort, state.token, state.generation, false};
    for (const QByteArray &known : state.credentials)
        now.knownCredential = secretsEqual(known, credential) || now.knownCredential;
    return now;
}

quint64 generationOf(const GateState &state)
{
    const QMutexLocker lock(&state.mutex);
    return state.generation;
}

} // namespace

// One client connection and, once a request came, its connection to the server. Requests are read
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
            TokenGate *gate = m_gate;
            const qint64 pid = m_serverPid;
            QMetaObject::invokeMethod(
                gate, [gate, pid] { Q_EMIT gate->tokenRejected(pid); }, Qt::QueuedConnection);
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

class GateWorker : public QObject {
public:
    GateWorker(std::shared_ptr<GateState> state, TokenGate *gate) : m_state(std::move(state)), m_gate(gate) {}

    quint16 listen()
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

    void dropAll()
    {
        for (const QPointer<GateLink> &link : std::as_const(m_links))
            if (link)
                link->end();
        m_links.clear();
    }

private:
    std::shared_ptr<GateState> m_state;
    TokenGate *m_gate;
    QTcpServer *m_listener = nullptr;
    QList<QPointer<GateLink>> m_links;
};

LoopbackGate::LoopbackGate(QObject *parent) : TokenGate(parent), m_state(std::make_shared<GateState>())
{
    m_thread.setObjectName(QStringLiteral("skein-gate"));
}

LoopbackGate::~LoopbackGate()
{
    close();
    if (!m_worker)
        return;
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker] { delete worker; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void LoopbackGate::ensureRunning()
{
    if (m_worker)
        return;
    m_worker = new GateWorker(m_state, this);
    m_worker->moveToThread(&m_thread);
    m_thread.start();
    QMetaObject::invokeMethod(
        m_worker, [this] { m_port = m_worker->listen(); }, Qt::BlockingQueuedConnection);
}

quint16 LoopbackGate::port()
{
    ensureRunning();
    return m_port;
}

void LoopbackGate::open(qint64 serverPid, quint16 serverPort, const QByteArray &token)
{
    {
        const QMutexLocker lock(&m_state->mutex);
        m_state->pid = serverPid;
        m_state->serverPort = serverPort;
        m_state->token = token;
        ++m_state->generation;
    }
    ensureRunning();
}

qint64 LoopbackGate::openFor() const
{
    const QMutexLocker lock(&m_state->mutex);
    return m_state->pid;
}

void LoopbackGate::renewToken(qint64 serverPid, const QByteArray &token)
{
    const QMutexLocker lock(&m_state->mutex);
    if (m_state->pid == serverPid && serverPid != 0)
        m_state->token = token;
}

void LoopbackGate::close()
{
    {
        const QMutexLocker lock(&m_state->mutex);
        if (m_state->pid == 0)
            return;
        m_state->pid = 0;
        m_state->serverPort = 0;
        m_state->token.fill('\0');
        m_state->token.clear();
        ++m_state->generation;
    }
    dropConnections();
}

void LoopbackGate::dropConnections()
{
    if (m_worker)
        QMetaObject::invokeMethod(m_worker, &GateWorker::dropAll, Qt::QueuedConnection);
}

QByteArray LoopbackGate::addCredential()
{
    std::array<quint32, 8> words{};
    QRandomGenerator::system()->generate(words.begin(), words.end());
    const QByteArray raw(reinterpret_cast<const char *>(words.data()), qsizetype(sizeof words));
    const QByteArray credential = raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    const QMutexLocker lock(&m_state->mutex);
    m_state->credentials.append(credential);
    return credential;
}

void LoopbackGate::removeCredential(const QByteArray &credential)
{
    const QMutexLocker lock(&m_state->mutex);
    m_state->credentials.removeAll(credential);
}

int LoopbackGate::clientCount() const
{
    return m_state->clients;
}

} // namespace skein::gate
