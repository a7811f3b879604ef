#pragma once

// A stand-in server with one Local storage and a host, in temporary folders: the light host
// (lighthost.h) for the logic suites, the real one (testhost.h) where a suite needs the system's
// services. The suite includes the one it uses before this file.

#include "mounts/mountstore.h"
#include "server/serverstore.h"
#include "settings/preferences.h"
#include "settle.h"

#include <QDeadlineTimer>
#include <QTest>

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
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

/*! \brief Mounts every mount of \a store marked for start, now; each failure's text goes to
    \a onFailure. */
void mountMarkedForStart(MountStore &store, const std::function<void(const QString &)> &onFailure = {});

/*! \brief Stops a process for a while; it always goes on again, also when a check fails. */
class Paused {
public:
    explicit Paused(qint64 pid);
    ~Paused() { resume(); }
    void resume();

private:
    qint64 m_pid;
};

/*! \brief The stand-in server's folders and config.json below \a root, on a port of its own. */
void prepareStandIn(const QString &root, const QString &storageFolder);
/*! \brief Creates the Local storage at /local over \a storageFolder; empty, or what failed. */
QString createLocalStorage(Host host, ServerStore &server, const QString &storageFolder);

/*! \brief The stand-in server with the Local storage /local, over a host of type \a H. */
template <class H> class MountTestEnvOf {
public:
    /*! \brief Starts the stand-in server and creates a Local storage at /local. Check ok() after. */
    MountTestEnvOf()
    {
        prepareStandIn(m_dir.path(), storageFolder());
        m_host = std::make_unique<H>(typename H::Paths{QStringLiteral(SKEIN_BIN_DIR), path(QStringLiteral("data")),
                                                       path(QStringLiteral("storage.json"))});
        m_prefs = std::make_unique<Preferences>(*m_host);
        m_server = std::make_unique<ServerStore>(*m_host, *m_prefs);
        m_server->setDataDir(path(QStringLiteral("data")));
        m_error = settle(m_server->startServer()).failure();
        if (m_error.isEmpty())
            m_error = createLocalStorage(*m_host, *m_server, storageFolder());
    }
    ~MountTestEnvOf()
    {
        if (m_server)
            settle(m_server->stopServer());
        m_server.reset();
        if (m_host)
            m_host->shutdownChildren();
    }

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString storageFolder() const { return path(QStringLiteral("storage")); }
    H &host() { return *m_host; }
    ServerStore &server() { return *m_server; }
    Preferences &prefs() { return *m_prefs; }
    /*! \brief A new folder to mount onto. */
    QString newMountPoint(const QString &name)
    {
        const QString dir = path(QStringLiteral("mnt/") + name);
        QDir().mkpath(dir);
        return dir;
    }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<H> m_host;
    std::unique_ptr<Preferences> m_prefs;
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
