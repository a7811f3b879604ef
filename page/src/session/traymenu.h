#pragma once

#include "host.h"
#include "mounts/mountstatus.h"
#include "session/traynotices.h"

#include <QList>
#include <QObject>
#include <QSet>

#include <QCoroTask>

namespace skein {

class I18n;
class Mount;
class MountStore;
class ServerStore;
class ServerWatchdog;

/*! \brief The server as the tray menu tells it. */
enum class TrayServerState { Stopped, Starting, Running, EndedUnexpectedly };

/*! \brief One mount as the tray menu shows it. */
struct TrayMount {
    QString id;
    QString dst;
    MountStatus status;
    bool hasProcess = false;
    bool busy = false;
};

/*! \brief \a mount as the tray menu shows it now. */
TrayMount trayMount(const Mount &mount);

/*! \brief The page's entries of the tray menu, in the active language: the server's state with Start
    or Stop; one submenu per mount, titled with its folder and state, holding Mount or Unmount and
    "Open folder" (the host's own "Show" opens the window). Ids: "server-start", "server-stop",
    "mount:<id>", "unmount:<id>", "open-folder:<id>" (the state lines are disabled). A mount with an operation under
    way (busy) offers neither Mount nor Unmount until it ends; "Open folder" needs it mounted. */
QList<TrayMenuItem> trayMenuItems(const I18n &i18n, TrayServerState server, const QList<TrayMount> &mounts);

/*! \brief Keeps the page's part of the tray menu on the session's state and carries out what is
    chosen there, as the window's own controls would. A failure is told by a notification from the
    tray icon, where whoever chose it is looking. */
class TrayMenu : public QObject {
    Q_OBJECT
public:
    /*! \brief Without \a watchdog an unexpected end of the server shows as a plain stop. */
    TrayMenu(Host host, I18n &i18n, ServerStore &server, MountStore &mounts, ServerWatchdog *watchdog = nullptr,
             QObject *parent = nullptr);

    QList<TrayMenuItem> items() const { return m_items; }

    /*! \brief Does what the entry \a id stands for; unknown or stale ids do nothing. This is where an
        entry's id becomes its mount. */
    void trigger(const QString &id);
    /*! \brief Does what the notification action \a actionId stands for: "default" and the watchdog's
        "show-log" show the window, "server-start" starts the server, "mount-again:<ids>" mounts those
        that are not mounted. */
    void act(const QString &actionId);

private:
    void refresh();
    TrayServerState serverState() const;
    void run(QCoro::Task<> task, const QString &what);

    Host m_host;
    I18n &m_i18n;
    ServerStore &m_server;
    MountStore &m_mounts;
    ServerWatchdog *m_watchdog;
    QList<TrayMenuItem> m_items;
    QStringList m_fixedTexts; // of the host's Show and Quit, as last given
    NoticeBurst m_failures;   // a "Mount again" over many mounts failing is told once
};

} // namespace skein
