#pragma once

#include "host.h"
namespace skein {

class CronRestart;
class I18n;
class MountStore;
class Preferences;
class ServerStore;
class ServerWatchdog;
class Session;
class StorageStore;
class Toasts;

/*! \brief What every view is built with: the host's facilities, the language, the running system's
    parts and the toast area. All of them outlive the views. */
struct PageContext {
    Host host;
    I18n &i18n;
    ServerStore &server;
    MountStore *mounts = nullptr;
    Toasts *toasts = nullptr;
    ServerWatchdog *watchdog = nullptr;
    CronRestart *cron = nullptr;
    StorageStore *storage = nullptr;
    Session *session = nullptr;

    /*! \brief The user's settings (those the server runs with). */
    Preferences &prefs() const;
};

/*! \brief The context of the views over \a session's parts. */
PageContext sessionContext(Session &session, Toasts *toasts);

} // namespace skein
