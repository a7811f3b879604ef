#pragma once

#include "host.h"
#include "mountrecord.h"

#include <QList>
#include <QString>

#include <QCoroTask>

namespace skein {

class Mount;

/*! \brief What stands in the way of mounting onto a folder, found before anything starts. */
struct TargetCheck {
    enum class Kind {
        Fine,
        Taken,      ///< another mount of the list uses the folder
        Missing,    ///< no folder there (it can be made)
        NotEmpty,   ///< files are in it, and the user did not agree to mount over them
        NotAFolder, ///< a file or something else is there
    };
    Kind kind = Kind::Fine;
    QString path;  ///< the folder as the user wrote it
    QString other; ///< Taken: the other mount's source
};

/*! \brief True when \a a and \a b name the same place, however written ("/mnt/a/" and "/mnt//a"). */
bool sameTarget(const QString &a, const QString &b);

/*! \brief The mount of \a mounts other than \a except whose target is \a dst; none when there is none. */
const Mount *targetOwner(const QList<Mount *> &mounts, const QString &dst, const Mount *except);

/*! \brief Looks at \a settings' target for the mount \a except of \a mounts (none for a new one): a
    folder another mount uses, one that is missing or not a folder, or one with files in it unless
    allowNonEmpty says the user agreed. A drive letter on Windows, an empty target and a place where
    an rclone mount already is (ours, or one left behind that the start clears) are not looked into. */
QCoro::Task<TargetCheck> checkTarget(Host host, const QList<Mount *> &mounts, MountSettings settings,
                                     const Mount *except);

} // namespace skein
