#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <QCoroTask>

namespace skein {

class MountStore;
struct RcloneRemote;

/*! \brief Keeps the figures of every mount that is up current from its rclone's remote control
    ("vfs/stats" and "core/stats"), looking again every interval while any record has a process.
    A remote control that fails or answers nonsense leaves the record without figures and says so
    once in its log; one still being asked is not asked again. */
class MountFiguresWatch : public QObject {
    Q_OBJECT
public:
    explicit MountFiguresWatch(MountStore &store);

    /*! \brief Looks now and keeps looking while any record runs. */
    void watch();
    /*! \brief How often the figures are asked for (1.5 s). */
    void setInterval(int ms) { m_intervalMs = ms; }
    int interval() const { return m_intervalMs; }

private:
    void poll();
    // Static, with a guard: an answer may come after the store and this watch are gone.
    static QCoro::Task<> ask(QPointer<MountFiguresWatch> self, QString id, quint64 owner, qint64 pid,
                             RcloneRemote remote);

    MountStore &m_store;
    QTimer m_timer;
    QSet<QString> m_asking;
    int m_intervalMs = 1500;
};

} // namespace skein
