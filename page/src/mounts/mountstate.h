#pragma once

#include "mountrecord.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace skein {

/*! \brief Everything MountStore keeps under the local-storage key "mount". */
struct MountState {
    QList<MountRecord> mounts;
    bool showPrerequisites = true;
};

/*! \brief What the stored form keeps of a mount's process in this run of the program; never read back. */
struct StoredRun {
    qint64 pid = 0;      // 0: no process
    quint64 process = 0; // the child's identity
    QStringList log;     // MountStore writes none (its logs live in memory); older values held them
};

/*! \brief The stored form: {"state": {"mounts": [...], "showPrerequisites": b}, "version": 0}. \a runs
    go with the mounts of the same index; a mount without one has no process and an empty log. */
QString mountStateToStored(const MountState &state, const QList<StoredRun> &runs = {});

/*! \brief How much of a stored value could be read. */
enum class StoredReading {
    Whole,      ///< all of it (or nothing was stored)
    InPart,     ///< some of it; the rest keeps its defaults
    Unreadable, ///< nothing of it: the defaults
};

/*! \brief A stored value as read, and how much of it could be. */
struct MountStateRead {
    MountState state;
    StoredReading reading = StoredReading::Whole;
};

/*! \brief Reads a stored value. Absent: the defaults. Not an object, or another version: the defaults,
    unreadable. Members the stored state lacks keep their defaults; a member held with another type
    keeps its default too, and so does a record's missing id (a new one): read in part. An entry of
    the list that is no object is left out. A text cut short gives what was written before the cut,
    the record being written then only when all its settings were. */
MountStateRead readMountState(const std::optional<QString> &stored);

/*! \brief readMountState()'s state alone. */
MountState mountStateFromStored(const std::optional<QString> &stored);

} // namespace skein
