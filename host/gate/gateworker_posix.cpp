#include "gatestate.h"
#include "httphead.h"
#include "loopbackgate.h"
#include "peercheck.h"

#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#ifdef Q_OS_LINUX
#include <fcntl.h> // splice, pipe2 and F_SETPIPE_SZ (with _GNU_SOURCE)
#endif

namespace skein::gate {

namespace {

#ifdef MSG_NOSIGNAL
constexpr int sendFlags = MSG_NOSIGNAL;
#else
constexpr int sendFlags = 0; // SO_NOSIGPIPE is set on each socket instead
#endif

void setNonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
#ifdef SO_NOSIGPIPE
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &yes, sizeof yes);
#endif
}

bool wouldBlock()
{
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

// Both of the gate's connections stay on this machine: no link slower than its two ends, nothing
// lost, nothing to pace. BBR, the system's default on some machines, paces them all the same and
// holds megabytes of an answer back from rclone while it waits for data (reads on two cores,
// interleaved: 0.86x direct with BBR, 0.89x with Reno; bench/gate/README.md). Reno, built in and
// open to every user, sends whenever the other end has room.
void sendUnpaced(int fd)
{
#ifdef TCP_CONGESTION
    static constexpr char reno[] = "reno";
    ::setsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, reno, socklen_t(sizeof reno - 1));
#else
    Q_UNUSED(fd)
#endif
}

quint16 localPortOf(int fd)
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        return 0;
    return ntohs(address.sin_port);
}

} // namespace

