#pragma once

#include "mount.h"
#include "server/serverwatchdog.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <QCoroTask>

#include <QPointer>

#include <memory>
#include <unordered_map>

namespace skein {

class I18n;
class MountStore;

/*! \brief A mount the mender gave up on, as its notification tells it. */
struct GaveUpMount {
    QString id;
    QString text;
};

/*! \brief The prefix of the "Mount again" action's id; the mount ids follow, separated by commas. */
inline const QString mountAgainAction = QStringLiteral("mount-again:");

/*! \brief One critical notification for mounts given up on close together (\a burst, in order): one
    mount is told by its own words, several by their number and each one's words; "Mount again"
    mounts them all. */
Notification gaveUpNotification(const I18n &i18n, const QList<GaveUpMount> &burst);

/*! \brief Mounts again, by itself, a mount that failed or turned unhealthy while our server runs and
    nobody stopped it: after a pause that doubles with each failure of a row (RestartPolicy), until so
    many failures come so close together that it gives up on the mount and tells the user (a
    notification in the active language). Once the system wakes from sleep or the network comes back,
    every mount is looked at at once and what is broken is mended without waiting. */
class MountMender : public QObject {
    Q_OBJECT
public:
    MountMender(MountStore &mounts, I18n &i18n, QObject *parent = nullptr);
    ~MountMender() override;

    void setPolicy(const RestartPolicy &policy) { m_policy = policy; }
    RestartPolicy policy() const { return m_policy; }
    /*! \brief Mounts given up on within \a window of the first are told by one notification (many
        fail together when the system wakes or the network comes back). */
    void setBurstWindow(std::chrono::milliseconds window) { m_burstTimer.setInterval(window); }
    /*! \brief True when it gave up on \a mount (until the user mounts it, or the system wakes or the
        network comes back). */
    bool gaveUp(const Mount *mount) const;
    /*! \brief True while a mend of \a mount waits for its turn. */
    bool pending(const Mount *mount) const;
    /*! \brief Mends nothing any more: the program is going down. */
    void halt();
    /*! \brief Looks at every mount now and mends what is broken at once; earlier failures are
        forgotten (the system woke up, the network came back). */
    void reviewAll();

Q_SIGNALS:
    /*! \brief The user is told through a notification with this \a title and \a text (once for a burst). */
    void notified(const QString &title, const QString &text);

private:
    // What it keeps of a mount's failures.
    struct Row {
        QList<qint64> failures; // when, on m_clock, within the loop window
        int attempt = 0;        // mends in the current row of failures
        qint64 mountedAt = -1;  // when it last answered as mounted
        bool gaveUp = false;
        std::unique_ptr<QTimer> timer;
    };
    void watch(Mount *mount);
    // Acts on the mount's new health.
    void observe(Mount *mount, MountHealth health);
    void failed(Mount *mount, const QVariantMap &why);
    void schedule(Mount *mount, std::chrono::milliseconds delay);
    void forget(Row &row);
    void tellBurst();
    void listen();
    // Static, with a guard: the mender may be gone by the time the mount is back.
    static QCoro::Task<> mend(QPointer<MountMender> self, QPointer<Mount> mount);
    bool serverRuns() const;

    MountStore &m_mounts;
    I18n &m_i18n;
    RestartPolicy m_policy;
    QElapsedTimer m_clock;
    std::unordered_map<const Mount *, Row> m_rows;
    QSet<const Mount *> m_mending; // mounts whose changes are our own mend's
    bool m_halted = false;
    bool m_listening = false;
    QList<GaveUpMount> m_burst; // given up on, not told yet
    QTimer m_burstTimer;
};

} // namespace skein
