#pragma once

#include "host.h"
#include <QList>
#include <QObject>
#include <QString>

#include <exception>
#include <memory>
#include <optional>

#include <QCoroTask>

namespace skein {

class ServerStore;
struct FolderHolder;

/*! \brief The processes holding a folder as the log and the toasts name them: "1234 (bash), 99 (less)". */
QString holdersText(const QList<FolderHolder> &holders);

/*! \brief Frees the mount point \a dst with the system's unmount command (nothing on Windows),
    detaching it while still in use when \a lazy. Its exit code is not looked at; only a command
    that cannot run fails. */
QCoro::Task<> unmountMountPoint(Host host, QString dst, bool lazy = false);

/*! \brief Whether the system's mount table has an rclone mount at \a dst; nothing when the system
    cannot tell. */
std::optional<bool> rcloneMountedAt(Host host, const QString &dst);

/*! \brief Frees \a dst of an rclone mount that no process of ours serves (the caller knows none
    does): a dead one left by a killed rclone, or one whose rclone outlived an earlier run. Lazily
    when it is in use. Resolves with the line for the record's log, or nothing when none was there. */
QCoro::Task<QString> clearDeadMount(Host host, QString dst);

/*! \brief Writes mount.conf in dataDir for the token gate's port, once the gate is open for our own
    server (ServerStore::openGate; owner-only, replaced atomically); resolves with its path. */
QCoro::Task<QString> writeRcloneConfig(ServerStore &server);

/*! \brief writeRcloneConfig() once for the starts that ask while it is under way (mounts marked for
    start come up together): they share one gate opening and one write. A start asking after it ended writes
    the file anew. */
class RcloneConfigWriter : public QObject {
    Q_OBJECT
public:
    explicit RcloneConfigWriter(ServerStore &server, QObject *parent = nullptr);

    /*! \brief Resolves with the path of mount.conf written for this call or the one under way. */
    QCoro::Task<QString> write();

Q_SIGNALS:
    /*! \brief The write under way ended, written or failed. */
    void finished();

private:
    struct Round {
        QString path;
        std::exception_ptr failure;
    };
    ServerStore &m_server;
    std::shared_ptr<Round> m_round; // the write under way
};

} // namespace skein
