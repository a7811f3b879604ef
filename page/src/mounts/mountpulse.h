#pragma once

#include <QObject>
#include <QTimer>

namespace skein {

/*! \brief The one clock of every running mount: it ticks for their health probes and their figures
    only while some rclone runs, quickly while one is still coming up, so many mounts cost one
    wake-up per interval, not one each. A run joins while its process lives and leaves when it ends. */
class MountPulse : public QObject {
    Q_OBJECT
public:
    explicit MountPulse(QObject *parent = nullptr);

    /*! \brief A run began (\a starting: its mount has not answered yet) or ended. */
    void join(bool starting);
    void leave(bool starting);
    /*! \brief A run's mount answered (or was found broken): it no longer needs the quick look. */
    void settled();
    /*! \brief Looks at health now, not at the next tick. */
    void lookNow();

    /*! \brief How often the health of a mount that is up is looked at (2 s). */
    void setHealthInterval(int ms) { m_healthMs = ms; }
    int healthInterval() const { return m_healthMs; }
    /*! \brief How often the figures of a mount that is up are asked for (1.5 s). */
    void setFiguresInterval(int ms) { m_figuresMs = ms; }
    int figuresInterval() const { return m_figuresMs; }

Q_SIGNALS:
    void healthTick();
    void figuresTick();

private:
    void arm();

    QTimer m_health;
    QTimer m_figures;
    int m_runs = 0;
    int m_starting = 0;
    int m_healthMs = 2000;
    int m_figuresMs = 1500;
};

} // namespace skein
