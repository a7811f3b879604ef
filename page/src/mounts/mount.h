#pragma once

#include "core/pageerror.h"
#include "host.h"
#include "logs/logmodel.h"
#include "mountfigures.h"
#include "mountrecord.h"
#include "mountrun.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace skein {

class Mount;
class MountPulse;
class RcloneConfigWriter;
class ServerStore;

/*! \brief What every mount of one list shares; its store owns it and outlives its mounts. */
struct MountEnvironment {
    Host host;
    ServerStore &server;
    RcloneConfigWriter &configWriter;
    MountPulse &pulse;
    /*! \brief True when a mount of the list other than \a except has a process at \a dst. */
    std::function<bool(const QString &dst, const Mount *except)> liveAt;
    /*! \brief The mount of the list other than \a except whose target is \a dst, if any. */
    std::function<const Mount *(const QString &dst, const Mount *except)> targetOwner;
    /*! \brief How long a stop waits for rclone's queued uploads before it goes on all the same. */
    int uploadWaitLimitMs = 60000;
};

/*! \brief The failure of a mount that would take the folder \a dst of \a other. */
PageError targetTaken(const QString &dst, const Mount &other);

/*! \brief One mount: its identity and settings, its bounded log and the state of its rclone process.

    It owns at most one running MountRun (its process, remote control, uploads, probes and figures)
    and the last run whose log it still shows. Its operations guard their own lifetime across every
    await: a mount removed meanwhile is told, a mount deleted meanwhile is not touched again. */
class Mount : public QObject {
    Q_OBJECT
public:
    Mount(MountEnvironment &environment, MountRecord record, QObject *parent = nullptr);
    ~Mount() override;

    QString id() const { return m_id; }
    const MountSettings &settings() const { return m_settings; }
    MountRecord record() const { return {m_id, m_settings}; }

    MountHealth health() const { return m_health; }
    /*! \brief Why it failed or is unhealthy: rclone's last error line or what a check found. */
    /*! \brief Why it failed or is unhealthy, in English (logs, --status). */
    QString healthDetail() const;
    /*! \brief The same as a failure value (failureValue()), to be said in the user's language. */
    QVariantMap healthFailure() const { return m_healthFailure; }
    /*! \brief An rclone process runs for it (also while it starts, stops or is unhealthy). */
    bool hasProcess() const { return m_run != nullptr; }
    /*! \brief The running process; none when it has no process. */
    MountRun *run() const { return m_run; }
    /*! \brief The process id, 0 without a process. */
    qint64 pid() const;

    /*! \brief The log of its latest process, as a model (at most mountLogLimit lines). */
    LogModel *log() const { return m_log; }
    /*! \brief How many older lines the bound dropped from the log. */
    qint64 droppedLines() const { return m_dropped; }
    /*! \brief The log as kept: a first line telling how many lines were dropped, if any, then the lines. */
    QStringList keptLog() const;

    /*! \brief What the remote control of its process told last; none without a process or answer. */
    std::optional<MountFigures> figures() const;
    /*! \brief Uploads its process has not done yet; 0 without a process. */
    int pendingUploads() const;
    /*! \brief The files its process has queued for upload, sorted. */
    QStringList queuedFiles() const;
    /*! \brief A stop waits for the queued uploads. */
    bool waitingForUploads() const { return m_waitingForUploads; }
    /*! \brief Files its process failed to upload, with rclone's reason, in the order they failed. */
    QList<std::pair<QString, QString>> failingUploads() const;

    /*! \brief An operation on it is under way (mount, unmount, edit, remove…), whoever asked. */
    bool isBusy() const { return m_busy > 0; }
    /*! \brief Taken out of its list: it is deleted once no operation of it runs any more. */
    bool isRemoved() const { return m_removed; }

    /*! \brief Starts rclone unless a process runs. */
    QCoro::Task<> mount();
    /*! \brief Stops the process (waiting, bounded, for queued uploads); without one, a mount waiting
        for the server or failed is let go and a dead mount at the folder cleared. */
    QCoro::Task<> unmount();
    /*! \brief Mounts a failed or unhealthy mount again: a process it still has is killed at once and
        its mount detached (it does not answer, so nothing would come of a wait), then a new one starts. */
    QCoro::Task<> remount();
    /*! \brief Stops what runs with the settings as they are, then starts with \a settings, which it
        keeps once the start succeeded. When only the bandwidth limit changed on a running mount, its
        rclone takes the new one through its remote control instead, and nothing is mounted again.
        A limit rclone would not take, or a folder another mount uses, fails it first. */
    QCoro::Task<> edit(MountSettings settings);
    /*! \brief The server goes away: the process stops, and the mount waits for the server. A \a planned
        stop waits for queued uploads; otherwise rclone is killed at once and its mount detached. */
    QCoro::Task<> suspend(bool planned);
    /*! \brief Our server runs again: mounts, over what was written into the bare folder meanwhile. */
    QCoro::Task<> resume();
    /*! \brief Its removal: stops the process, or clears a dead mount at its folder. */
    QCoro::Task<> prepareRemoval();
    /*! \brief Start-up: frees the folder of an rclone mount that no process of ours serves (left by a
        crash or a killed rclone); the log says so, and so does the next process's log. */
    QCoro::Task<> clearDeadMount();

