// A mount's settings as the user fills them in: the first byte picks the switches, then a line each
// for src, dst, cache mode, custom arguments and bandwidth limit. rclone's command line keeps src and
// dst where rclone reads its operands, and what would read as an option there (a dst starting with
// '-') is refused on every system; a limit taken never reads as an option either, and an unmount
// names the folder after "--".
#include "core/pageerror.h"
#include "fuzz_text.h"
#include "mounts/rclone.h"
#include "mounts/remotecontrol.h"

#include <cstdlib>

namespace {

template <typename Check> bool refused(Check check)
{
    try {
        check();
        return false;
    } catch (const skein::PageError &) {
        return true;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t switches = data[0];
    const QStringList lines = fuzzText(data + 1, size - 1).split(QLatin1Char('\n'));
    skein::MountSettings settings;
    settings.src = lines.value(0);
    settings.dst = lines.value(1);
    settings.cacheMode = lines.value(2);
    settings.customArgs = lines.value(3);
    settings.bwLimit = lines.value(4);
    settings.networkMode = switches & 1;
    settings.allowNonEmpty = switches & 2;
    const quint16 controlPort = (switches & 4) ? 5573 : 0;

    bool addedReferer = false;
    const QStringList args =
        skein::rcloneArguments(settings, QStringLiteral("/c/mount.conf"), &addedReferer, controlPort);
    if (args.value(0) != QLatin1String("mount") || args.value(1) != QStringLiteral("skein:") + settings.src ||
        args.value(2) != settings.dst || args.size() < 3)
        std::abort();
    if (addedReferer && !args.contains(QStringLiteral("Referer:")))
        std::abort();
    if (controlPort != 0 && !skein::choosesRemoteControl(settings.customArgs)) {
        const QStringList control = skein::remoteControlArguments(controlPort);
        if (args.mid(args.size() - control.size()) != control)
            std::abort();
    }

    for (const skein::OsType os : {skein::OsType::Linux, skein::OsType::MacOS, skein::OsType::Windows}) {
        if (settings.dst.startsWith(u'-') && !refused([&] { skein::checkMountTarget(os, settings.dst); }))
            std::abort();
        if (const auto unmount = skein::unmountCommand(os, settings.dst)) {
            const QStringList &u = unmount->args;
            if (u.size() < 2 || u.last() != settings.dst || u.at(u.size() - 2) != QLatin1String("--"))
                std::abort();
        }
    }
    if (!refused([&] { skein::checkBandwidthLimit(settings.bwLimit); }) && settings.bwLimit.startsWith(u'-'))
        std::abort();
    return 0;
}
