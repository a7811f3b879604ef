/*
 * Windows' own answers about programs, children and the instance socket, chiefly that children
 * start without a console window.
 */
#include "platform.h"

#include <QProcess>

#include <windows.h>

namespace skein::platform {

QString osType()
{
    return QStringLiteral("Windows_NT");
}
QString executableSuffix()
{
    return QStringLiteral(".exe");
}
// Console programs ignore a polite close; they are killed outright.
bool terminatesPolitely()
{
    return false;
}

void prepareChild(QProcess &process)
{
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments *args) { args->flags |= CREATE_NO_WINDOW; });
}

QString instanceSocketName(const QString &identifier)
{
    // Ending in the user's name keeps two users apart: "app" becomes "app-ann" for ann.
    return identifier + QLatin1Char('-') + qEnvironmentVariable("USERNAME");
}

} // namespace skein::platform
