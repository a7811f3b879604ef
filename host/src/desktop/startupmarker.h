#pragma once

#include <functional>

class QString;
class QWidget;

namespace skein {

/*! \brief For start-up benchmarks: when the environment variable SKEIN_STARTUP_MARKER is set, writes
    one line to standard output the first time \a window has been drawn on screen while \a finished
    answers true:

        skein-startup shown-ms=<ms> cpu-ms=<ms>

    shown-ms counts from the instant in SKEIN_STARTUP_MARKER (std::chrono::steady_clock nanoseconds,
    as the benchmark took it just before spawning the program), or from this call when the value is
    not a number (SKEIN_STARTUP_MARKER=yes); cpu-ms is the CPU time of the whole process until then. Without the
   variable this does nothing. */
void reportStartupWhenShown(QWidget *window, std::function<bool()> finished);

/*! \brief True when SKEIN_STARTUP_MARKER asks for start-up lines. */
bool startupMarkerWanted();

/*! \brief For start-up benchmarks: with SKEIN_STARTUP_MARKER set, writes one line to standard output
    telling that \a step was reached, counted from the same instant as reportStartupWhenShown():

        skein-step ms=<ms> <step>

    Without the variable this does nothing. */
void reportStartupStep(const QString &step);

} // namespace skein
