#pragma once

#include "mountlistmodel.h"
#include "mountprocess.h"
#include "mountrecord.h"
#include "mountstate.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace skein {

class Host;
class MountFiguresWatch;
class MountHealthCheck;
class ServerStore;

/*! \brief The mount records with their runtime state (rclone process, log), kept in page local
    storage under "mount", and the operations that act on them.

    Each operation and each process event finds its record by id when it runs. A change of a
    record's settings (add, edit, remove, the prerequisites switch, the start-up reset) is saved at
    once; a change caused only by log lines or process handles is saved at most once per
    logSaveInterval(), and flushed when the store goes away. */
class MountStore : public QObject {
    Q_OBJECT
public:
    /*! \brief Loads the stored state (defaults when absent, unreadable or of another version). */
    MountStore(Host &host, ServerStore &server, QObject *parent = nullptr);
    ~MountStore() override;

    Host &host() const { return m_host; }
    ServerStore &server() const { return m_server; }

    const QList<MountRecord> &mounts() const { return m_state.mounts; }
    /*! \brief The record with \a id as it is now, if any. */
    std::optional<MountRecord> find(const QString &id) const;
    bool showPrerequisites() const { return m_state.showPrerequisites; }
    void setShowPrerequisites(bool show);

    /*! \brief Starts a new record with \a settings and a new id, and appends it. A bandwidth limit
        rclone would not take fails it first (checkBandwidthLimit). */
    QCoro::Task<MountRecord> add(MountSettings settings);
    /*! \brief Stops the record \a id as it is stored, then starts it with \a settings and stores it.
        When only the bandwidth limit changed on a running mount, its rclone takes the new one through
        its remote control instead, and nothing is mounted again. */
    QCoro::Task<> edit(QString id, MountSettings settings);
    /*! \brief Stops the record if it has a process, then removes it. */
    QCoro::Task<> rm(QString id);
    QCoro::Task<> mount(QString id);
    QCoro::Task<> unmount(QString id);
    /*! \brief Mounts a failed or unhealthy record again: a process it still has is killed at once and
        its mount detached (it does not answer, so nothing would come of a wait), then a new one starts. */
    QCoro::Task<> remount(QString id);
    /*! \brief Marks a record that is not mounted as waiting for the server: resumeWaiting() mounts it. */
    void waitForServer(const QString &id);
    /*! \brief Looks at the health of every running mount now, not at the next round. */
    void checkHealthNow();
    /*! \brief How often the health of a mount that is up is looked at (2 s). */
    void setHealthInterval(int ms);
    /*! \brief How often the figures of a mount that is up are asked for (1.5 s). */
    void setFiguresInterval(int ms);
    /*! \brief The figures of every running mount that has them, added up; nothing when none has. */
    std::optional<MountFigures> totalFigures() const;
    /*! \brief Appends a line of the program's own to the log of \a id. */
    void addNote(const QString &id, const QString &line);
    /*! \brief Mounts every record marked for start, all at the same moment; each failure's text goes
        to \a onFailure. */
    void mountMarkedForStart(std::function<void(const QString &)> onFailure);
    /*! \brief Marks every record for start as waiting for the server: resumeWaiting() mounts them. */
    void waitForServerOnStart();
    /*! \brief The server is going away: every mount stops and waits for it to come back. A \a planned
        stop lets each wait for its queued uploads while the server can still take them; otherwise
        rclone is killed at once and its mount detached, so nothing talks to whoever takes the port
        next. Never throws. */
    QCoro::Task<> suspendAll(bool planned);
    /*! \brief Our server runs again: mounts every record waiting for it; each failure's text goes to
        \a onFailure. */
    void resumeWaiting(std::function<void(const QString &)> onFailure);
    /*! \brief Unmounts every record at the same time; fails with the first failure once all ended. */
    QCoro::Task<> unmountAll();
    /*! \brief Replaces the record with the same id, in place; an unknown id changes nothing. */
    void update(const MountRecord &record);
    /*! \brief Start-up: empties every log and clears every process handle, then saves. */
    void resetRuntimeState();
    /*! \brief Start-up: frees each record's destination of an rclone mount that no process of ours
        serves (left by a crash or a killed rclone); the record's log says so. */
    QCoro::Task<> clearDeadMounts();

    /*! \brief Records with an operation under way (mount, unmount, edit, remove), whoever asked for it. */
    QSet<QString> busyIds() const;
    /*! \brief The records as a list model: every change of the list announced as its rows. */
    const MountListModel *listModel() const { return m_list.get(); }
    bool isBusy(const QString &id) const { return m_busy.value(id) > 0; }

    /*! \brief True when some running mount still has uploads queued. */
    bool hasQueuedUploads() const;
    /*! \brief How many files the running mounts have queued for upload, all together. */
    int queuedUploads() const;
    /*! \brief How long a stop waits for rclone's queued uploads before it goes on all the same. */
    void setUploadWaitLimit(int ms) { m_uploadWaitLimitMs = ms; }
    int uploadWaitLimit() const { return m_uploadWaitLimitMs; }

