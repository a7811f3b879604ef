/*
 * Runs HTTP exchanges over one loopback socket and turns its signals into the result of a
 * coroutine. send() writes a request and waits for exchangeEnded(); onReadable(), onClosed() and
 * the m_limit timer each report an outcome through settle(), which stores it for send() to take.
 * m_busy covers a whole send() and queues the others behind it, while m_waiting covers only the
 * time in which an outcome is still accepted.
 */
#include "loopbacklink.h"

#include "httpanswer.h"
#include "networkreason.h"

#include <QCoroSignal>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpSocket>

namespace skein {

LoopbackLink::LoopbackLink(quint16 port, QObject *parent) : QObject(parent), m_port(port)
{
    m_limit.setSingleShot(true);
    connect(&m_limit, &QTimer::timeout, this, [this] {
        // The division by 1000.0 keeps fractions: a limit of 1500 ms is told as 1.5 s.
        settle(std::nullopt,
               HostError(QStringLiteral("no answer from %1 within %2 s").arg(authority()).arg(m_limitMs / 1000.0),
                         QStringLiteral("host_no_answer"),
                         {{QStringLiteral("address"), authority()}, {QStringLiteral("seconds"), m_limitMs / 1000.0}}));
    });
}

LoopbackLink::~LoopbackLink()
{
    // Deleted here because the socket's signals reach members of this object; as a mere QObject
    // child it would outlive them.
    delete m_socket.data();
}

QString LoopbackLink::authority() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

void LoopbackLink::connectAnew()
{
    delete m_socket.data();
    auto *socket = new QTcpSocket(this);
    // Without this the socket would follow the application's proxy setting, even for 127.0.0.1.
    socket->setProxy(QNetworkProxy::NoProxy);
    connect(socket, &QTcpSocket::readyRead, this, &LoopbackLink::onReadable);
    connect(socket, &QTcpSocket::disconnected, this, &LoopbackLink::onClosed);
    // A connection that is refused gives errorOccurred without disconnected, so both are needed.
    // Where both come, settle() keeps the first outcome.
    connect(socket, &QTcpSocket::errorOccurred, this, &LoopbackLink::onClosed);
    m_socket = socket;
    socket->connectToHost(QHostAddress::LocalHost, m_port);
}

void LoopbackLink::onReadable()
{
    if (!m_socket)
        return;
    m_received += m_socket->readAll();
    if (!m_waiting) {
        // Nothing was asked: a connection that says more than it was asked is not used again.
        m_socket->abort();
        return;
    }
    m_anyByte = true;
    m_limit.start(m_limitMs); // the limit counts from the last byte that moved
    // Parsed from the first byte on each arrival. An answer that states no length stays NeedMore
    // here and is completed by onClosed().
    HttpAnswer answer = readHttpAnswer(m_received, false, m_cap);
    switch (answer.status) {
    case AnswerStatus::NeedMore:
        return;
    case AnswerStatus::Complete:
        // Disconnecting can run onClosed() at once, which settles with the same bytes; the
        // settle() below then returns without effect.
        if (!answer.keepAlive)
            m_socket->disconnectFromHost();
        settle(HttpResponse{answer.code, std::move(answer.body)}, std::nullopt);
        return;
    case AnswerStatus::TooLarge:
        settle(std::nullopt,
               HostError(QStringLiteral("the answer from %1 is larger than %2 bytes").arg(authority()).arg(m_cap),
                         QStringLiteral("host_answer_too_large"),
                         {{QStringLiteral("address"), authority()}, {QStringLiteral("size"), m_cap}}));
        return;
    case AnswerStatus::Bad:
        settle(std::nullopt, HostError(QStringLiteral("the answer from %1 does not parse: %2")
                                           .arg(authority(), QString::fromUtf8(answer.problem)),
                                       QStringLiteral("host_answer_bad"),
                                       {{QStringLiteral("address"), authority()},
                                        {QStringLiteral("problem"), QString::fromUtf8(answer.problem)}}));
        return;
    }
}

void LoopbackLink::onClosed()
{
    if (!m_waiting && !m_busy) {
        // Closed while idle (the peer ended): nothing is kept for a port nobody may ask again.
        deleteLater();
        return;
    }
    // The abort() in settle() can lead back here with m_waiting already cleared, and ends at this
    // test.
    if (!m_waiting || !m_socket)
        return;
    // Taken before settle(), which lets go of the socket on a failure.
    const QString error = m_socket->errorString();
    const QAbstractSocket::SocketError reason = m_socket->error();
    if (m_socket->bytesAvailable() > 0)
        m_received += m_socket->readAll();
    // With closed set to true, an answer delimited only by the connection's end can now count as
    // complete.
    HttpAnswer answer = readHttpAnswer(m_received, true, m_cap);
    if (answer.status == AnswerStatus::Complete)
        settle(HttpResponse{answer.code, std::move(answer.body)}, std::nullopt);
    else if (error.isEmpty())
        settle(std::nullopt,
               HostError(QStringLiteral("%1 closed the connection").arg(authority()),
                         QStringLiteral("host_connection_closed"), {{QStringLiteral("address"), authority()}}));
    else
        settle(std::nullopt, HostError(error, QStringLiteral("host_unreachable"),
                                       {{QStringLiteral("address"), authority()},
                                        {QStringLiteral("why"), error},
                                        {QStringLiteral("why_key"), socketReasonKey(reason)}}));
}

// The first outcome wins: later calls for the same exchange find m_waiting cleared. Callers pass
// either an answer or a failure.
void LoopbackLink::settle(std::optional<HttpResponse> answer, std::optional<HostError> failure)
{
    if (!m_waiting)
        return;
    // Cleared before abort() below, whose disconnected signal would otherwise re-enter through
    // onClosed() as a second outcome.
    m_waiting = false;
    m_limit.stop();
    m_answer = std::move(answer);
    m_failure = std::move(failure);
    // A connection whose exchange went wrong carries nothing more.
    if (!m_answer && m_socket) {
        m_socket->abort();
        // Not deleted at once, as this may run inside one of the socket's own signals. The null
        // pointer makes the next attempt connect anew.
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    Q_EMIT exchangeEnded();
}

QCoro::Task<HttpResponse> LoopbackLink::send(HttpRequest request, QByteArray target)
{
    // The link may be destroyed while this coroutine is suspended, so self is checked after each
    // wait before a member is touched.
    const QPointer<LoopbackLink> self(this);
    // A loop, because one freed() can wake several senders: the first to go on sets m_busy and the
    // others wait again.
    while (m_busy) {
        co_await qCoro(this, &LoopbackLink::freed);
        if (!self)
            throw HostError(QStringLiteral("the program is ending"), QStringLiteral("error_program_ending"));
    }
    m_busy = true;
    QByteArray bytes = request.method + ' ' + target + " HTTP/1.1\r\nHost: " + authority().toLatin1() + "\r\n";
    for (const auto &[name, value] : std::as_const(request.headers))
        bytes += name + ": " + value + "\r\n";
    // A POST with an empty body still sends Content-Length: 0; a GET with an empty body sends no
    // length.
    if (!request.body.isEmpty() || request.method != "GET")
        bytes += "Content-Length: " + QByteArray::number(request.body.size()) + "\r\n";
    bytes += "\r\n" + request.body;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool kept = m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
        // What the last exchange or attempt left must go, or its bytes would be parsed as the
        // start of this answer.
        m_received.clear();
        m_answer.reset();
        m_failure.reset();
        m_anyByte = false;
        m_cap = request.maxAnswerBytes;
        m_limitMs = request.transferTimeoutMs;
        // Set before connecting, since onReadable() and settle() discard what comes while nothing
        // is waiting.
        m_waiting = true;
        m_limit.start(m_limitMs);
        if (!kept)
            connectAnew();
        if (m_socket)
            m_socket->write(bytes); // held until the connection is made
        // The exchange may have settled already during the connect or write; waiting then would
        // miss the signal.
        if (m_waiting)
            co_await qCoro(this, &LoopbackLink::exchangeEnded);
        if (!self)
            throw HostError(QStringLiteral("the program is ending"), QStringLiteral("error_program_ending"));
        // The peer closed a kept connection while it was idle: once more on a new one.
        if (!m_answer && kept && !m_anyByte && attempt == 0)
            continue;
        break;
    }
    // Taken out before freed() lets another send() reset these members.
    std::optional<HttpResponse> answer = std::exchange(m_answer, std::nullopt);
    const std::optional<HostError> failure = std::exchange(m_failure, std::nullopt);
    m_busy = false;
    Q_EMIT freed();
    if (!answer)
        throw failure.value_or(HostError(QStringLiteral("%1 closed the connection").arg(authority()),
                                         QStringLiteral("host_connection_closed"),
                                         {{QStringLiteral("address"), authority()}}));
    co_return std::move(*answer);
}

} // namespace skein
