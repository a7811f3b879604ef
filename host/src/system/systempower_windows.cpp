#include "systempower.h"

// Windows tells programs of sleep through window messages and of shutdown through the session's
// end, which the program already handles; no delay lock is taken here.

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
