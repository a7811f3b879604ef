/*
 * Extracts the admin token from a command's error output in two layers: a lenient parser that
 * returns whatever it finds, and a strict check on top that returns a plausible token or throws
 * with the last line said.
 */
#include "admintoken.h"

#include "core/pageerror.h"
#include "logs/logrender.h"

#include <QRegularExpression>
#include <QStringList>

namespace skein {

QString parseAdminToken(const QString &stderrText)
{
    static const QString marker = QStringLiteral("Admin token: ");
    // Without the marker the first line of the whole text is returned, so a result alone does not
    // prove a token was printed.
    const qsizetype at = stderrText.lastIndexOf(marker);
    // The token ends with its line: nothing printed after it may become part of it.
    QString token =
        (at < 0 ? stderrText : stderrText.mid(at + marker.size())).section(QLatin1Char('\n'), 0, 0).trimmed();
    if (token.startsWith(QLatin1Char('"')))
        token.remove(0, 1);
    if (token.endsWith(QLatin1Char('"')))
        token.chop(1);
    return token;
}

QString checkedAdminToken(const QString &stderrText)
{
    static const QRegularExpression plausible(QStringLiteral("^[A-Za-z0-9._~+/=-]{8,4096}$"));
    QString token = parseAdminToken(stderrText);
    // The marker is tested as well because a one-word complaint such as "forbidden" would pass the
    // pattern.
    if (stderrText.contains(QStringLiteral("Admin token: ")) && plausible.match(token).hasMatch())
        return token;
    QStringList lines = logPlainText(stderrText).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // SkipEmptyParts keeps lines of mere spaces, which would otherwise hide the real last message.
    lines.removeIf([](const QString &line) { return line.trimmed().isEmpty(); });
    const QString said = lines.isEmpty() ? QString() : lines.last().trimmed().left(300);
    if (said.isEmpty())
        throw PageError(QStringLiteral("the server printed no admin token"), QStringLiteral("error_no_admin_token"));
    throw PageError(QStringLiteral("the server printed no admin token; it said: %1").arg(said),
                    QStringLiteral("error_no_admin_token_said"), {{QStringLiteral("said"), said}});
}

} // namespace skein
