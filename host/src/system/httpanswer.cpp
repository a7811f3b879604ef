/*
 * Reads one HTTP/1.x answer out of the bytes received so far. It keeps nothing between calls:
 * while the result is NeedMore, the caller gathers more bytes and passes the whole buffer again
 * from its start. The head is split and checked first, then the body is delimited by its length,
 * its chunks or the end of the connection. Bytes beyond a delimited answer are an error, so the
 * buffer may hold one answer only.
 */
#include "httpanswer.h"

#include <QList>

#include <utility>

namespace skein {

namespace {

// Limits the head and, separately, an unfinished run of chunk trailers.
constexpr qsizetype maxHeadBytes = 64 * 1024;

HttpAnswer bad(const char *problem)
{
    HttpAnswer answer;
    answer.status = AnswerStatus::Bad;
    answer.problem = problem;
    return answer;
}

// Accepts bare digits only: no sign, no space, no "0x". When it returns false, the target is left
// untouched.
bool plainNumber(QByteArrayView text, int base, qint64 *value)
{
    // Fifteen digits stay below 2^60 even in base 16, so the sum below cannot overflow a qint64.
    if (text.isEmpty() || text.size() > 15)
        return false;
    qint64 n = 0;
    for (const char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            return false;
        // "1a" in base 16 gives 1, then 1 * 16 + 10 = 26.
        n = n * base + digit;
    }
    *value = n;
    return true;
}

// A chunked body from \a data: Complete with the body and where it ended, NeedMore, Bad or TooLarge.
HttpAnswer readChunks(QByteArrayView data, qint64 maxBody, qsizetype *end)
{
    HttpAnswer answer;
    qsizetype at = 0;
    while (true) {
        const qsizetype lineEnd = data.indexOf(QByteArrayView("\r\n"), at);
        // A size line is short, so 1024 bytes without a line end are taken as an error instead of
        // waiting for more.
        if (lineEnd < 0)
            return data.size() - at > 1024 ? bad("a chunk size line that does not end") : answer;
        QByteArrayView line = data.sliced(at, lineEnd - at);
        // A chunk extension is dropped: "1a;x=y" counts as "1a".
        if (const qsizetype ext = line.indexOf(';'); ext >= 0)
            line = line.first(ext);
        qint64 size = 0;
        if (!plainNumber(line.trimmed(), 16, &size))
            return bad("a chunk size that is no number");
        at = lineEnd + 2;
        if (size == 0) {
            // Trailers, then the empty line.
            while (true) {
                const qsizetype trailerEnd = data.indexOf(QByteArrayView("\r\n"), at);
                if (trailerEnd < 0)
                    return data.size() - at > maxHeadBytes ? bad("trailers that do not end") : answer;
                // A line end right at the start of a line is the empty line that closes the body.
                // Trailer lines before it are passed over unread.
                const bool last = trailerEnd == at;
                at = trailerEnd + 2;
                if (last) {
                    answer.status = AnswerStatus::Complete;
                    *end = at;
                    return answer;
                }
            }
        }
        // Judged from the size line alone, before the chunk has arrived, so an oversized body is
        // not gathered first. A body of exactly maxBody bytes is allowed.
        if (answer.body.size() + size > maxBody) {
            answer.status = AnswerStatus::TooLarge;
            return answer;
        }
        // The chunk counts as arrived only together with its closing CRLF, hence the 2.
        if (data.size() - at < size + 2)
            return HttpAnswer{};
        answer.body.append(data.sliced(at, size));
        if (data.sliced(at + size, 2) != QByteArrayView("\r\n"))
            return bad("a chunk that does not end with CRLF");
        // For the chunk "abc" the size line "3" ends at 1, the data starts at 3 and its CRLF at 6,
        // so the next size line starts at 8. With the last chunk "0" and the empty line the body
        // ends at 13.
        at += size + 2;
    }
}

} // namespace

HttpAnswer readHttpAnswer(QByteArrayView data, bool closed, qint64 maxBody)
{
    const qsizetype headEnd = data.indexOf(QByteArrayView("\r\n\r\n"));
    // Without the empty line the head is unfinished: too large once the limit is passed, an error
    // if the connection has closed, else a wait for more.
    if (headEnd < 0) {
        if (data.size() > maxHeadBytes)
            return HttpAnswer{AnswerStatus::TooLarge, 0, {}, false, {}};
        return closed ? bad("the connection ended before the answer's head") : HttpAnswer{};
    }
    // The same limit for a head that arrived complete, which the test above does not see.
    if (headEnd > maxHeadBytes)
        return HttpAnswer{AnswerStatus::TooLarge, 0, {}, false, {}};
    // The lines are views into data, not copies. For "HTTP/1.1 200 OK" followed by "A: b", headEnd
    // is 21: the lines cover 0 to 15 and 17 to 21, and the next start, 23, ends the loop.
    const QList<QByteArrayView> lines = [&] {
        QList<QByteArrayView> found;
        qsizetype at = 0;
        while (at <= headEnd) {
            qsizetype end = data.indexOf(QByteArrayView("\r\n"), at);
            if (end < 0 || end > headEnd)
                end = headEnd;
            found << data.sliced(at, end - at);
            at = end + 2;
        }
        return found;
    }();
    // "HTTP/1.1 200 OK"
    const QByteArrayView statusLine = lines.value(0);
    // Fixed positions: the minor version at 7, a space at 8, the code from 9 to 11. A line of
    // exactly 12 characters has no reason phrase and is accepted; a longer one needs a space at
    // 12.
    if (!statusLine.startsWith(QByteArrayView("HTTP/1.")) || statusLine.size() < 12 || statusLine[8] != ' ' ||
        (statusLine.size() > 12 && statusLine[12] != ' '))
        return bad("a status line that does not parse");
    qint64 code = 0;
    if (!plainNumber(statusLine.sliced(9, 3), 10, &code) || code < 100)
        return bad("a status that is no number");
    HttpAnswer answer;
    answer.code = int(code);
    // HTTP/1.1 keeps the connection open by default, HTTP/1.0 does not; a Connection header below
    // can change either.
    answer.keepAlive = statusLine[7] == '1';
    // -1 stands for no Content-Length, which must stay distinct from a declared length of 0.
    qint64 length = -1;
    bool chunked = false, sawLength = false, sawCoding = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArrayView line = lines[i];
        const qsizetype colon = line.indexOf(':');
        // Also refuses an empty name and a line continued from the one before, which starts with a
        // space or tab.
        if (colon <= 0 || line.front() == ' ' || line.front() == '\t')
            return bad("a header line that does not parse");
        const QByteArray name = line.first(colon).toByteArray().toLower();
        const QByteArrayView value = line.sliced(colon + 1).trimmed();
        if (name == "content-length") {
            // A repeated length is refused even when both values agree.
            if (std::exchange(sawLength, true))
                return bad("a second Content-Length");
            if (!plainNumber(value, 10, &length))
                return bad("a Content-Length that is no number");
        } else if (name == "transfer-encoding") {
            if (std::exchange(sawCoding, true))
                return bad("a second Transfer-Encoding");
            // The whole value must be "chunked"; a list such as "gzip, chunked" is refused, since
            // nothing here undoes another coding.
            if (value.compare(QByteArrayView("chunked"), Qt::CaseInsensitive) != 0)
                return bad("a transfer coding other than chunked");
            chunked = true;
        } else if (name == "connection") {
            if (value.compare(QByteArrayView("close"), Qt::CaseInsensitive) == 0)
                answer.keepAlive = false;
            else if (value.compare(QByteArrayView("keep-alive"), Qt::CaseInsensitive) == 0)
                answer.keepAlive = true;
        }
    }
    // The two could place the body's end differently, so neither is preferred.
    if (sawLength && chunked)
        return bad("both Content-Length and Transfer-Encoding");
    const QByteArrayView rest = data.sliced(headEnd + 4);
    // By the HTTP rules these statuses carry no body, whatever length or coding the headers name.
    const bool noBody = code < 200 || code == 204 || code == 304;
    if (noBody || length == 0) {
        if (!rest.isEmpty())
            return bad("bytes after the answer");
        answer.status = AnswerStatus::Complete;
        return answer;
    }
    if (length > 0) {
        // Decided on the declared length, before the body is waited for.
        if (length > maxBody)
            return HttpAnswer{AnswerStatus::TooLarge, answer.code, {}, false, {}};
        if (rest.size() < length)
            return closed ? bad("the connection ended inside the answer") : HttpAnswer{};
        if (rest.size() > length)
            return bad("bytes after the answer");
        answer.body = rest.toByteArray();
        answer.status = AnswerStatus::Complete;
        return answer;
    }
    if (chunked) {
        qsizetype end = 0;
        HttpAnswer body = readChunks(rest, maxBody, &end);
        // readChunks() does not know whether the connection is still open, so its wait for more
        // becomes an error here once no more can come.
        if (body.status == AnswerStatus::NeedMore && closed)
            return bad("the connection ended inside the answer");
        if (body.status != AnswerStatus::Complete)
            return body;
        if (end != rest.size())
            return bad("bytes after the answer");
        answer.body = std::move(body.body);
        answer.status = AnswerStatus::Complete;
        return answer;
    }
    // Neither: the body runs to the connection's end, which then carries nothing more.
    answer.keepAlive = false;
    // Tested before closed, so a body without a declared end cannot grow past the limit while the
    // connection stays open.
    if (rest.size() > maxBody)
        return HttpAnswer{AnswerStatus::TooLarge, answer.code, {}, false, {}};
    // Only the close marks the end of such a body, so until then even a seemingly whole one is
    // unfinished.
    if (!closed)
        return HttpAnswer{};
    answer.body = rest.toByteArray();
    answer.status = AnswerStatus::Complete;
    return answer;
}

} // namespace skein
