#pragma once

// What differs between the three systems for the host's own facilities. One file per system.

#include "host.h"

#include <QString>

#include <optional>
#include <utility>

class QProcess;

namespace skein::platform {

OsType osType();
/*! \brief The executable suffix of this system ("" or ".exe"). */
QString executableSuffix();
/*! \brief True where children get a polite termination request before they are killed. */
bool terminatesPolitely();
/*! \brief Per-system preparation of a QProcess child before it starts (no console window on Windows);
    Linux starts its children without QProcess (childrun_linux.cpp).
    \a outputFd and \a errorFd, when not -1, become the child's standard output and error. A child
    that \a cleansUpAfterUs (rclone unmounting) is asked to end once, after the last of our threads
    has gone, where the system tells children of our death; others simply end with us. */
void prepareChild(QProcess &process, int outputFd = -1, int errorFd = -1, bool cleansUpAfterUs = false);
/*! \brief The exit code and signal of a QProcess child Qt reports as crashed with \a exitCode. */
std::pair<std::optional<int>, std::optional<int>> crashEnd(int exitCode);
/*! \brief Who holds the listening TCP socket on \a port, as Host::portHolder answers it. */
PortHolder portHolder(quint16 port, qint64 pid);
/*! \brief Other processes holding the folder \a path, as Host::folderHolders answers it. */
QList<FolderHolder> folderHolders(const QString &path);
/*! \brief Opens \a path for reading without waiting (a FIFO with no writer answers at once); a
    handle, or -1. */
int openForReading(const QString &path);
/*! \brief True when the open \a handle is a regular file. */
bool isRegularFile(int handle);
void closeHandle(int handle);
/*! \brief Flushes the open file \a handle to disk. */
bool syncFile(int handle);
/*! \brief Makes a rename inside \a dir durable where the system needs that (best effort). */
void syncDirectory(const QString &dir);
/*! \brief Makes \a folder (its parents too) where missing, open to its owner alone, and takes other users'
    access away from an existing one this user owns. False when it is not there afterwards. */
bool makePrivateFolder(const QString &folder);
/*! \brief \a text written as a tray menu label that shows as it stands: '&' would be a mnemonic.
    \a platformMenu: the menu is handed to the system's own menus (on Linux that is the D-Bus menu,
    where '_' is the mnemonic). */
QString trayMenuText(QString text, bool platformMenu);
/*! \brief The folder of the single-instance lock and socket, which only this user can use: the
    runtime folder when the session has one (XDG_RUNTIME_DIR, owned by the user and closed to others),
    else a folder of the user's own made for it (0700). Nothing, with \a problem saying why, when the
    folder there belongs to someone else or is open to others: never a shared place instead. Where
    the system keeps local sockets per user anyway (Windows), the empty text with no problem. */
QString instanceFolder(std::optional<HostError> *problem);
/*! \brief Local socket name for the single-instance hand-over in \a folder (instanceFolder()). */
QString instanceSocketName(const QString &folder, const QString &identifier);

} // namespace skein::platform
