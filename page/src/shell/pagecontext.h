#pragma once

namespace skein {

class Host;
class I18n;
class ServerStore;
class ServerWatchdog;
class MountStore;
class Toasts;

/*! \brief What every view is built with: the host's facilities, the language, the stores and the
    toast area. The stores outlive the views. */
struct PageContext {
    Host &host;
    I18n &i18n;
    ServerStore &server;
    MountStore *mounts = nullptr;
    Toasts *toasts = nullptr;
    ServerWatchdog *watchdog = nullptr;
};

} // namespace skein
