#pragma once

#include "host.h"

#include <QCoroTask>

namespace skein {

/*! \brief What every system tells alike: its name and versions, the session's desktop and type as
    the session names them, the window system, whether a tray is there. */
SystemFacts commonSystemFacts();

/*! \brief commonSystemFacts() and what only this system tells (the notification service, FUSE).
    One file per system. */
QCoro::Task<SystemFacts> systemFacts();

} // namespace skein
