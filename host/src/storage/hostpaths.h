#pragma once

#include <QString>

namespace skein {

/*! \brief Where the host finds its sidecars and keeps the page's files. */
struct HostPaths {
    QString programDir;  // folder of the sidecars (<programDir>/skein, <programDir>/rclone)
    QString dataDir;     // the per-user data dir joined with the application identifier
    QString storageFile; // page local storage: one owner-only JSON file in the per-user config dir
    /*! \brief The real locations for this user. Needs the application object. */
    static HostPaths standard();
    /*! \brief The real storageFile for this user; needs no application object. */
    static QString standardStorageFile();
};

} // namespace skein
