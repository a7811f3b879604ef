// rclone's log, a line per line of the input: the upload queue as the log tells it. Every queued
// file was named by a line, and a failing one is queued or was.
#include "fuzz_text.h"
#include "mounts/uploadqueue.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    skein::UploadQueue queue;
    const QStringList lines = fuzzText(data, size).split(QLatin1Char('\n'));
    for (const QString &line : lines)
        queue.read(line);
    if (queue.size() < 0 || queue.size() > lines.size() || queue.files().size() != queue.size())
        std::abort();
    (void)queue.lastFailure();
    (void)queue.failing();
    skein::choosesLogLevel(lines.value(0));
    return 0;
}
