#pragma once

#include "datadir.h"

namespace skein::dev {

constexpr int defaultHttpPort = 5244;

// Reads DIR/config.json, creating it on first start; a file without a port gets the default one and keeps
// everything else. Throws Failure for a file that is not JSON or holds an unusable port.
int loadHttpPort(DataDir &data);

} // namespace skein::dev
