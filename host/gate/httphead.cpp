/*
 * Parses HTTP/1.x request heads, writes them out again with another credential, and follows
 * request bodies to their last byte, so that requests sharing one connection can be told apart.
 * The parser keeps nothing between calls: it is given the buffered bytes from the start of the
 * head each time, until the blank line is among them. The parsed head then feeds both the
 * rewriting and the body framer. The framer does keep state, so a body may arrive cut at any byte,
 * but it must be started anew for each request. Doubtful framing is refused rather than
 * interpreted.
 */
#include "httphead.h"

namespace skein::gate {

namespace {

// Bounds what m_line collects for one chunk-size line, extension included.
constexpr qsizetype maxChunkLine = 4096;
constexpr qsizetype maxTrailerBytes = 64 * 1024;

bool isTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(QByteArrayView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Returns a view into the same bytes, so the result lives only as long as the caller's data.
QByteArrayView trimmedBlanks(QByteArrayView text)
{
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

HeadParse bad(const char *problem)
{
    HeadParse parse;
    parse.status = HeadStatus::Bad;
    parse.problem = problem;
    return parse;
}

// A plain decimal number without sign or blanks that fits well inside qint64.
bool parseLength(QByteArrayView text, qint64 *length)
{
    // Eighteen digits reach at most 999999999999999999, below the qint64 limit of about 9.22e18,
    // so the loop needs no overflow check. On failure *length stays as it was.
    if (text.isEmpty() || text.size() > 18)
        return false;
    qint64 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    *length = value;
    return true;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

HeadParse parseRequestHead(QByteArrayView data)
{
    // The search stops at maxHeadBytes, so the blank line must lie within that limit too: a longer
    // head is refused even when all of it has already arrived.
    const qsizetype end = data.first(std::min(data.size(), maxHeadBytes)).indexOf(QByteArrayView("\r\n\r\n"));
    if (end < 0)
        return data.size() >= maxHeadBytes ? bad("the request head is too long") : HeadParse{};

    HeadParse parse;
    RequestHead &head = parse.head;
    const QByteArrayView text = data.first(end + 2); // every line with its CRLF
    qsizetype at = 0;
    bool first = true;
    bool seenLength = false;
    bool seenCoding = false;
    while (at < text.size()) {
        // Always found, because the text ends with the CRLF of its last line.
        const qsizetype lineEnd = text.indexOf(QByteArrayView("\r\n"), at);
        const QByteArrayView line = text.sliced(at, lineEnd - at);
        at = lineEnd + 2;
        // A lone CR or LF is refused here, since another parser might take it for a line end and
        // see different headers. Tabs and bytes from 0x80 up pass this check.
        for (char c : line)
            if (c == '\r' || c == '\n' || c == '\0' || (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f)
                return bad("a control character in the request head");
        if (first) {
            first = false;
            const qsizetype space1 = line.indexOf(' ');
            const qsizetype space2 = space1 < 0 ? -1 : line.indexOf(' ', space1 + 1);
            // Exactly two spaces, with something before the first and between both. For "GET /a
            // HTTP/1.1" they are at 3 and 6, so the target is the 2 bytes from 4; "GET  HTTP/1.1"
            // has them at 3 and 4 and fails.
            if (space1 <= 0 || space2 <= space1 + 1 || line.indexOf(' ', space2 + 1) >= 0)
                return bad("the request line does not parse");
            head.method = line.first(space1).toByteArray();
            head.target = line.sliced(space1 + 1, space2 - space1 - 1).toByteArray();
            head.version = line.sliced(space2 + 1).toByteArray();
            if (!isToken(head.method) || (head.version != "HTTP/1.1" && head.version != "HTTP/1.0"))
                return bad("the request line does not parse");
            // After CONNECT or an upgrade the connection would no longer carry framed requests,
            // and the next head could not be found.
            if (head.method == "CONNECT")
                return bad("CONNECT is not passed on");
            continue;
        }
        if (!line.isEmpty() && isBlank(line.front()))
            return bad("a folded header line");
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isToken(line.first(colon)))
            return bad("a header line does not parse");
        const QByteArrayView name = line.first(colon);
        const QByteArrayView value = trimmedBlanks(line.sliced(colon + 1));
        if (sameName(name, "authorization")) {
            if (head.authorization >= 0)
                return bad("two Authorization headers");
            // The index this header gets when it is appended at the end of this pass.
            head.authorization = int(head.headers.size());
        } else if (sameName(name, "content-length")) {
            if (seenLength)
                return bad("two Content-Length headers");
            seenLength = true;
            if (!parseLength(value, &head.length))
                return bad("a Content-Length that is no plain number");
        } else if (sameName(name, "transfer-encoding")) {
            if (seenCoding)
                return bad("two Transfer-Encoding headers");
            seenCoding = true;
            if (!sameName(value, "chunked"))
                return bad("a transfer coding other than chunked");
        } else if (sameName(name, "upgrade")) {
            return bad("protocol upgrades are not passed on");
        }
        head.headers.append({name.toByteArray(), value.toByteArray()});
    }
    // The server might go by the other header and end the body elsewhere, taking body bytes for a
    // new request.
    if (seenLength && seenCoding)
        return bad("both Content-Length and Transfer-Encoding");
    // "Content-Length: 0" counts as no body, so State::Length starts with at least one byte to go.
    head.body = seenCoding ? BodyKind::Chunked : (seenLength && head.length > 0 ? BodyKind::Length : BodyKind::None);
    parse.status = HeadStatus::Complete;
    // Counts the blank line as well; whatever follows is the body or the next request.
    parse.size = end + 4;
    return parse;
}

// Strips a "Bearer " prefix in any letter case; a value of another form is returned whole. The
// result is a view into the argument.
QByteArrayView credentialOf(QByteArrayView authorization)
{
    if (authorization.size() > 7 && sameName(authorization.first(7), "bearer "))
        return trimmedBlanks(authorization.sliced(7));
    return authorization;
}

QByteArray headWithToken(const RequestHead &head, QByteArrayView token)
{
    QByteArray out;
    out.reserve(256 + head.headers.size() * 48 + token.size());
    out += head.method + ' ' + head.target + ' ' + head.version + "\r\n";
    for (int i = 0; i < head.headers.size(); ++i) {
        const auto &[name, value] = head.headers.at(i);
        out += name + ": ";
        if (i == head.authorization) {
            const QByteArrayView credential = credentialOf(value);
            // Keeps the scheme as the client wrote it: for "Bearer abc" the sizes are 10 and 3, so
            // the first 7 bytes stay. This relies on the value having no trailing blanks, which
            // the parser trimmed.
            if (credential.size() != value.size())
                out += value.first(value.size() - credential.size());
            out += token;
        } else {
            out += value;
        }
        out += "\r\n";
    }
    out += "\r\n";
    return out;
}

void BodyFramer::start(const RequestHead &head)
{
    m_line.clear();
    m_left = head.length;
    switch (head.body) {
    case BodyKind::None:
        m_state = State::Done;
        break;
    case BodyKind::Length:
        m_state = State::Length;
        break;
    case BodyKind::Chunked:
        m_state = State::Size;
        break;
    }
}

// Returns how many bytes belong to the body. It stops right after the last one, leaving a
// following request untouched. Callers must check for failure before passing the bytes on, as the
// offending byte is counted too.
qsizetype BodyFramer::consume(QByteArrayView data)
{
    qsizetype at = 0;
    while (at < data.size() && m_state != State::Done && m_state != State::Failed) {
        const char c = data.at(at);
        switch (m_state) {
        case State::Length:
        case State::Data: {
            const qsizetype take = qsizetype(std::min<qint64>(m_left, data.size() - at));
            at += take;
            m_left -= take;
            if (m_left == 0)
                m_state = m_state == State::Length ? State::Done : State::DataCR;
            // Skips the ++at below, since the whole run has been stepped over already.
            continue;
        }
        case State::Size:
            if (c == '\r')
                m_state = State::SizeLF;
            else if (m_line.size() >= maxChunkLine)
                m_state = State::Failed;
            else
                m_line += c;
            break;
        case State::SizeLF: {
            if (c != '\n') {
                m_state = State::Failed;
                break;
            }
            // Hex digits, then nothing or a chunk extension after ';'.
            qsizetype digits = 0;
            qint64 size = 0;
            while (digits < m_line.size() && hexValue(m_line.at(digits)) >= 0) {
                if (++digits > 15)
                    break; // a 16th digit could overflow: the size is refused before it is added in
                size = size * 16 + hexValue(m_line.at(digits - 1));
            }
            // For "1a;x" two digits give 1 * 16 + 10 = 26 and the rest is an extension; "5 " is
            // refused for its blank.
            const bool rest = digits == m_line.size() || m_line.at(digits) == ';';
            if (digits == 0 || digits > 15 || !rest) {
                m_state = State::Failed;
                break;
            }
            m_line.clear();
            // After the last chunk this is 0, and the trailer states then use m_left to count
            // upward against maxTrailerBytes, over all trailer lines together.
            m_left = size;
            m_state = size == 0 ? State::Trailer : State::Data;
            break;
        }
        case State::DataCR:
            m_state = c == '\r' ? State::DataLF : State::Failed;
            break;
        case State::DataLF:
            m_state = c == '\n' ? State::Size : State::Failed;
            break;
        case State::Trailer:
            if (c == '\r')
                m_state = State::TrailerLF;
            else if (m_left >= maxTrailerBytes)
                m_state = State::Failed;
            else {
                m_line += c;
                ++m_left;
            }
            break;
        case State::TrailerLF:
            if (c != '\n')
                m_state = State::Failed;
            else if (m_line.isEmpty())
                m_state = State::Done;
            else {
                // Must be emptied per line, because an empty m_line is what marks the end: in
                // "0\r\n\r\n" the second CRLF finds it empty and finishes the body.
                m_line.clear();
                m_state = State::Trailer;
            }
            break;
        case State::Done:
        case State::Failed:
            break;
        }
        ++at;
    }
    return at;
}

} // namespace skein::gate
