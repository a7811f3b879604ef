#pragma once

// A stand-in server with one Local storage, a real host and the mount store, in temporary folders.

#include "core/pageerror.h"
#include "desktophost.h"
#include "mounts/mountstore.h"
#include "server/serverstore.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace skein::test {

/*! \brief The failure text of \a task, empty when it succeeded (QCoro::waitFor never returns on a throw). */
template <typename T> QCoro::Task<QString> failureOf(QCoro::Task<T> task)
{
    try {
        co_await task;
    } catch (const std::exception &e) {
        co_return errorDisplayText(e);
    }
    co_return QString();
}

/*! \brief True when \a path is a mount point now (per /proc/self/mountinfo). */
bool isMountPoint(const QString &path);
/*! \brief Neither mounted nor a dead mount: the folder answers as an ordinary one. */
bool isCleanFolder(const QString &path);

class MountTestEnv {
public:
    /*! \brief Starts the stand-in server and creates a Local storage at /local. Check ok() after. */
    MountTestEnv();
    ~MountTestEnv();

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString storageFolder() const { return path(QStringLiteral("storage")); }
    DesktopHost &host() { return *m_host; }
    ServerStore &server() { return *m_server; }
    /*! \brief A new folder to mount onto. */
    QString newMountPoint(const QString &name);

private:
    QTemporaryDir m_dir;
    std::unique_ptr<DesktopHost> m_host;
    std::unique_ptr<ServerStore> m_server;
    QString m_error;
};

} // namespace skein::test
