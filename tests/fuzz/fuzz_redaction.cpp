// Any text that goes into a diagnostics archive: redacted, and redacting it again changes nothing.
#include "diagnostics/redaction.h"
#include "fuzz_text.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = fuzzText(data, size);
    const QString once = skein::redactText(text, skein::secretsInText(text));
    if (skein::redactText(once) != once)
        std::abort();
    return 0;
}
