#pragma once

namespace skein {

/*! \brief Return and Enter press the push or tool button that has the focus, as Space does (Qt
    leaves them to a dialog's default button, and the page's dialogs are no QDialogs). Installed
    once for the application. */
void installButtonKeys();

} // namespace skein
