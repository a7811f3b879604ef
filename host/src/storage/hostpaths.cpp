/*
 * Puts together the host's per-user locations from Qt's standard paths and the application
 * identifier, without creating any folder.
 */
#include "hostpaths.h"

#include "hostconfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace skein {

HostPaths HostPaths::standard()
{
    // The generic locations contain no application name of their own, so the identifier is joined
    // on here.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return HostPaths{QCoreApplication::applicationDirPath(), QDir(data).filePath(config::identifier),
                     standardStorageFile()};
}

QString HostPaths::standardStorageFile()
{
    const QString conf = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(conf).filePath(config::identifier + QStringLiteral("/storage.json"));
}

} // namespace skein
