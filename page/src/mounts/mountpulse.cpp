#include "mountpulse.h"

namespace skein {

namespace {
// Often while a mount is coming up (a look at the mount table is cheap, and each look that comes
// late delays the mount's use); calmly (the interval) once it is up.
constexpr int startingIntervalMs = 50;
} // namespace

MountPulse::MountPulse(QObject *parent) : QObject(parent)
{
    m_health.setSingleShot(true);
    m_figures.setSingleShot(true);
    connect(&m_health, &QTimer::timeout, this, [this] {
        Q_EMIT healthTick();
        arm();
    });
    connect(&m_figures, &QTimer::timeout, this, [this] {
        Q_EMIT figuresTick();
        if (m_runs > 0)
            m_figures.start(m_figuresMs);
    });
}

void MountPulse::join(bool starting)
{
    ++m_runs;
    if (starting)
        ++m_starting;
    m_health.start(0);
    if (!m_figures.isActive())
        m_figures.start(0);
}

void MountPulse::leave(bool starting)
{
    m_runs = std::max(0, m_runs - 1);
    if (starting)
        settled();
    if (m_runs == 0) {
        m_health.stop();
        m_figures.stop();
    }
}

void MountPulse::settled()
{
    m_starting = std::max(0, m_starting - 1);
}

void MountPulse::lookNow()
{
    if (m_runs > 0)
        m_health.start(0);
}

void MountPulse::arm()
{
    if (m_runs > 0 && !m_health.isActive())
        m_health.start(m_starting > 0 ? startingIntervalMs : m_healthMs);
}

} // namespace skein
