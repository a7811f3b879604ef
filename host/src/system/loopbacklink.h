#pragma once

#include "host.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <QCoroTask>

#include <optional>

class QTcpSocket;

namespace skein {

/*! \brief One kept-alive HTTP/1.1 connection to a port on 127.0.0.1 (rclone's remote control), read
    in whole buffers rather than a byte at a time. Requests go one after another; the connection is
    made at the first and again whenever the peer closed it. A request that found the kept connection
    closed before any byte of its answer came is sent once more on a new one. */
class LoopbackLink : public QObject {
    Q_OBJECT
public:
    explicit LoopbackLink(quint16 port, QObject *parent = nullptr);
    ~LoopbackLink() override;

    /*! \brief Sends \a request to \a target (the path) and resolves with the answer. Throws HostError
        when no answer came within the request's transferTimeoutMs of no bytes moving, when the answer
        passes its maxAnswerBytes, does not parse, or the connection failed. */
    QCoro::Task<HttpResponse> send(HttpRequest request, QByteArray target);

Q_SIGNALS:
    void exchangeEnded();
    void freed();

private:
    void connectAnew();
    void onReadable();
    void onClosed();
    void settle(std::optional<HttpResponse> answer, std::optional<HostError> failure);
    QString authority() const;

    quint16 m_port;
    QPointer<QTcpSocket> m_socket;
    QTimer m_limit;
    QByteArray m_received;
    qint64 m_cap = 0;
    int m_limitMs = 0;
    bool m_busy = false;
    bool m_waiting = false; // an exchange is under way
    bool m_anyByte = false; // of its answer
    std::optional<HttpResponse> m_answer;
    std::optional<HostError> m_failure;
};

} // namespace skein
