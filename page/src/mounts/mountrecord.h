#pragma once

#include "host.h"

#include <QDebug>
#include <QPointer>
#include <QString>
#include <QStringList>

namespace skein {

/*! \brief One mount: a server folder, a local place for it and the rclone options, plus the
    runtime state of its rclone process. */
struct MountRecord {
    QString id;
    QString src;
    QString dst;
    bool mountOnStart = false;
    bool networkMode = false;
    QString cacheMode = QStringLiteral("off");
    QString customArgs;

    // Runtime, never used after loading. The child is also the command its events arrive through.
    QPointer<ChildProcess> child;
    qint64 pid = 0;
    // Identity of the process whose output `logs` holds: the current one or the last one.
    quint64 logOwner = 0;
    QStringList logs;

    bool mounted() const { return !child.isNull(); }
    /*! \brief True when the user-set fields equal those of \a other. */
    bool sameSettings(const MountRecord &other) const;
};

/*! \brief 21 characters of [0-9a-zA-Z_-], each from one byte of the system's strong random source. */
QString newMountId();

/*! \brief The character \a value (its low 6 bits) stands for in a mount id. */
QChar mountIdChar(quint8 value);

QDebug operator<<(QDebug debug, const MountRecord &record);

} // namespace skein
