#include "hostconfig.h"

static void initHostResources()
{
    Q_INIT_RESOURCE(host);
}

namespace skein::config {

void initResources()
{
    initHostResources();
}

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
