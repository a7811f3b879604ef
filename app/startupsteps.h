#pragma once

namespace skein {

class Session;

/*! \brief For bench/mountready: with SKEIN_STARTUP_MARKER set, tells on standard output (as
    reportStartupStep) when the server process started, when each mount marked for start got its
    rclone and when it answered, and once all of them answer. Without the variable it does nothing. */
void reportMountSteps(Session &session);

} // namespace skein