// One client connection and, once a request came, its connection to the server, both as plain
// non-blocking sockets. Requests are read head by head: each must carry a credential of the gate,
// and its head goes on with the token. Request bodies are copied on as they are framed; answers pass
// through untouched, on Linux by splice(2) through a pipe, never through this process's memory.
class GateLink : public QObject {
public:
    GateLink(int client, std::shared_ptr<GateState> state, TokenGate *gate, QObject *parent)
        : QObject(parent), m_client(client), m_state(std::move(state)), m_gate(gate)
    {
        ++m_state->clients;
        setNonBlocking(m_client);
        // An answer goes on in pieces as it comes: the last segment of a piece must not wait for
        // the client's acknowledgement of the one before.
        const int yes = 1;
        ::setsockopt(m_client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        sendUnpaced(m_client);
        m_clientRead = new QSocketNotifier(m_client, QSocketNotifier::Read, this);
        m_clientWrite = new QSocketNotifier(m_client, QSocketNotifier::Write, this);
        m_clientWrite->setEnabled(false);
        connect(m_clientRead, &QSocketNotifier::activated, this, &GateLink::readClient);
        connect(m_clientWrite, &QSocketNotifier::activated, this, &GateLink::writeClient);
    }
    ~GateLink() override
    {
        dropServer();
        closePipe();
        if (m_client >= 0)
            ::close(m_client);
        --m_state->clients;
    }

    // Both connections cut at once (the gate closed, or a side failed).
    void end()
    {
        if (m_ended)
            return;
        m_ended = true;
        m_phase = Phase::Closing;
        m_clientRead->setEnabled(false);
        m_clientWrite->setEnabled(false);
        dropServer();
        deleteLater();
    }

private:
    enum class Phase { Head, Connecting, Body, Closing };

    // --- from the client

    void readClient()
    {
        if (m_ended)
            return;
        if (m_pending.size() + m_toServer.size() < highWater) {
            const qsizetype at = m_pending.size();
            m_pending.resize(at + readChunk);
            const ssize_t n = ::recv(m_client, m_pending.data() + at, size_t(readChunk), 0);
            m_pending.resize(at + std::max<qsizetype>(n, 0));
            if (n == 0 || (n < 0 && !wouldBlock())) {
                end(); // the client went: nothing it asked for is wanted any more
                return;
            }
        }
        advance();
    }

    // Passes on what the client sent, as far as the phase allows, and decides when to read more.
    void advance()
    {
        while (!m_ended) {
            if (m_phase == Phase::Head) {
                if (!readHead())
                    break;
            } else if (m_phase == Phase::Body) {
                if (m_pending.isEmpty() || m_toServer.size() >= highWater)
                    break;
                const qsizetype used = m_framer.consume(m_pending);
                if (m_framer.failed()) {
                    end();
                    return;
                }
                m_toServer += QByteArrayView(m_pending).first(used);
                m_pending.remove(0, used);
                if (m_framer.done())
                    m_phase = Phase::Head;
            } else {
                break;
            }
        }
        if (m_ended)
            return;
        writeServer();
        if (m_ended)
            return;
        // Reads pause while enough waits, in this process or toward the server.
        m_clientRead->setEnabled(m_phase != Phase::Closing && m_pending.size() + m_toServer.size() < highWater);
    }

    // Reads one request head and queues it for the server, or starts the connection it needs.
    // False when it waits for more bytes or a connection, or ended the link.
    bool readHead()
    {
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
        if (m_server >= 0 && m_generation != now.generation)
            dropServer(); // made for a server process that is gone
        if (m_server < 0) {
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
        m_toServer += m_head;
        m_head.clear();
        m_statusStart.clear();
        m_peekStatus = true;
        m_phase = m_framer.done() ? Phase::Head : Phase::Body;
    }

    // --- to the server

    void connectServer()
    {
        m_phase = Phase::Connecting;
        m_verified = false;
        m_server = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_server < 0) {
            refuse(502, "Bad Gateway", "the gate could not open a connection");
            return;
        }
        setNonBlocking(m_server);
        const int yes = 1;
        ::setsockopt(m_server, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        sendUnpaced(m_server);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_serverPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_serverRead = new QSocketNotifier(m_server, QSocketNotifier::Read, this);
        m_serverWrite = new QSocketNotifier(m_server, QSocketNotifier::Write, this);
        m_serverRead->setEnabled(false);
        connect(m_serverRead, &QSocketNotifier::activated, this, &GateLink::readServer);
        connect(m_serverWrite, &QSocketNotifier::activated, this, &GateLink::serverWritable);
        if (::connect(m_server, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
            refuse(502, "Bad Gateway", "the server does not answer on port " + QByteArray::number(m_serverPort));
            return;
        }
        m_connecting = true; // the write notifier tells when the connection is there
    }

    void serverWritable()
    {
        if (m_connecting) {
            m_connecting = false;
            int error = 0;
            socklen_t size = sizeof error;
            ::getsockopt(m_server, SOL_SOCKET, SO_ERROR, &error, &size);
            if (error != 0) {
                refuse(502, "Bad Gateway", "the server does not answer on port " + QByteArray::number(m_serverPort));
                return;
            }
            m_serverWrite->setEnabled(false);
            m_waited.start();
            verify();
            return;
        }
        writeServer();
        if (!m_ended)
            advance();
    }

    // Nothing goes to the server before the socket at the other end is known to be its own.
    void verify()
    {
        if (m_phase != Phase::Connecting || m_server < 0 || m_ended)
            return;
        if (generationOf(*m_state) != m_generation) {
            refuse(503, "Service Unavailable", "the server is not running");
            return;
        }
        switch (peerOf(localPortOf(m_server), m_serverPort, m_serverPid)) {
        case Peer::Held:
            m_verified = true;
            m_serverRead->setEnabled(true);
            sendHead();
            advance();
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

    void writeServer()
    {
        if (m_server < 0 || !m_verified || m_ended)
            return;
        while (!m_toServer.isEmpty()) {
            const ssize_t n = ::send(m_server, m_toServer.constData(), size_t(m_toServer.size()), sendFlags);
            if (n < 0) {
                if (!wouldBlock())
                    serverGone();
                break;
            }
            m_toServer.remove(0, n);
        }
        if (m_serverWrite)
            m_serverWrite->setEnabled(!m_toServer.isEmpty());
    }

    // --- from the server to the client

    void readServer()
    {
        if (m_ended || !m_verified)
            return;
        // The first bytes of the answer to the request just sent are read here to see its status;
        // the rest goes straight through.
        if (m_peekStatus) {
            char start[12];
            const ssize_t n = ::recv(m_server, start, size_t(12 - m_statusStart.size()), 0);
            if (n == 0 || (n < 0 && !wouldBlock())) {
                serverGone();
                return;
            }
            if (n > 0) {
                m_statusStart.append(start, n);
                m_toClient.append(start, n);
                if (m_statusStart.size() == 12) {
                    m_peekStatus = false;
                    if (m_statusStart.sliced(8) == " 401" && m_statusStart.startsWith("HTTP/1."))
                        tellTokenRejected(m_gate, m_serverPid);
                }
            }
            writeClient();
            return;
        }
        if (!m_toClient.isEmpty())
            return; // writeClient() turns reading on again once the client took it
#ifdef Q_OS_LINUX
        if (m_splice && spliceAnswer())
            return;
#endif
        m_toClient.resize(readChunk);
        const ssize_t n = ::recv(m_server, m_toClient.data(), size_t(readChunk), 0);
        m_toClient.resize(std::max<qsizetype>(n, 0));
        if (n == 0 || (n < 0 && !wouldBlock())) {
            serverGone();
            return;
        }
        writeClient();
    }

#ifdef Q_OS_LINUX
    // Moves what the server sent into the pipe and from there to the client. False when splicing
    // does not work here (the copy path takes over for good).
    bool spliceAnswer()
    {
        if (m_pipe[0] < 0) {
            if (::pipe2(m_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
                m_splice = false;
                return false;
            }
            // Room for a good part of an answer at a time (the system may give less).
            ::fcntl(m_pipe[1], F_SETPIPE_SZ, int(highWater));
        }
        // As long as the server has more and the client takes it, a few rounds per wake-up: fewer
        // trips through the event loop for a large answer.
        for (int round = 0; round < 8 && !m_ended && m_inPipe == 0; ++round) {
            const ssize_t n =
                ::splice(m_server, nullptr, m_pipe[1], nullptr, size_t(highWater), SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (n == 0) {
                serverGone();
                return true;
            }
            if (n < 0) {
                if (errno == EINVAL || errno == ENOSYS) {
                    m_splice = false;
                    return false;
                }
                if (!wouldBlock())
                    serverGone();
                else
                    writeClient(); // settles which side to wait for
                return true;
            }
            m_inPipe = n;
            writeClient();
        }
        return true;
    }
#endif

    void writeClient()
    {
        if (m_ended)
            return;
        while (!m_toClient.isEmpty()) {
            const ssize_t n = ::send(m_client, m_toClient.constData(), size_t(m_toClient.size()), sendFlags);
            if (n < 0) {
                if (!wouldBlock()) {
                    end();
                    return;
                }
                break;
            }
            m_toClient.remove(0, n);
        }
#ifdef Q_OS_LINUX
        while (m_toClient.isEmpty() && m_inPipe > 0) {
            const ssize_t n =
                ::splice(m_pipe[0], nullptr, m_client, nullptr, size_t(m_inPipe), SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (n < 0) {
                if (!wouldBlock()) {
                    end();
                    return;
                }
                break;
            }
            m_inPipe -= n;
        }
#endif
        const bool drained = m_toClient.isEmpty() && m_inPipe == 0;
        m_clientWrite->setEnabled(!drained);
        if (m_serverRead)
            m_serverRead->setEnabled(drained && m_verified && !m_serverEnded);
        if (drained && m_phase == Phase::Closing)
            end();
    }

    // The server closed its end: what it sent still goes to the client, then the client's end closes.
    void serverGone()
    {
        if (m_phase == Phase::Closing || m_ended)
            return;
        if (!m_verified) {
            refuse(502, "Bad Gateway", "the server does not answer on port " + QByteArray::number(m_serverPort));
            return;
        }
        m_serverEnded = true;
        m_phase = Phase::Closing;
        m_clientRead->setEnabled(false);
        if (m_serverRead)
            m_serverRead->setEnabled(false);
        writeClient();
    }

    void refuse(int status, const char *reason, const QByteArray &text)
    {
        if (m_phase == Phase::Closing || m_ended)
            return;
        dropServer();
        m_phase = Phase::Closing;
        m_clientRead->setEnabled(false);
        m_toClient += gateAnswer(status, reason, text);
        writeClient();
    }

    void dropServer()
    {
        delete m_serverRead;
        delete m_serverWrite;
        m_serverRead = nullptr;
        m_serverWrite = nullptr;
        if (m_server >= 0)
            ::close(m_server);
        m_server = -1;
        m_verified = false;
        m_connecting = false;
        m_retryMs = 1;
        m_toServer.clear();
        // An answer half in the pipe belongs to that connection alone.
        if (m_inPipe > 0)
            closePipe();
    }

    void closePipe()
    {
        for (int &fd : m_pipe)
            if (fd >= 0) {
                ::close(fd);
                fd = -1;
            }
        m_inPipe = 0;
    }

    int m_client;
    int m_server = -1;
    std::shared_ptr<GateState> m_state;
    TokenGate *m_gate;
    QSocketNotifier *m_clientRead = nullptr;
    QSocketNotifier *m_clientWrite = nullptr;
    QSocketNotifier *m_serverRead = nullptr;
    QSocketNotifier *m_serverWrite = nullptr;
    Phase m_phase = Phase::Head;
    bool m_ended = false;
    QByteArray m_pending;  // bytes of the client not passed on yet
    QByteArray m_head;     // the head waiting for a checked connection
    QByteArray m_toServer; // passed on, not yet taken by the server
    QByteArray m_toClient; // for the client, not yet taken by it
    int m_pipe[2] = {-1, -1};
    qint64 m_inPipe = 0; // bytes of the answer in the pipe
    bool m_splice = true;
    BodyFramer m_framer;
    bool m_connecting = false;
    bool m_verified = false;
    bool m_serverEnded = false;
    qint64 m_serverPid = 0;
    quint16 m_serverPort = 0;
    quint64 m_generation = 0;
    QElapsedTimer m_waited;
    int m_retryMs = 1;
    bool m_peekStatus = false;
    QByteArray m_statusStart;
};

namespace {

// Hands each accepted socket to a link of its own, as a plain descriptor.
class GateListener : public QTcpServer {
public:
    GateListener(std::shared_ptr<GateState> state, TokenGate *gate, QList<QPointer<QObject>> &links, QObject *parent)
        : QTcpServer(parent), m_state(std::move(state)), m_gate(gate), m_links(links)
    {}

protected:
    void incomingConnection(qintptr descriptor) override
    {
        m_links.removeAll(nullptr);
        m_links.append(new GateLink(int(descriptor), m_state, m_gate, parent()));
    }

private:
    std::shared_ptr<GateState> m_state;
    TokenGate *m_gate;
    QList<QPointer<QObject>> &m_links;
};

} // namespace

GateWorker::GateWorker(std::shared_ptr<GateState> state, TokenGate *gate) : m_state(std::move(state)), m_gate(gate) {}

GateWorker::~GateWorker() = default;

quint16 GateWorker::listen()
{
    // A client that went away mid-answer must not end the program: its signal stays with this thread.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    m_listener = new GateListener(m_state, m_gate, m_links, this);
    if (!m_listener->listen(QHostAddress(QHostAddress::LocalHost), 0))
        return 0;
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
