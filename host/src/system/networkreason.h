/*
 * Maps the errors of Qt's two network interfaces, replies and plain sockets, to one shared set of
 * keys, so that a refused connection reads the same from either. An error without a case of its
 * own becomes net_other.
 */
#pragma once

// Why a connection failed, as a key of the page's tables ("why_key" of a HostError): Qt's own
// words for it are English only.

#include <QAbstractSocket>
#include <QNetworkReply>
#include <QString>

namespace skein {

inline QString networkReasonKey(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("net_refused");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("net_closed");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("net_host_not_found");
    case QNetworkReply::TimeoutError:
    // A transfer timeout in Qt aborts the request and can surface as a cancellation; a deliberate
    // abort() therefore gets this key too.
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("net_timeout");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("net_tls");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return QStringLiteral("net_offline");
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        return QStringLiteral("net_redirect");
    default:
        break;
    }
    // Relies on the proxy errors being one block of the enum, 101 to 199: ProxyNotFoundError (103)
    // gives net_proxy, while ContentAccessDenied (201) falls through to net_other.
    if (error >= QNetworkReply::ProxyConnectionRefusedError && error <= QNetworkReply::UnknownProxyError)
        return QStringLiteral("net_proxy");
    return QStringLiteral("net_other");
}

inline QString socketReasonKey(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("net_refused");
    case QAbstractSocket::RemoteHostClosedError:
        return QStringLiteral("net_closed");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("net_host_not_found");
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("net_timeout");
    default:
        return QStringLiteral("net_other");
    }
}

} // namespace skein
