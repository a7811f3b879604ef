#pragma once

// The host as the page sees it, in parts by job. Core-only types: the page's logic links against
// this folder's library and nothing else of host/. Each consumer takes the parts it uses; the
// stores and views that use several take the whole Host.

#include "desktop.h"
#include "files.h"
#include "hosterror.h"
#include "processes.h"
#include "system.h"
#include "trayicon.h"
#include "updates.h"

namespace skein {

/*! \brief The host's parts, each confined to the host's built-in permission scopes. A view of
    objects that live elsewhere (the program's host, or a test's doubles): copied freely. */
struct Host {
    Processes &processes;
    Files &files;
    System &system;
    Desktop &desktop;
    TrayIcon &tray;
    Updates &updates;
};

} // namespace skein
