#pragma once

#include "host.h"

#include <QList>

#include <optional>

namespace skein {

/*! \brief The system's mount table now; nothing where the system cannot tell. One file per system. */
std::optional<QList<MountTableEntry>> readMountTable();

/*! \brief The entries of a Linux mountinfo text (/proc/self/mountinfo). */
QList<MountTableEntry> parseMountInfo(const QByteArray &text);

} // namespace skein
