#pragma once

// The host of the page's logic suites: one light double of each part (lightprocesses.h,
// lightfiles.h, lightsystem.h, lightdesktop.h), over a temporary folder. Programs, mounts, ports and
// HTTP are real; the desktop only records. Suites that use it link no library of host/src and run
// without a display; the whole-program and view suites use the real host (testhost.h).

#include "host.h"
#include "lightdesktop.h"
#include "lightfiles.h"
#include "lightprocesses.h"
#include "lightsystem.h"

namespace skein::test {

/*! \brief Where a light host keeps its things. */
struct LightPaths {
    QString programDir; // the sidecars: the stand-in server ("skein") and rclone
    QString dataDir;
    QString storageFile;
};

class LightHost {
public:
    using Paths = LightPaths;

    /*! \brief Data in \a root/data, local storage in \a root/storage.json, sidecars from \a programDir. */
    explicit LightHost(const QString &root, const QString &programDir = QStringLiteral(SKEIN_BIN_DIR))
        : LightHost(LightPaths{programDir, root + QStringLiteral("/data"), root + QStringLiteral("/storage.json")})
    {}
    explicit LightHost(const LightPaths &paths)
        : files(paths.dataDir, paths.storageFile), processes(paths.programDir, files)
    {}
    LightHost(const LightHost &) = delete;
    LightHost &operator=(const LightHost &) = delete;

    Host parts() { return Host{processes, files, system, desktop, tray, updates}; }
    operator Host() { return parts(); } // NOLINT(google-explicit-constructor): stores take a Host

    // What the suites ask most, passed on to the part that has it.
    std::optional<QString> storageGet(const QString &key) { return files.storageGet(key); }
    void storageSet(const QString &key, const QString &value) { files.storageSet(key, value); }
    void storageRemove(const QString &key) { files.storageRemove(key); }
    QList<UnreadableValue> unreadableStorage() { return files.unreadableStorage(); }
    QString dataDir() { return files.dataDir(); }
    int liveChildCount() const { return processes.liveChildCount(); }
    void shutdownChildren() { processes.shutdownChildren(); }

    LightFiles files;
    LightProcesses processes;
    LightSystem system;
    LightDesktop desktop;
    LightTrayIcon tray;
    LightUpdates updates;
};

} // namespace skein::test
