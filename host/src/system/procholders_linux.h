#pragma once

// Which processes hold a folder, read from /proc: their working folders and open files.

#include "host.h"

#include <QList>
#include <QString>

namespace skein::procholders {

/*! \brief True when \a target (a /proc link's text) is \a folder or lies inside it. */
bool liesInside(const QByteArray &target, const QByteArray &folder);

/*! \brief The processes in \a procRoot (normally "/proc") other than \a selfPid whose working folder
    or an open file lies inside \a folder (an absolute path without links). The look ends after
    \a timeLimitMs or once \a entryLimit links were read, with what it found by then; processes not
    ours to look at are passed over. */
QList<FolderHolder> holdersOf(const QString &folder, qint64 selfPid, const QString &procRoot, int timeLimitMs,
                              int entryLimit);

} // namespace skein::procholders
