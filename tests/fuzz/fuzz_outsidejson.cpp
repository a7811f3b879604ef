// JSON from outside (the server's answers, config.json, rclone's figures): bounded and parsed; what
// parses is redacted as the diagnostics archive does.
#include "core/outsidejson.h"
#include "diagnostics/redaction.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto parsed = skein::parseOutsideJson(std::string_view(reinterpret_cast<const char *>(data), size));
    if (parsed) {
        skein::secretsInJson(*parsed);
        (void)skein::redactJson(*parsed).dump();
    }
    return 0;
}
