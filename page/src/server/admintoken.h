#pragma once

// The administrator token as the server's `admin token` command prints it.

#include <QString>

namespace skein {

/*! \brief The admin token inside the error output of `admin token`: the text after the last
    "Admin token: ", trimmed, without one surrounding pair of double quotes. */
QString parseAdminToken(const QString &stderrText);
/*! \brief The admin token `admin token` printed in \a stderrText, once it printed its marker and a
    token of the characters tokens have (letters, digits, "._~+/=-", 8 to 4096 of them). Otherwise
    throws PageError naming what the server said instead (its last line, as plain text): the
    server's complaint is never taken for a token. */
QString checkedAdminToken(const QString &stderrText);

} // namespace skein
