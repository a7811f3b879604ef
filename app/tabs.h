#pragma once

#include "shell/viewmodules.h"

namespace skein {

/*! \brief The program's tabs, one line each, in the tab bar's order. */
QList<ViewModule> programTabs();

} // namespace skein
