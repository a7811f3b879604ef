#pragma once

#include "host.h"
#include "mountfigures.h"
#include "mountrecord.h"
#include "rclonecontrol.h"
#include "runoutput.h"
#include "uploadqueue.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <QCoroTask>

#include <optional>

namespace skein {

class MountPulse;

/*! \brief Uploads not done yet: the larger of what the log and the remote control tell. The log tells
    of a queued file at once, the remote control only at its next look; it also counts what the log does
    not show (a log level the user chose). */
int pendingUploads(const UploadQueue &uploads, const std::optional<MountFigures> &figures);

/*! \brief One run of rclone for one mount: its child process, its remote control, its upload queue,
    the health probes and the figures of that one process. It tells its mount by signals. Output that
    comes before the mount took it (while the start is still being awaited) is held and given out by
    adopt(). Once its process has ended it tells nothing any more; its mount keeps it as its last run
    until the next one starts, then deletes it, so nothing of an old run reaches a new one. */
class MountRun : public QObject {
    Q_OBJECT
public:
    /*! \brief What this rclone presents to a token gate. The run owns it: the gate forgets it when the
        run goes. */
    struct GateCredential {
        QPointer<TokenGate> gate;
        QString value;
    };
    MountRun(Host host, MountPulse &pulse, ChildProcess *child, QString dst, std::optional<RcloneControl> control,
             GateCredential credential, QObject *parent = nullptr);
    ~MountRun() override;

    /*! \brief The process started as \a pid: the run joins the pulse and gives out what it held. */
    void adopt(qint64 pid);

    /*! \brief The child's identity (unique for the program's life). */
    quint64 processId() const { return m_processId; }
    qint64 pid() const { return m_pid; }
    /*! \brief The process has not ended yet. */
    bool alive() const { return m_alive; }
    /*! \brief A stop of ours is under way: the end is no failure and health is not looked at. */
    bool stopping() const { return m_stopping; }
    void setStopping();
    /*! \brief When the process started (ms since the epoch). */
    qint64 startedAt() const { return m_startedAt; }

    const std::optional<RcloneControl> &control() const { return m_output.control; }
    const UploadQueue &uploads() const { return m_output.uploads; }
    QString lastErrorLine() const { return m_output.lastErrorLine; }
    std::optional<MountFigures> figures() const { return m_figures; }
    int pendingUploads() const { return skein::pendingUploads(m_output.uploads, m_figures); }

    /*! \brief Whether the log of this process tells of each queued upload (the level the program
        sets, or one the user chose that shows them); where it does not, the figures are asked for
        whether or not anyone looks, so that queued uploads are known. */
    void setLogShowsUploads(bool shows);

    /*! \brief Kills the process outright; its end still arrives as ended(). Resolves once a look at
        the folder under way came back (within a second). */
    QCoro::Task<> kill();

    /*! \brief How long a probe may take before the mount counts as hung. */
    static constexpr int probeTimeoutMs = 5000;
    /*! \brief How long rclone may take to mount before a missing mount counts as unhealthy. */
    static constexpr int startGraceMs = 60000;

Q_SIGNALS:
    /*! \brief A line of the process, as kept. */
    void lineRead(const QString &line);
    /*! \brief The process ended; \a line tells how. */
    void ended(const QString &line);
    /*! \brief A probe found the mount up or broken. */
    void healthSeen(skein::MountHealth health, const QVariantMap &failure);
    void figuresChanged();
    /*! \brief What is still to upload grew or shrank. */
    void uploadsChanged();
    /*! \brief Files whose upload failed came or went. */
    void failingChanged();
    /*! \brief The remote control failed; told once per process. */
    void controlTrouble(const QString &text);

private:
    void onLine(const QString &line);
    void onEnd(const QString &line);
    void deliver(const QString &line);
    void finish(const QString &line);
    void lookAtHealth();
    void onTableChanged();
    void askFigures();
    void report(MountHealth health, const QVariantMap &failure = {});
    void setFigures(std::optional<MountFigures> figures);
    bool starting() const;
    // Whether the figures are wanted with nobody looking, told to the pulse when that changes.
    void reviewNeed();
    // Static, with a guard: a probe or a question may end long after the run is gone.
    static QCoro::Task<> probe(QPointer<MountRun> self, Host host, QString dst);
    static QCoro::Task<> ask(QPointer<MountRun> self, Host host, qint64 pid, RcloneControl control);
    // What core/transferred lists: failed tries (their bytes never arrived) and transfers done.
    void readTransferred(const nlohmann::ordered_json &answer, qint64 errors);

    Host m_host;
    MountPulse &m_pulse;
    QPointer<ChildProcess> m_child;
    quint64 m_processId = 0;
    QString m_dst;
    RunOutput m_output;
    QPointer<TokenGate> m_gate; // where the credential of the run is known
    std::optional<MountFigures> m_figures;
    qint64 m_pid = 0;
    qint64 m_startedAt = 0;
    MountHealth m_seen = MountHealth::Starting; // what the probes told last
    bool m_adopted = false;
    bool m_alive = true;
    bool m_joined = false;
    bool m_stopping = false;
    bool m_probing = false;
    bool m_asking = false;
    bool m_troubleTold = false;
    bool m_logShowsUploads = true;
    bool m_needsFigures = false;
    qint64 m_seenErrors = 0;     // rclone's count of failed transfers when last looked at
    qint64 m_failedBytes = 0;    // bytes of failed tries, which rclone's byte count includes
    QSet<QString> m_failedTries; // the failed tries among rclone's latest transfers, already counted
    QStringList m_held;
    bool m_endedEarly = false;
};

} // namespace skein
