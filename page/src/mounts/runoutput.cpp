#include "runoutput.h"

#include "logs/logrender.h"

#include <algorithm>

namespace skein {

namespace {
bool isErrorLine(const QString &line)
{
    // rclone's levels: "ERROR : ", "CRITICAL: ", and Go's own "Fatal error: ".
    return line.contains(QLatin1String(" ERROR : ")) || line.contains(QLatin1String("CRITICAL")) ||
           line.contains(QLatin1String("Fatal error")) || line.startsWith(QLatin1String("Error: "));
}
} // namespace

QString RunOutput::read(const QString &given)
{
    QString line = given;
    if (control) {
        line = maskControlCredentials(given, *control);
        control->announced = control->announced || announcesRemoteControl(line, control->port);
    }
    if (!gateCredential.isEmpty())
        line.replace(gateCredential, QStringLiteral("XXXX"));
    // Read as the plain text it shows: what it tells (an upload's failure, the last error) reaches
    // the row, the tray and notifications, where terminal codes would show as boxes.
    const bool coded = std::any_of(line.cbegin(), line.cend(), [](QChar c) { return c.unicode() < 0x20; });
    const QString plain = coded ? logCopyText(line) : line;
    uploads.read(plain);
    if (isErrorLine(plain)) {
        lastErrorLine = plain.trimmed();
        ++errorLines;
    }
    return line;
}

} // namespace skein
