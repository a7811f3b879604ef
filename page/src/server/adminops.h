#pragma once

#include "host.h"
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

namespace skein {

class ServerStore;

/*! \brief What the server executable reported after setting the administrator password. */
struct AdminCredentials {
    std::optional<QString> username;
    std::optional<QString> password;
};

/*! \brief `admin set <text>`, or `admin random` for an empty text; the store adds `--data=`. */
QStringList adminPasswordArguments(const QString &text);
/*! \brief The values after the last "username: " / "password: " of the last lines holding them. */
AdminCredentials parseAdminCredentials(const QString &stderrText);

/*! \brief Sets \a text as the administrator password (a random one when empty). */
QCoro::Task<AdminCredentials> setAdminPassword(ServerStore &server, QString text);
/*! \brief Switches off two-factor authentication; the executable's error-stream text. */
QCoro::Task<QString> cancelTwoFactor(ServerStore &server);

/*! \brief Opens \a target with the system's handler. Links and files report nothing: a missing file or
    a refusing handler leaves the page as it is. */
void openQuietly(Desktop &desktop, const QString &target);

/*! \brief Opens the running server's web interface. Does nothing while config.json is missing or
    unreadable; fails when its port breaks the port rule, and unless our own server holds the port
    (ServerStore::ownServerPort(): "the server is not running", "port N is used by another program"),
    or when the system has no program to open it with. */
QCoro::Task<> openInBrowser(ServerStore &server);
/*! \brief Open config.json and the log folder of the data folder with the system's handler; throw
    HostError saying why when the system has none. */
void openConfigFile(ServerStore &server);
void openLogFolder(ServerStore &server);

} // namespace skein
