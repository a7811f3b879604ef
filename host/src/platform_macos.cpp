#include "platform.h"

namespace skein::platform {

OsType osType()
{
    return OsType::MacOS;
}

void prepareChild(QProcess &) {}

} // namespace skein::platform
