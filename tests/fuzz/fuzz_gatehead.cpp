// What a local client sends through the token gate: request heads, each followed by its body, as
// the gate reads them. A complete head lies within what came, and written again with our token it
// reads the same, the token its credential; a body's end does not depend on how its bytes are cut.
#include "httphead.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace skein::gate;

constexpr QByteArrayView token = "c2tlaW4tZnV6ei10b2tlbi0wMTIzNDU2Nzg5";

// The body at the start of \a data as the gate passes it: in pieces of \a piece bytes.
qsizetype frame(const RequestHead &head, QByteArrayView data, qsizetype piece, bool *done, bool *failed)
{
    BodyFramer framer;
    framer.start(head);
    qsizetype at = 0;
    while (!framer.done() && !framer.failed() && at < data.size()) {
        const QByteArrayView given = data.sliced(at, std::min(piece, data.size() - at));
        const qsizetype used = framer.consume(given);
        if (used < 0 || used > given.size() || (used < given.size() && !framer.done() && !framer.failed()))
            std::abort();
        at += used;
    }
    *done = framer.done();
    *failed = framer.failed();
    return at;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype piece = 1 + data[0] % 7;
    QByteArrayView rest(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    while (!rest.isEmpty()) {
        const HeadParse parse = parseRequestHead(rest);
        if (parse.status != HeadStatus::Complete)
            return 0;
        const RequestHead &head = parse.head;
        if (parse.size <= 0 || parse.size > rest.size())
            std::abort();

        const QByteArray passed = headWithToken(head, token);
        if (passed.size() <= maxHeadBytes) {
            const HeadParse again = parseRequestHead(passed);
            if (again.status != HeadStatus::Complete || again.size != passed.size() ||
                again.head.method != head.method || again.head.target != head.target || again.head.body != head.body ||
                again.head.length != head.length || again.head.authorization != head.authorization)
                std::abort();
            if (head.authorization >= 0 &&
                credentialOf(again.head.headers.at(again.head.authorization).second) != token)
                std::abort();
        }

        rest = rest.sliced(parse.size);
        bool done = false, failed = false, doneWhole = false, failedWhole = false;
        const qsizetype used = frame(head, rest, piece, &done, &failed);
        const qsizetype usedWhole = frame(head, rest, rest.size() + 1, &doneWhole, &failedWhole);
        if (used != usedWhole || done != doneWhole || failed != failedWhole)
            std::abort();
        if (!done)
            return 0;
        rest = rest.sliced(used);
    }
    return 0;
}
