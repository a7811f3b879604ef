#pragma once

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

namespace skein {

class Host;

/*! \brief What the server executable reported after setting the administrator password. */
struct AdminCredentials {
    std::optional<QString> username;
    std::optional<QString> password;
};

/*! \brief `admin set <text>` (or `admin random` for an empty text) and `--data=<dataDir>`. */
QStringList adminPasswordArguments(const QString &text, const QString &dataDir);
/*! \brief The values after the last "username: " / "password: " of the last lines holding them. */
AdminCredentials parseAdminCredentials(const QString &stderrText);
/*! \brief The server's web address from the text of its config.json; none when it has no port. */
std::optional<QString> serverAddress(const QString &configJson);

/*! \brief Sets \a text as the administrator password (a random one when empty). */
QCoro::Task<AdminCredentials> setAdminPassword(Host *host, QString dataDir, QString text);
/*! \brief Switches off two-factor authentication; the executable's error-stream text. */
QCoro::Task<QString> cancelTwoFactor(Host *host, QString dataDir);

/*! \brief Opens the running server's web interface; does nothing while there is no config.json. */
void openInBrowser(Host &host, const QString &dataDir);
void openConfigFile(Host &host, const QString &dataDir);
void openLogFolder(Host &host, const QString &dataDir);

} // namespace skein
