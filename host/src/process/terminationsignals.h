#pragma once

#include <functional>

class QObject;

namespace skein {

/*! \brief Calls \a handler on the event thread, once per signal, when the program is asked to end
    (SIGTERM at logout or by a service manager, SIGINT from Ctrl-C), instead of dying at once.
    The watch ends with \a context. */
void onTerminationSignal(QObject *context, std::function<void()> handler);

} // namespace skein
