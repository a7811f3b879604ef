#pragma once

// What the gate reads of the HTTP it passes on: request heads, and where each request's body ends.
// Strict on purpose: anything the server might read differently is refused, not guessed.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

namespace skein::gate {

/*! \brief Largest request head the gate reads. */
inline constexpr qsizetype maxHeadBytes = 64 * 1024;

enum class BodyKind { None, Length, Chunked };

/*! \brief One request head as it came. */
struct RequestHead {
    QByteArray method;
    QByteArray target;
    QByteArray version;                           // "HTTP/1.1" or "HTTP/1.0"
    QList<QPair<QByteArray, QByteArray>> headers; // in order, names as sent, values without surrounding blanks
    BodyKind body = BodyKind::None;
    qint64 length = 0;      // of a BodyKind::Length body
    int authorization = -1; // index of the Authorization header, -1 when there is none
};

enum class HeadStatus { NeedMore, Complete, Bad };

struct HeadParse {
    HeadStatus status = HeadStatus::NeedMore;
    qsizetype size = 0; // bytes of the head with its empty line, when complete
    RequestHead head;
    QByteArray problem; // why it is bad
};

/*! \brief Reads the request head at the start of \a data. Bad for a head longer than maxHeadBytes,
    a request line or header line that does not parse, header folding, a control character in a
    value, a second Authorization, Content-Length or Transfer-Encoding, both of the last two, a
    transfer coding other than chunked, a Content-Length that is no plain number, CONNECT and Upgrade. */
HeadParse parseRequestHead(QByteArrayView data);

/*! \brief The credential in an Authorization value: after "Bearer " (any case), or the whole value. */
QByteArrayView credentialOf(QByteArrayView authorization);

/*! \brief \a head written out again with \a token in place of the credential, in the same scheme. */
QByteArray headWithToken(const RequestHead &head, QByteArrayView token);

/*! \brief Where a request's body ends, as its bytes pass: counts a Content-Length body down, walks the
    chunks of a chunked one (sizes, data, trailers). */
class BodyFramer {
public:
    void start(const RequestHead &head);
    /*! \brief How many bytes at the start of \a data belong to the body; the rest belongs to what
        follows. Sets failed() for a chunked body that does not parse. */
    qsizetype consume(QByteArrayView data);
    bool done() const { return m_state == State::Done; }
    bool failed() const { return m_state == State::Failed; }

private:
    enum class State { Length, Size, SizeLF, Data, DataCR, DataLF, Trailer, TrailerLF, Done, Failed };
    State m_state = State::Done;
    qint64 m_left = 0;
    QByteArray m_line; // the chunk-size or trailer line read so far
};

} // namespace skein::gate
