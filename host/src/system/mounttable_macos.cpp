#include "mounttable.h"

#include <sys/mount.h>
#include <sys/param.h>
#include <sys/ucred.h>

namespace skein {

std::optional<QList<MountTableEntry>> readMountTable()
{
    struct statfs *mounts = nullptr;
    const int count = ::getmntinfo(&mounts, MNT_NOWAIT); // NOWAIT: never asks a hung file system
    if (count <= 0)
        return std::nullopt;
    QList<MountTableEntry> table;
    for (int i = 0; i < count; ++i)
        table.append({QString::fromUtf8(mounts[i].f_mntonname), QString::fromUtf8(mounts[i].f_fstypename),
                      QString::fromUtf8(mounts[i].f_mntfromname)});
    return table;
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
