#include "mounttable.h"

namespace skein {

// Drive letters have no mount table to read; the probe alone tells whether a mount answers.
std::optional<QList<MountTableEntry>> readMountTable()
{
    return std::nullopt;
}

} // namespace skein

namespace skein {

// This system tells of no changes: every look reads the table.
struct MountTableWatch::Watch {};

MountTableWatch::MountTableWatch(QObject *parent) : QObject(parent) {}

MountTableWatch::~MountTableWatch() = default;

std::optional<QList<MountTableEntry>> MountTableWatch::table()
{
    return readMountTable();
}

} // namespace skein
