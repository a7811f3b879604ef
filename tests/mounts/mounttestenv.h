#pragma once

// A stand-in server with one Local storage and the test host, in temporary folders.

#include "mounts/mountstore.h"
#include "server/serverstore.h"
#include "settle.h"
#include "testhost.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace skein::test {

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
    TestHost &host() { return *m_host; }
    ServerStore &server() { return *m_server; }
    /*! \brief A new folder to mount onto. */
    QString newMountPoint(const QString &name);

private:
    QTemporaryDir m_dir;
    std::unique_ptr<TestHost> m_host;
    std::unique_ptr<ServerStore> m_server;
    QString m_error;
};

} // namespace skein::test
