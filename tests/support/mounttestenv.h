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
/*! \brief A folder that answers, unlike a dead mount point ("Transport endpoint is not connected"). */
bool answers(const QString &path);

/*! \brief The share's /local at \a dst, with \a customArgs. */
MountSettings localMount(const QString &dst, const QString &customArgs = {});
/*! \brief The health of the mount \a id now (NotMounted when there is none). */
MountHealth healthOf(const MountStore &store, const QString &id);
/*! \brief Adds \a settings to \a store and waits for it; the new mount's id, or empty with the
    failure logged. */
QString addOk(MountStore &store, const MountSettings &settings);

/*! \brief Stops a process for a while; it always goes on again, also when a check fails. */
class Paused {
public:
    explicit Paused(qint64 pid);
    ~Paused() { resume(); }
    void resume();

private:
    qint64 m_pid;
};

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

/*! \brief Awaits a store operation and fails the test with its text when it fails. */
#define AWAIT_OK(task)                                                                                                 \
    do {                                                                                                               \
        const QString failure_ = ::skein::test::settle(task).failure();                                                \
        QVERIFY2(failure_.isEmpty(), qPrintable(failure_));                                                            \
    } while (false)
