#include "platform.h"

namespace skein::platform {

OsType osType()
{
    return OsType::MacOS;
}

void prepareChild(QProcess &) {}

std::pair<std::optional<int>, std::optional<int>> crashEnd(int exitCode)
{
    return {std::nullopt, exitCode}; // Qt reports the ending signal as the code of a crash
}

PortHolder portHolder(quint16, qint64)
{
    return PortHolder::Unknown;
}

} // namespace skein::platform
