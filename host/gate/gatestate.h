#pragma once

// What the gate's parts share: the state the program sets (under a lock) and the gate's thread
// reads for each request, and the worker that carries the connections on that thread. The worker
// is per system: gateworker_posix.cpp moves bytes with plain system calls (and splice(2) on Linux),
// gateworker_windows.cpp with Qt's sockets.

#include "tokengate.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <memory>

class QTcpServer;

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

/*! \brief Bytes queued toward one side before the gate stops reading from the other: the kernel's
    buffers then slow the sender down, and memory stays bounded however large the body. */
inline constexpr qint64 highWater = 1024 * 1024;
inline constexpr qint64 readChunk = 256 * 1024;

/*! \brief What a request finds: the state at that moment, and whether its credential is known. */
struct Snapshot {
    qint64 pid = 0;
    quint16 serverPort = 0;
    QByteArray token;
    quint64 generation = 0;
    bool knownCredential = false;
};

Snapshot snapshot(const GateState &state, QByteArrayView credential);
quint64 generationOf(const GateState &state);
/*! \brief An answer of the gate itself, which then closes the connection. */
QByteArray gateAnswer(int status, const char *reason, const QByteArray &text);
/*! \brief Tells the program, on its own thread, that the server refused the token of \a pid. */
void tellTokenRejected(TokenGate *gate, qint64 pid);

/*! \brief The listener and its connections, living on the gate's thread. */
class GateWorker : public QObject {
public:
    GateWorker(std::shared_ptr<GateState> state, TokenGate *gate);
    ~GateWorker() override;
    /*! \brief Listens on a free port of 127.0.0.1; 0 when it cannot. */
    quint16 listen();
    /*! \brief Cuts every connection at once. */
    void dropAll();

private:
    std::shared_ptr<GateState> m_state;
    TokenGate *m_gate;
    QTcpServer *m_listener = nullptr;
    QList<QPointer<QObject>> m_links;
};

} // namespace skein::gate