    /*! \brief Marks a mount without a process as waiting for the server. */
    void waitForServer();
    /*! \brief Shows \a health (and why); the mount's runs and its operations keep it current. */
    void setHealth(MountHealth health, const QString &detail = {});
    void setHealth(MountHealth health, const QVariantMap &failure);
    /*! \brief Appends a line of the program's own to the log. */
    void addNote(const QString &line);
    /*! \brief Empties the log (start-up). */
    void clearLog();
    /*! \brief The store took it out of its list. */
    void markRemoved();

    /*! \brief Marks a mount busy for as long as it lives, failure or not. */
    class BusyMark {
    public:
        explicit BusyMark(Mount *mount);
        ~BusyMark();
        BusyMark(const BusyMark &) = delete;
        BusyMark &operator=(const BusyMark &) = delete;

    private:
        QPointer<Mount> m_mount;
    };

Q_SIGNALS:
    void healthChanged(skein::MountHealth old, skein::MountHealth now);
    /*! \brief Anything its state shows changed: health or its detail, the process, a wait for uploads. */
    void stateChanged();
    void settingsChanged();
    /*! \brief Its figures changed, came or went. */
    void figuresChanged();
    /*! \brief What its process still has to upload grew or shrank. */
    void uploadsChanged();
    void logAppended(const QString &line);
    /*! \brief A new process began a fresh log. */
    void logRestarted();
    /*! \brief A process came or went. */
    void processChanged();
    void busyChanged(bool busy);
    /*! \brief A stop found the mount at \a dst busy and detached it; \a holders are the processes that
        were still in it, as far as the system tells. */
    void busyDetached(const QString &dst, const QList<skein::FolderHolder> &holders);
    /*! \brief A stop went on after the upload wait limit with \a files still queued; they stay in
        rclone's cache and go up at the next mount. */
    void uploadsLeftBehind(const QStringList &files);

private:
    QCoro::Task<> start(MountSettings settings);
    void adopt(MountRun *run, qint64 pid, const QStringList &notes);
    void onRunEnded(MountRun *run, const QString &line);
    // The current run leaves: it becomes the last run, whose end line may still come.
    void retire(MountRun *run);
    QCoro::Task<> stopProcess(QString dst);
    QCoro::Task<> dropProcess();
    QCoro::Task<> waitForUploads(QPointer<MountRun> run);
    QCoro::Task<bool> changeLimitInPlace(MountSettings settings);
    // The dead mount a killed rclone left at \a dst cleared, unless a live mount of ours is there; the
    // line to log, or empty when there was none.
    QCoro::Task<QString> clearDeadMountAt(QString dst);
    // The log still belongs to \a run: no other process has started since.
    bool logIsOf(const MountRun *run) const;
    void appendToLog(const QString &line);
    void setWaitingForUploads(bool waiting);
    void markBusy(int delta);

    MountEnvironment &m_env;
    QString m_id;
    MountSettings m_settings;
    MountHealth m_health = MountHealth::NotMounted;
    QVariantMap m_healthFailure;
    LogModel *m_log;
    qint64 m_dropped = 0;
    QPointer<MountRun> m_run;     // the process that runs now
    QPointer<MountRun> m_lastRun; // the one before: its log is shown until another starts
    // A dead mount cleared at start-up: told again in the log of the next process.
    QString m_clearedNote;
    int m_busy = 0;
    bool m_waitingForUploads = false;
    // Mounting again after the server came back: what was written into the bare folder meanwhile must
    // not keep the mount away (it stays there, under the mount).
    bool m_resuming = false;
    bool m_removed = false;
    // Counts the unmounts asked for: a start under way that sees it change gives up (the user's
    // unmount is the last word, however long the start's token or folder took).
    int m_unmountsAsked = 0;
};

} // namespace skein
