// What the server gives the program: its config.json before the first NUL byte, read for the web
// port, and the error output of its `admin token` command after it. A port is from 1 to 65535; a
// token is one the server printed, a single word of the characters tokens have; anything else is a
// PageError.
#include "core/outsidejson.h"
#include "core/pageerror.h"
#include "fuzz_text.h"
#include "server/admintoken.h"
#include "server/serverconfig.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const size_t cut = std::min(input.find('\0'), input.size());
    if (const auto config = skein::parseOutsideJson(input.substr(0, cut))) {
        try {
            if (skein::serverPort(*config) == 0)
                std::abort();
        } catch (const skein::PageError &) {
        }
    }
    if (cut == input.size())
        return 0;
    const QString printed = fuzzText(data + cut + 1, size - cut - 1);
    (void)skein::parseAdminToken(printed);
    try {
        const QString token = skein::checkedAdminToken(printed);
        if (token.isEmpty() || !printed.contains(token) ||
            std::any_of(token.cbegin(), token.cend(), [](QChar c) { return c.isSpace() || c == u'"' || c == u':'; }))
            std::abort();
    } catch (const skein::PageError &) {
    }
    return 0;
}
