// rclone's remote-control answers (/vfs/stats, then /core/stats, split at the first NUL byte): read
// as figures and summed as the tray sums them, never wrapping.
#include "core/outsidejson.h"
#include "mounts/mountfigures.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const size_t cut = std::min(input.find('\0'), input.size());
    const auto vfs = skein::parseOutsideJson(input.substr(0, cut));
    const auto core = skein::parseOutsideJson(cut < input.size() ? input.substr(cut + 1) : std::string_view());
    if (!vfs || !core)
        return 0;
    const auto figures = skein::readMountFigures(*vfs, *core);
    if (!figures)
        return 0;
    const skein::MountFigures twice = skein::sumFigures({*figures, *figures});
    if (twice.pendingUploads() < figures->pendingUploads() || twice.transferred < figures->transferred)
        std::abort();
    return 0;
}
