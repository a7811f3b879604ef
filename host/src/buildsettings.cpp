// The build's own settings: the version and where updates come from. Kept apart in the library
// skein_buildsettings so that a test can build the program with other values: an executable that
// compiles this file itself with other definitions never pulls the library's copy.

#include "hostconfig.h"

namespace skein::config {

const QString version = QStringLiteral(SKEIN_VERSION);

QStringList updateSources()
{
    return QString::fromUtf8(SKEIN_UPDATE_SOURCES).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

QByteArray updatePublicKey()
{
    return QByteArrayLiteral(SKEIN_UPDATE_PUBKEY);
}

} // namespace skein::config
