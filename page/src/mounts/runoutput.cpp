#include "runoutput.h"

#include "logs/logrender.h"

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
    uploads.read(line);
    if (isErrorLine(line)) {
        lastErrorLine = logCopyText(line).trimmed(); // told in the row, the tray and notifications
        ++errorLines;
    }
    return line;
}

} // namespace skein
