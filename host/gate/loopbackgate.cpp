/*
 * Keeps the server's pid, port and token and the accepted credentials in one GateState, shared
 * with a worker on its own thread. The methods change that state under its mutex, and snapshot()
 * copies it in one locked step, so a reader never pairs one server's port with another's token.
 * The first port() or open() starts the worker and waits for listen(); close() clears the target
 * and queues dropAll() on the worker.
 */
#include "loopbackgate.h"

#include "gatestate.h"

#include <QMutexLocker>
#include <QRandomGenerator>

#include <array>

namespace skein::gate {

namespace {

bool secretsEqual(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    // Differences are gathered over the full length instead of returning at the first one, so the
    // time taken does not tell how many leading bytes matched.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return diff == 0;
}

} // namespace

QByteArray gateAnswer(int status, const char *reason, const QByteArray &text)
{
    return QByteArray("HTTP/1.1 ") + QByteArray::number(status) + ' ' + reason +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + QByteArray::number(text.size() + 1) +
           "\r\nConnection: close\r\n\r\n" + text + '\n';
}

Snapshot snapshot(const GateState &state, QByteArrayView credential)
{
    const QMutexLocker lock(&state.mutex);
    Snapshot now{state.pid, state.serverPort, state.token, state.generation, false};
    // The comparison stands left of || so that it runs for each stored credential, even after a
    // match.
    for (const QByteArray &known : state.credentials)
        now.knownCredential = secretsEqual(known, credential) || now.knownCredential;
    return now;
}

quint64 generationOf(const GateState &state)
{
    const QMutexLocker lock(&state.mutex);
    return state.generation;
}

void tellTokenRejected(TokenGate *gate, qint64 pid)
{
    QMetaObject::invokeMethod(
        gate, [gate, pid] { Q_EMIT gate->tokenRejected(pid); }, Qt::QueuedConnection);
}

LoopbackGate::LoopbackGate(QObject *parent) : TokenGate(parent), m_state(std::make_shared<GateState>())
{
    m_thread.setObjectName(QStringLiteral("skein-gate"));
}

LoopbackGate::~LoopbackGate()
{
    close();
    if (!m_worker)
        return;
    // The worker is deleted on its own thread while that thread's event loop still runs; after
    // quit() this blocking call could wait forever.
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
    // Blocks until m_port is written, so port() can return it at once; called from the worker's
    // own thread it would deadlock.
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
        // Counted up here and in close() but not in renewToken(), so a fresh token for the same
        // server does not look like a new opening.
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
        // A pid of 0 marks a closed gate, so closing twice changes nothing the second time.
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
    // Eight 32-bit words give 32 random bytes, which become 43 characters without padding.
    QRandomGenerator::system()->generate(words.begin(), words.end());
    const QByteArray raw(reinterpret_cast<const char *>(words.data()), qsizetype(sizeof words));
    QByteArray credential = raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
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
