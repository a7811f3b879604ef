#include "platform.h"

#include <QDir>
#include <QStandardPaths>

namespace skein::platform {

QString osType()
{
    return QStringLiteral("Linux");
}
QString executableSuffix()
{
    return {};
}
bool terminatesPolitely()
{
    return true;
}
void prepareChild(QProcess &) {}

QString instanceSocketName(const QString &identifier)
{
    // The runtime dir is the user's own (0700), so nobody else can reach or squat the socket.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation))
        .filePath(identifier + QStringLiteral(".sock"));
}

} // namespace skein::platform
