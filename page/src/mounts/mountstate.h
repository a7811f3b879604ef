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
    QStringList log;     // the log as kept
};

/*! \brief The stored form: {"state": {"mounts": [...], "showPrerequisites": b}, "version": 0}. \a runs
    go with the mounts of the same index; a mount without one has no process and an empty log. */
QString mountStateToStored(const MountState &state, const QList<StoredRun> &runs = {});

/*! \brief Reads a stored value. Absent, unreadable or another version: the defaults. Members the
    stored state lacks (or holds with another type) keep their defaults. */
MountState mountStateFromStored(const std::optional<QString> &stored);

} // namespace skein
