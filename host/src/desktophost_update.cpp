#include "desktophost.h"

// The updater's check and install; wired to the updater once it exists.

namespace skein {

QCoro::Task<std::optional<UpdateInfo>> DesktopHost::checkUpdate()
{
    throw HostError(QStringLiteral("updater unavailable"));
    co_return std::nullopt;
}

QCoro::Task<> DesktopHost::installUpdate(UpdateInfo)
{
    throw HostError(QStringLiteral("updater unavailable"));
    co_return;
}

} // namespace skein
