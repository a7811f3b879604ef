#include "terminationsignals.h"

namespace skein {

// Windows ends a windowed program with a close message, which the window and tray already handle.
void onTerminationSignal(QObject *, std::function<void()>) {}

} // namespace skein
