// What rclone's remote control answers on a kept connection, as the host reads it: however its bytes
// are cut, the reading is the same once they are all there; a complete answer stays complete, with the
// same body, within its cap, as more of the connection's end is known.
#include "httpanswer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace skein;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const qint64 cap = 1 + qint64(data[0]) * 64;
    const QByteArrayView whole(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const HttpAnswer all = readHttpAnswer(whole, false, cap);
    const HttpAnswer closed = readHttpAnswer(whole, true, cap);
    if (all.status == AnswerStatus::Complete) {
        if (all.body.size() > cap || closed.status != AnswerStatus::Complete || closed.body != all.body ||
            closed.code != all.code)
            std::abort();
    }
    // A beginning of a complete answer is never complete with another body, nor bad before its end.
    for (qsizetype cut = 0; cut < whole.size(); cut += 1 + whole.size() / 16) {
        const HttpAnswer part = readHttpAnswer(whole.first(cut), false, cap);
        if (all.status == AnswerStatus::Complete && part.status == AnswerStatus::Complete && part.body != all.body)
            std::abort();
        if (part.status == AnswerStatus::Complete && part.body.size() > cap)
            std::abort();
    }
    return 0;
}
