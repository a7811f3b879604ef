#include "mounttarget.h"

#include "mount.h"
#include "mountprocess.h"

#include <QDir>

namespace skein {

namespace {
// A folder that does not answer this soon is taken as it is: the start tells what is wrong with it.
constexpr int lookTimeoutMs = 3000;
} // namespace

bool sameTarget(const QString &a, const QString &b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    return QDir::cleanPath(QDir::fromNativeSeparators(a)) == QDir::cleanPath(QDir::fromNativeSeparators(b));
}

const Mount *targetOwner(const QList<Mount *> &mounts, const QString &dst, const Mount *except)
{
    for (const Mount *mount : mounts)
        if (mount != except && !mount->isRemoved() && sameTarget(mount->settings().dst, dst))
            return mount;
    return nullptr;
}

QCoro::Task<TargetCheck> checkTarget(Host host, const QList<Mount *> &mounts, MountSettings settings,
                                     const Mount *except)
{
    TargetCheck check;
    check.path = settings.dst;
    if (settings.dst.isEmpty())
        co_return check;
    // Looked at before the first wait: the list may change while the folder is looked at.
    if (const Mount *other = targetOwner(mounts, settings.dst, except)) {
        check.kind = TargetCheck::Kind::Taken;
        check.other = other->settings().src;
        co_return check;
    }
    if (host.system.osType() == OsType::Windows || rcloneMountedAt(host, settings.dst) == true)
        co_return check;
    switch (co_await host.system.folderState(settings.dst, lookTimeoutMs)) {
    case FolderState::Missing:
        check.kind = TargetCheck::Kind::Missing;
        break;
    case FolderState::NotAFolder:
        check.kind = TargetCheck::Kind::NotAFolder;
        break;
    case FolderState::NotEmpty:
        if (!settings.allowNonEmpty)
            check.kind = TargetCheck::Kind::NotEmpty;
        break;
    case FolderState::Empty:
    case FolderState::Unanswered:
        break;
    }
    co_return check;
}

} // namespace skein