    /*! \brief Writes the stored form now if a coalesced or failed save is pending. Never throws. */
    void flush();
    /*! \brief Coalescing interval for saves caused by log lines and process handles; 0 saves each at once. */
    void setLogSaveInterval(int ms);
    int logSaveInterval() const { return m_saveTimer.interval(); }

Q_SIGNALS:
    /*! \brief Records were added, removed or all reset. */
    void mountsChanged();
    /*! \brief One record was replaced (settings, process handle or a whole new log). */
    void recordChanged(const QString &id);
    void logAppended(const QString &id, const QString &line);
    /*! \brief A stop went on after uploadWaitLimit() with \a files still queued for upload; they stay
        in rclone's cache and go up at the record's next mount. */
    void uploadsLeftBehind(const QString &id, const QStringList &files);
    /*! \brief The upload queue of some running mount grew or shrank. */
    void uploadsChanged();
    /*! \brief The figures of \a id changed, came or went (they change nothing else of the record). */
    void figuresChanged(const QString &id);
    /*! \brief A stop found the mount at \a dst busy and detached it; \a holders are the processes that
        were still in it, as far as the system tells. */
    void busyDetached(const QString &id, const QString &dst, const QList<skein::FolderHolder> &holders);
    void showPrerequisitesChanged(bool show);
    /*! \brief An operation on \a id began or ended. */
    void busyChanged(const QString &id);
    /*! \brief Saving failed (a full or read-only disk). The state stays in memory and the save is
        tried again; emitted once until a save succeeds. */
    void saveFailed(const QString &text);

private:
    friend class MountHealthCheck;
    friend class MountFiguresWatch;
    friend class BusyMark;
    QCoro::Task<> editNow(QString id, MountSettings settings);
    // True when \a settings differ from \a record's only in a limit its running rclone took live.
    QCoro::Task<bool> changeLimitInPlace(MountRecord record, MountSettings settings);
    QCoro::Task<> rmNow(QString id);
    QCoro::Task<> mountNow(QString id);
    QCoro::Task<> unmountNow(QString id);
    QCoro::Task<> remountNow(QString id);
    QCoro::Task<> suspend(QString id, bool planned);
    // Kills the record's rclone at once and detaches its mount: no upload wait, nothing to reach.
    QCoro::Task<MountRecord> dropProcess(MountRecord record);
    QCoro::Task<> resume(QString id);
    void markBusy(const QString &id, int delta);
    // Starts rclone for \a record: resolves with the record holding the new process and a fresh log,
    // to be stored by the caller. Output that arrives before it is stored is held for it.
    QCoro::Task<MountRecord> startProcess(MountRecord record);
    // Kills the record's process (if any) and unmounts its dst; resolves with the record without
    // process, its log as it was.
    QCoro::Task<MountRecord> stopProcess(MountRecord record);
    // A child still starting has its events held until its record is stored; a child that is no
    // longer the record's own changes nothing but may still end the log it wrote.
    void watchProcess(const QString &id, ChildProcess *child);
    void releaseProcess(quint64 childId);
    // Waits, bounded, until the process of \a id (\a owner) has no queued uploads.
    QCoro::Task<> waitForUploads(QString id, quint64 owner);
    // Records the health of the process \a owner of \a id; a later process's record is left alone.
    void setHealth(const QString &id, quint64 owner, MountHealth health, const QString &detail = {});
    // What the remote control of the process \a owner of \a id told (figures it gave mean its port was
    // found its own); a later process's record is left alone.
    void setFigures(const QString &id, quint64 owner, std::optional<MountFigures> figures);
    // Its remote control failed: no figures, and the log says why once per process.
    void noteRemoteTrouble(const QString &id, quint64 owner, const QString &text);
    // A process was started or replaced: health and figures are looked at from now on.
    void watchRunning();
    /*! The dead mount a killed rclone left at \a dst cleared, unless a live mount of ours is there; the
        line to log, or empty when there was none. */
    QCoro::Task<QString> clearDeadMountAt(QString dst);
    bool liveAt(const QString &dst, const QString &exceptId) const;
    void appendLine(int index, const QString &line);
    int indexOf(const QString &id) const;
    void onLine(const QString &id, quint64 childId, const QString &line);
    void onEnd(const QString &id, quint64 childId, const QString &line);
    void store(const MountRecord &record, bool append);
    void saveNow();
    void saveSoon();

    Host &m_host;
    ServerStore &m_server;
    RcloneConfigWriter m_configWriter;
    MountState m_state;
    QTimer m_saveTimer;
    QTimer m_retryTimer;
    bool m_dirty = false;
    bool m_saveFailing = false;
    bool m_ending = false;
    QString m_savedText; // what local storage holds: the same text is not written again

    // Output of children whose start has not been stored yet, by child id.
    struct Held {
        QStringList lines;
        bool ended = false;
    };
    QHash<quint64, Held> m_held;
    QHash<QString, int> m_busy; // operations under way, by record id
    // Records mounting again after the server came back: what was written into the bare folder
    // meanwhile must not keep the mount away (it stays there, under the mount).
    QSet<QString> m_resuming;
    int m_uploadWaitLimitMs = 60000;
    std::unique_ptr<MountHealthCheck> m_health;
    std::unique_ptr<MountFiguresWatch> m_figures;
    std::unique_ptr<MountListModel> m_list; // over m_state.mounts and m_busy, made after them
};

} // namespace skein
