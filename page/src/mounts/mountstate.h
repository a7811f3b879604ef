#pragma once

#include "mountrecord.h"

#include <QList>
#include <QString>

#include <optional>

namespace skein {

/*! \brief Everything MountStore keeps under the local-storage key "mount". */
struct MountState {
    QList<MountRecord> mounts;
    bool showPrerequisites = true;
};

/*! \brief The stored form: {"state": {"mounts": [...], "showPrerequisites": b}, "version": 0}. */
QString mountStateToStored(const MountState &state);

/*! \brief Reads a stored value. Absent, unreadable or another version: the defaults. Members the
    stored state lacks (or holds with another type) keep their defaults. */
MountState mountStateFromStored(const std::optional<QString> &stored);

} // namespace skein
