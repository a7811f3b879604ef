// The server's description of its storage drivers and its storage list: parsed into the form.
#include "api/storageform.h"
#include "core/outsidejson.h"
#include "core/pageerror.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto parsed = skein::parseOutsideJson(std::string_view(reinterpret_cast<const char *>(data), size));
    // What is no description fails as a PageError, which the view shows; nothing else may happen.
    try {
        const skein::DriverMap drivers = skein::parseDriverMap(parsed);
        for (const auto &[name, info] : drivers)
            for (const skein::DriverField &field : info.common + info.additional) {
                (void)skein::fieldDefault(field).dump();
                skein::fieldOptions(field);
            }
    } catch (const skein::PageError &) {
    }
    try {
        skein::parseStorageList(parsed);
    } catch (const skein::PageError &) {
    }
    return 0;
}
