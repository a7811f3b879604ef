#pragma once

#include <QObject>
#include <QTimer>

namespace skein {

class System;

/*! \brief The one clock of every running mount. Health is looked at when something may have changed
    it: a change of the mount table, the system's resume, the network back, an error told by rclone,
    the user's action; besides, on a slow heartbeat while nobody looks, a quicker one while someone can
    see the mounts (watch()). Figures are asked for only while someone can see them or while a run
    needs them (uploads queued). So many mounts cost one wake-up per look, and mounts at rest almost
    none. A run joins while its process lives and leaves when it ends. */
class MountPulse : public QObject {
    Q_OBJECT
public:
    explicit MountPulse(System &system, QObject *parent = nullptr);

    /*! \brief A run began (\a starting: its mount has not answered yet) or ended. */
    void join(bool starting);
    void leave(bool starting);
    /*! \brief A run's mount answered (or was found broken): it no longer needs the quick look. */
    void settled();
    /*! \brief Looks at health now, not at the next tick. */
    void lookNow();
    /*! \brief Looks at health within half a second (rclone told of an error; more may follow). */
    void lookSoon();

    /*! \brief Someone can see the mounts (\a shown) or no longer can; counted, one call each way. */
    void watch(bool shown);
    bool watched() const { return m_watchers > 0; }
    /*! \brief A run needs its figures whether or not anyone looks (\a need), or no longer does;
        counted, one call each way. */
    void needFigures(bool need);

    /*! \brief How often the health of a mount that is up is looked at while someone sees it (2 s). */
    void setHealthInterval(int ms);
    int healthInterval() const { return m_healthMs; }
    /*! \brief How often it is looked at while nobody does (5 min: a look costs rclone about what it
        spends idling for a minute; never more often than the interval
        above). */
    void setRestInterval(int ms);
    /*! \brief How often the figures are asked for while someone sees them or a run needs them (1.5 s). */
    void setFiguresInterval(int ms) { m_figuresMs = ms; }
    int figuresInterval() const { return m_figuresMs; }

Q_SIGNALS:
    void healthTick();
    /*! \brief The mount table changed: a run whose mount came, went or has not answered yet looks
        at its health (any mount of the system changes the table, most of them none of ours). */
    void tableChanged();
    void figuresTick();

private:
    void listen();
    void onTableChanged();
    void arm();
    void armFigures();
    void lookWithin(int ms);
    int heartbeat() const;

    System &m_system;
    QTimer m_health;
    QTimer m_figures;
    QTimer m_table; // gathers a burst of the system's table changes into one look
    int m_runs = 0;
    int m_starting = 0;
    int m_watchers = 0;
    int m_needing = 0;
    int m_healthMs = 2000;
    int m_restMs = 5 * 60000;
    int m_figuresMs = 1500;
    bool m_listening = false;
};

} // namespace skein
