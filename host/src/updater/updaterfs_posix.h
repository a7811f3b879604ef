#pragma once

// Small file-system helpers shared by the unpacking and the install of an update (Linux, macOS).

#include "host.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace skein::updater::fs {

inline QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

inline QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

inline QString lastError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// \a why with its table key (\a key, \a values) when it has one.
inline QVariant reasonValue(const QString &why, const char *key, const QVariantMap &values)
{
    return key ? QVariant(HostError(why, QString::fromLatin1(key), values).asValue()) : QVariant(why);
}

inline HostError badPackage(const QString &why, const char *key = nullptr, const QVariantMap &values = {})
{
    return HostError(QStringLiteral("The update package cannot be installed: %1").arg(why),
                     QStringLiteral("host_update_bad_package"),
                     {{QStringLiteral("why"), reasonValue(why, key, values)}});
}

// Flushes a file or folder to the disk, so that a power cut cannot leave it empty or half-renamed.
inline bool syncPath(const QString &path, bool folder)
{
    const int fd = ::open(encoded(path).constData(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace skein::updater::fs
