#pragma once

// The answer to one HTTP/1.1 request as it arrives on a kept-alive connection: its status, its body
// (by Content-Length or chunked, or up to the connection's end where it says neither), and whether the
// connection may carry the next request.

#include <QByteArray>
#include <QByteArrayView>

namespace skein {

enum class AnswerStatus { NeedMore, Complete, Bad, TooLarge };

struct HttpAnswer {
    AnswerStatus status = AnswerStatus::NeedMore;
    int code = 0;
    QByteArray body;
    bool keepAlive = false; // the connection may carry another request
    QByteArray problem;     // why it is bad
};

/*! \brief Reads the answer at the start of \a data, the bytes received so far (\a closed: the peer
    closed the connection after them). TooLarge once the body passes \a maxBody bytes or the head 64 KiB;
    Bad for a status line or header that does not parse, a length that is no plain number, a second
    Content-Length or Transfer-Encoding, a transfer coding other than chunked, chunks that do not
    parse, and bytes after the answer (nothing was asked for them). */
HttpAnswer readHttpAnswer(QByteArrayView data, bool closed, qint64 maxBody);

} // namespace skein
