#pragma once

#include "host.h"

#include <QDebug>
#include <QPointer>
#include <QString>
#include <QStringList>

namespace skein {

/*! \brief What the user sets for a mount: a server folder, a local place for it and the rclone options. */
struct MountSettings {
    QString src;
    QString dst;
    bool mountOnStart = false;
    bool networkMode = false;
    QString cacheMode = QStringLiteral("off");
    QString customArgs;

    friend bool operator==(const MountSettings &, const MountSettings &) = default;
};

/*! \brief The state of a mount's rclone process in this run of the program; never used after loading. */
struct MountRuntime {
    // The child is also the command its events arrive through.
    QPointer<ChildProcess> child;
    qint64 pid = 0;
    // Identity of the process whose output `logs` holds: the current one or the last one.
    quint64 logOwner = 0;
    QStringList logs;

    bool mounted() const { return !child.isNull(); }
    /*! \brief Forgets the process; its log stays. */
    void clearProcess()
    {
        child = nullptr;
        pid = 0;
    }
};

/*! \brief One mount: its identity, its settings and the runtime state of its rclone process. */
struct MountRecord {
    QString id;
    MountSettings settings;
    MountRuntime runtime;

    bool mounted() const { return runtime.mounted(); }
};

/*! \brief 21 characters of [0-9a-zA-Z_-], each from one byte of the system's strong random source. */
QString newMountId();

/*! \brief The character \a value (its low 6 bits) stands for in a mount id. */
QChar mountIdChar(quint8 value);

QDebug operator<<(QDebug debug, const MountSettings &settings);
QDebug operator<<(QDebug debug, const MountRecord &record);

} // namespace skein
