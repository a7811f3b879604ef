// A server or rclone log line, with its terminal codes: rendered, made plain and made copyable.
#include "fuzz_text.h"
#include "logs/logrender.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString line = fuzzText(data, size);
    skein::renderLogLine(line);
    skein::logPlainText(line);
    skein::logCopyText(line);
    return 0;
}
