#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <QCoroTask>

namespace skein {

class MountStore;

/*! \brief Keeps the health of every running mount current: its rclone mount must be in the
    system's mount table and its folder must answer a bounded probe. Runs only while some record
    has a process; a probe that hangs marks the record unhealthy and is not repeated until it ended. */
class MountHealthCheck : public QObject {
    Q_OBJECT
public:
    explicit MountHealthCheck(MountStore &store);

    /*! \brief Looks at the mounts now and keeps looking while any runs. */
    void watch();
    /*! \brief How often a mount that is up is looked at (2 s). */
    void setInterval(int ms) { m_intervalMs = ms; }
    int interval() const { return m_intervalMs; }

    /*! \brief How long a probe may take before the mount counts as hung. */
    static constexpr int probeTimeoutMs = 5000;
    /*! \brief How long rclone may take to mount before a missing mount counts as unhealthy. */
    static constexpr int startGraceMs = 60000;

private:
    void check();
    // Static, with a guard: a probe may end long after the store and this check are gone.
    static QCoro::Task<> probe(QPointer<MountHealthCheck> self, QString id, quint64 owner, QString dst);

    MountStore &m_store;
    QTimer m_timer;
    QSet<QString> m_probing;
    int m_intervalMs = 2000;
};

} // namespace skein
