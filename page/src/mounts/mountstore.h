#pragma once

#include "host.h"
#include "mount.h"
#include "mountlistmodel.h"
#include "mountprocess.h"
#include "mountpulse.h"
#include "mountstate.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace skein {

class Preferences;
class ServerStore;

/*! \brief The list of mounts, kept in page local storage under "mount", and what acts on all of them.

    Each Mount does its own operations; the store adds and removes mounts, tells of that, and saves
    the list. A change of a mount's settings (add, edit, remove, the prerequisites switch, the
    start-up reset) is saved at once; a change of its process is saved at most once per
    logSaveInterval(), and flushed when the store goes away. The logs live in memory only: the stored
    form keeps its "logs" members, always empty, and a save that would write the text already stored
    writes nothing. */
class MountStore : public QObject {
    Q_OBJECT
public:
    /*! \brief Loads the stored state (defaults when absent, unreadable or of another version). A
        value that could be read only in part, or not at all, is kept (Files::keepUnreadable()) and
        left as it is stored until the user changes the mounts. */
    MountStore(Host host, ServerStore &server, QObject *parent = nullptr);
    ~MountStore() override;

    Host host() const { return m_host; }
    /*! \brief The user's settings, among them whether the Mount tab shows what mounting needs. */
    Preferences &preferences() const;
    ServerStore &server() const { return m_server; }

    /*! \brief The mounts, in their order. */
    const QList<Mount *> &mounts() const { return m_mounts; }
    /*! \brief The mount with \a id, if any. */
    Mount *find(const QString &id) const;
    /*! \brief Calls \a connectOne for every mount now and every one added later (with \a context). */
    void forEachMount(QObject *context, const std::function<void(Mount *)> &connectOne);

    /*! \brief True while many mounts change in one go (all waiting for the server, all starting):
        a listener that redraws from the whole list may do it once, at burstEnded(). */
    bool inBurst() const { return m_burst > 0; }

    /*! \brief Starts a new mount with \a settings and a new id, and appends it once it started. A
        bandwidth limit rclone would not take fails it first (checkBandwidthLimit). */
    QCoro::Task<Mount *> add(MountSettings settings);
    /*! \brief Stops \a mount if it has a process, then removes it. */
    QCoro::Task<> rm(Mount *mount);

    /*! \brief Looks at the health of every running mount now, not at the next round. */
    void checkHealthNow() { m_pulse.lookNow(); }
    /*! \brief Someone can see the mounts, their health and figures (the Mount tab is on screen), or
        no longer can: counted, one call each way. Only then are the figures asked for (and where a
        run needs them, see MountRun::setLogShowsUploads), and the health looked at every
        healthInterval(); with nobody looking, on the events that may change it and on a slow heartbeat. */
    void watch(bool shown) { m_pulse.watch(shown); }
    /*! \brief How often the health of a mount that is up is looked at while someone sees it (2 s). */
    void setHealthInterval(int ms) { m_pulse.setHealthInterval(ms); }
    /*! \brief How often it is looked at while nobody does (5 min). */
    void setRestInterval(int ms) { m_pulse.setRestInterval(ms); }
    /*! \brief How often the figures of a mount that is up are asked for while wanted (1.5 s). */
    void setFiguresInterval(int ms) { m_pulse.setFiguresInterval(ms); }
    /*! \brief The figures of every running mount that has them, added up; nothing when none has. */
    std::optional<MountFigures> totalFigures() const;

    /*! \brief Marks every mount marked for start as waiting for the server: resumeWaiting() mounts them. */
    void waitForServerOnStart();
    /*! \brief The server is going away: every mount stops and waits for it to come back. A \a planned
        stop lets each wait for its queued uploads while the server can still take them; otherwise
        rclone is killed at once and its mount detached, so nothing talks to whoever takes the port
        next. Never throws. */
    QCoro::Task<> suspendAll(bool planned);
    /*! \brief Our server runs again: mounts every mount waiting for it; each failure's text goes to
        \a onFailure. */
    void resumeWaiting(std::function<void(const QString &)> onFailure);
    /*! \brief Unmounts every mount at the same time; fails with the first failure once all ended. */
    QCoro::Task<> unmountAll();
    /*! \brief Start-up: empties every log, then saves (not over a value that could not be read). */
    void resetRuntimeState();
    /*! \brief Start-up: frees each mount's folder of an rclone mount that no process of ours serves
        (left by a crash or a killed rclone); the mount's log says so. */
    QCoro::Task<> clearDeadMounts();

    /*! \brief Ids of the mounts with an operation under way, whoever asked for it. */
    QSet<QString> busyIds() const;
    /*! \brief The mounts as a list model: every change of the list announced as its rows. */
    const MountListModel *listModel() const { return m_list.get(); }

    /*! \brief True when some running mount still has uploads queued. */
    bool hasQueuedUploads() const { return queuedUploads() > 0; }
    /*! \brief How many files the running mounts have queued for upload, all together. */
    int queuedUploads() const;
    /*! \brief How long a stop waits for rclone's queued uploads before it goes on all the same. */
    void setUploadWaitLimit(int ms) { m_env.uploadWaitLimitMs = ms; }
    int uploadWaitLimit() const { return m_env.uploadWaitLimitMs; }

    /*! \brief Writes the stored form now if a coalesced or failed save is pending. Never throws. */
    void flush();
    /*! \brief Coalescing interval for saves caused by processes starting and ending; 0 saves each at once. */
    void setLogSaveInterval(int ms);
    int logSaveInterval() const { return m_saveTimer.interval(); }

Q_SIGNALS:
    /*! \brief \a mount was added at the end of the list. */
    void mountAdded(skein::Mount *mount);
    /*! \brief \a mount leaves the list now (it is deleted once its operations ended). */
    void mountAboutToBeRemoved(skein::Mount *mount);
    /*! \brief \a mount has left the list. */
    void mountRemoved(skein::Mount *mount);
    /*! \brief The upload queue of some running mount grew or shrank. */
    void uploadsChanged();
    /*! \brief Saving failed (a full or read-only disk). The state stays in memory and the save is
        tried again; emitted once until a save succeeds. */
    void saveFailed(const QString &text);
    /*! \brief The burst of changes inBurst() told of is over. */
    void burstEnded();

private:
    // Marks a burst for as long as it lives.
    class Burst {
    public:
        explicit Burst(MountStore &store);
        ~Burst();
        Burst(const Burst &) = delete;
        Burst &operator=(const Burst &) = delete;

    private:
        MountStore &m_store;
    };

    void append(Mount *mount);
    void follow(Mount *mount);
    bool liveAt(const QString &dst, const Mount *except) const;
    // A change of the user's: written at once, also over a value that could not be read.
    void saveNow();
    // Writes the stored form unless it is kept as found (see m_keepStored).
    void writeStored();
    void saveSoon();

    Host m_host;
    ServerStore &m_server;
    RcloneConfigWriter m_configWriter;
    int m_burst = 0;
    MountPulse m_pulse;
    MountEnvironment m_env;
    QList<Mount *> m_mounts;
    QTimer m_saveTimer;
    QTimer m_retryTimer;
    bool m_dirty = false;
    bool m_saveFailing = false;
    bool m_keepStored = false; // the stored value could not be read whole: only saveNow() writes it
    bool m_ending = false;
    QString m_savedText; // what local storage holds: the same text is not written again
    std::unique_ptr<MountListModel> m_list;
};

} // namespace skein
