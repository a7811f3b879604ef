#pragma once

#include "datadir.h"

namespace skein::dev {

// The drivers this server offers, name to description, in their listing order.
const Json &driverList();
// The description of `name`, or nullptr for an unknown driver.
const Json *findDriver(const std::string &name);

} // namespace skein::dev
