#pragma once

// What a diagnostics archive never carries: secrets. Pure rules, used on every text that goes in.

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace skein {

/*! \brief What stands where a secret was. */
inline const QString redactedMark = QStringLiteral("<redacted>");

/*! \brief Whether \a name (a JSON member, a setting's key) names a secret: it holds token, secret,
    passw, pwd, key, credential, authoriz, cookie, salt or totp, in any case. */
bool isSecretName(const QString &name);

/*! \brief \a text with every secret it shows replaced by redactedMark:
    - each of \a knownSecrets (of 4 characters or more) wherever it stands;
    - the user information of an address (`scheme://user:pass@host`);
    - the value after a secret-named key and `:` or `=` (`password: x`, `Admin token: "x"`,
      `bearer_token = x`, `"jwt_secret": "x"`, `?token=x`), after an optional Bearer or Basic;
    - the value of a command-line option naming a secret (`--webdav-pass x`, `--api-key=x`);
    - a credential after `Bearer`.
    Applying it twice changes nothing more. */
QString redactText(const QString &text, const QStringList &knownSecrets = {});

/*! \brief The secrets redactText() finds in \a text by its rules (not known ones), so they can be
    removed where they appear without a key too. */
QStringList secretsInText(const QString &text);

/*! \brief \a value with each member whose name isSecretName() replaced by redactedMark (objects and
    arrays whole), at any depth; every other string goes through redactText(). */
nlohmann::ordered_json redactJson(const nlohmann::ordered_json &value, const QStringList &knownSecrets = {});

/*! \brief The strings and numbers under secret-named members of \a value, at any depth, and what
    secretsInText() finds in its other strings. */
QStringList secretsInJson(const nlohmann::ordered_json &value);

} // namespace skein
