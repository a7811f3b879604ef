#pragma once

#include "app.h"

namespace skein::dev {

// Serves on 127.0.0.1:port, one thread per connection, until SIGTERM or SIGINT. Throws Failure when the
// port cannot be bound.
void runServer(App &app, Logger &log, int port);

} // namespace skein::dev
