#pragma once

// The page's permission scopes. Each check returns what the host may act on, or throws HostError
// with a clear text; a refused request does nothing.

#include "host.h"

#include <QString>
#include <QUrl>

namespace skein::scopes {

/*! \brief The program file behind \a program: sidecars in \a programDir, system commands from PATH. */
QString resolveProgram(Program program, const QString &programDir);
/*! \brief True for the programs that live beside this one: the server and rclone. */
bool isSidecar(Program program);
/*! \brief True for children that must outlive a dead program long enough to clean up (rclone
    unmounts): their output goes through pseudo-terminals, where a write after our death fails
    instead of killing the writer. */
bool outputThroughTerminal(Program program);
/*! \brief The failure for a sidecar \a program whose file is not at \a path: names the file and
    where it is looked for, so whoever installed the program knows what to put where. */
HostError missingSidecar(Program program, const QString &path);
/*! rief The normalised address when  url is plain HTTP to the loopback host under /api/, to
    one of the rclone remote control methods of config::rcloneControlPaths, or, for a PROPFIND
    ( method) alone, under the server's share /dav/. */
QUrl checkHttpUrl(const QString &url, const QByteArray &method = "GET");
/*! \brief \a name when it is a file name alone, to suggest in a save dialog: no folder, no `..`. */
QString checkFileName(const QString &name);
/*! \brief The absolute path of \a path (absolute, or relative to \a dataDir) when it lies inside
    \a dataDir once `..` and symbolic links are resolved. */
QString confinePath(const QString &dataDir, const QString &path);

} // namespace skein::scopes
