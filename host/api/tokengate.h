#pragma once

// The one way the administrator token leaves the program: a loopback gate that adds it to requests
// of our own clients and sends them only over connections proven to end at our own server process.

#include <QByteArray>
#include <QObject>

namespace skein {

/*! \brief A loopback HTTP gate in front of the server.

    Clients (rclone, the API client) talk to 127.0.0.1:port() and present a credential of their own
    (addCredential) in `Authorization`, as `Bearer <credential>` or bare. For each request the gate
    connects to the server's port first, checks that the socket at the other end belongs to the
    server process it was opened for, and only then sends the request with the administrator token in
    place of the credential. Bodies are streamed both ways, off the event thread. A request without a
    known credential, or while the gate is closed, is answered by the gate itself and goes nowhere. */
class TokenGate : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    /*! \brief The loopback port the gate listens on (it starts on the first call); 0 when it cannot. */
    virtual quint16 port() = 0;

    /*! \brief Lets requests through to process \a serverPid listening on \a serverPort of 127.0.0.1,
        with \a token, until close() or the next open(). */
    virtual void open(qint64 serverPid, quint16 serverPort, const QByteArray &token) = 0;
    /*! \brief The server process the gate is open for; 0 while closed. */
    virtual qint64 openFor() const = 0;
    /*! \brief Replaces the token, if the gate is still open for \a serverPid. */
    virtual void renewToken(qint64 serverPid, const QByteArray &token) = 0;
    /*! \brief Refuses every request from now on, cuts the connections and forgets the token. */
    virtual void close() = 0;

    /*! \brief A new random credential the gate accepts until removed. */
    virtual QByteArray addCredential() = 0;
    virtual void removeCredential(const QByteArray &credential) = 0;

Q_SIGNALS:
    /*! \brief The server answered 401 to a request the gate sent with its token for \a serverPid. */
    void tokenRejected(qint64 serverPid);
};

} // namespace skein
