#pragma once

// The token gate of the program: see TokenGate. One worker thread carries every connection.

#include "tokengate.h"

#include <QThread>

#include <memory>

namespace skein::gate {

struct GateState;
class GateWorker;

/*! \brief How long the gate waits for the server to accept a connection it opened before it gives up
    on it (the check that names the socket's holder needs the server to hold it). */
inline constexpr int acceptWaitMs = 2000;

class LoopbackGate : public TokenGate {
    Q_OBJECT
public:
    explicit LoopbackGate(QObject *parent = nullptr);
    ~LoopbackGate() override;

    quint16 port() override;
    void open(qint64 serverPid, quint16 serverPort, const QByteArray &token) override;
    qint64 openFor() const override;
    void renewToken(qint64 serverPid, const QByteArray &token) override;
    void close() override;
    QByteArray addCredential() override;
    void removeCredential(const QByteArray &credential) override;

    /*! \brief Connections from clients open right now (for tests). */
    int clientCount() const;

private:
    void ensureRunning();
    void dropConnections();

    std::shared_ptr<GateState> m_state;
    QThread m_thread;
    GateWorker *m_worker = nullptr;
    quint16 m_port = 0;
};

} // namespace skein::gate
