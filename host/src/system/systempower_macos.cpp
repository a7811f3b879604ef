#include "systempower.h"

// macOS announces sleep and wake through IOKit power notifications, which this program does not
// listen to yet; no delay lock is taken here.

namespace skein {

class SystemPower::Private {};

SystemPower::SystemPower(QObject *parent) : QObject(parent) {}

SystemPower::~SystemPower() = default;

void SystemPower::hold(const QString &) {}

void SystemPower::release() {}

bool SystemPower::held() const
{
    return false;
}

} // namespace skein
