#pragma once

namespace skein {

class CronRestart;
class Host;
class I18n;
class MountStore;
class ServerStore;
class ServerWatchdog;
class Session;
class StorageStore;
class Toasts;

/*! \brief What every view is built with: the host's facilities, the language, the running system's
    parts and the toast area. All of them outlive the views. */
struct PageContext {
    Host &host;
    I18n &i18n;
    ServerStore &server;
    MountStore *mounts = nullptr;
    Toasts *toasts = nullptr;
    ServerWatchdog *watchdog = nullptr;
    CronRestart *cron = nullptr;
    StorageStore *storage = nullptr;
    Session *session = nullptr;
};

/*! \brief The context of the views over \a session's parts. */
PageContext sessionContext(Session &session, Toasts *toasts);

} // namespace skein
