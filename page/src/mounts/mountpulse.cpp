#include "mountpulse.h"

#include "host.h"

#include <algorithm>

namespace skein {

namespace {
// While a mount comes up, its entry in the mount table is told as an event; this look is for a
// mount that is in the table but did not answer yet, and for systems that tell no changes.
constexpr int startingIntervalMs = 250;
constexpr int errorLookMs = 500;
// Other programs' mounts change the table too, often many times in a row: with every mount of ours
// up, a burst is looked at once. A mount coming up is looked at on the change itself.
constexpr int tableBurstMs = 200;
} // namespace

MountPulse::MountPulse(System &system, QObject *parent) : QObject(parent), m_system(system)
{
    m_health.setSingleShot(true);
    m_figures.setSingleShot(true);
    connect(&m_health, &QTimer::timeout, this, [this] {
        Q_EMIT healthTick();
        arm();
    });
    connect(&m_figures, &QTimer::timeout, this, [this] {
        Q_EMIT figuresTick();
        armFigures();
    });
    m_table.setSingleShot(true);
    m_table.setInterval(tableBurstMs);
    connect(&m_table, &QTimer::timeout, this, [this] {
        if (m_runs > 0)
            Q_EMIT tableChanged();
    });
}

// The system's events are listened to from the first run on: before, nothing needs them (and a
// watch of power or network costs a bus connection at start-up).
void MountPulse::listen()
{
    if (std::exchange(m_listening, true))
        return;
    connect(&m_system, &System::mountTableChanged, this, &MountPulse::onTableChanged);
    connect(&m_system, &System::systemResumed, this, &MountPulse::lookNow);
    connect(&m_system, &System::networkRestored, this, &MountPulse::lookNow);
}

void MountPulse::join(bool starting)
{
    listen();
    ++m_runs;
    if (starting)
        ++m_starting;
    m_health.start(0);
    armFigures();
}

void MountPulse::leave(bool starting)
{
    m_runs = std::max(0, m_runs - 1);
    if (starting)
        settled();
    if (m_runs == 0) {
        m_health.stop();
        m_figures.stop();
        m_table.stop();
    }
}

void MountPulse::onTableChanged()
{
    if (m_runs == 0)
        return;
    if (m_starting > 0) {
        m_table.stop();
        Q_EMIT tableChanged();
    } else if (!m_table.isActive()) {
        m_table.start();
    }
}

void MountPulse::settled()
{
    m_starting = std::max(0, m_starting - 1);
}

void MountPulse::lookNow()
{
    lookWithin(0);
}

void MountPulse::lookSoon()
{
    lookWithin(errorLookMs);
}

void MountPulse::lookWithin(int ms)
{
    if (m_runs > 0 && (!m_health.isActive() || m_health.remainingTime() > ms))
        m_health.start(ms);
}

void MountPulse::watch(bool shown)
{
    const bool before = watched();
    m_watchers = std::max(0, m_watchers + (shown ? 1 : -1));
    if (before == watched())
        return;
    if (watched()) {
        // What is shown is brought up to date at once, then kept so at the quicker pace.
        lookNow();
        if (m_runs > 0)
            m_figures.start(0);
    } else {
        armFigures();
    }
}

void MountPulse::needFigures(bool need)
{
    m_needing = std::max(0, m_needing + (need ? 1 : -1));
    armFigures();
}

void MountPulse::setHealthInterval(int ms)
{
    m_healthMs = ms;
}

void MountPulse::setRestInterval(int ms)
{
    m_restMs = ms;
}

int MountPulse::heartbeat() const
{
    if (m_starting > 0)
        return std::min(startingIntervalMs, m_healthMs);
    return watched() ? m_healthMs : std::max(m_restMs, m_healthMs);
}

void MountPulse::arm()
{
    if (m_runs > 0 && !m_health.isActive())
        m_health.start(heartbeat());
}

void MountPulse::armFigures()
{
    const bool wanted = m_runs > 0 && (watched() || m_needing > 0);
    if (!wanted)
        m_figures.stop();
    else if (!m_figures.isActive())
        m_figures.start(m_figuresMs);
}

} // namespace skein
