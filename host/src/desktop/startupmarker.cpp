/*
 * Prints start-up timings to standard output for a benchmark, counted from one origin that is
 * fixed on first use. An object owned by the window filters the events of the widget and of its
 * native window, and a group of expose or paint events leads to one check run from the event loop.
 * The check writes its line once the window is visible, exposed and reported as finished, then
 * removes the filters and deletes the object. Step lines use the same origin but are written at
 * once.
 */
#include "startupmarker.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace skein {

namespace {

using Clock = std::chrono::steady_clock;

// The instant the benchmark spawned us, when it says so; else the first time it is asked.
Clock::time_point markerOrigin()
{
    // A value such as "yes" fails the conversion and 0 or less is refused, so both fall back to
    // now. The static keeps the first result for the whole process.
    static const Clock::time_point origin = [] {
        bool ok = false;
        const qlonglong ns = qEnvironmentVariable("SKEIN_STARTUP_MARKER").toLongLong(&ok);
        if (ok && ns > 0)
            return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns)));
        return Clock::now();
    }();
    return origin;
}

// Watches the window's expose and repaint events; the line is written from the event loop right after
// the repaint that followed them, so the finished window has been flushed to the screen.
class StartupMarker : public QObject {
public:
    StartupMarker(QWidget *window, std::function<bool()> finished, Clock::time_point origin)
        : QObject(window), m_window(window), m_finished(std::move(finished)), m_origin(origin)
    {
        window->installEventFilter(this);
        watchHandle();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::WinIdChange:
            // The native window may not be there yet when these events arrive, so it is looked up
            // on the next turn of the event loop.
            if (watched == m_window)
                QTimer::singleShot(0, this, [this] { watchHandle(); });
            break;
        case QEvent::Expose:
        case QEvent::UpdateRequest:
        case QEvent::Paint:
            // Several of these events can arrive together; the flag lets one queued check answer
            // for them all.
            if (!m_pending) {
                m_pending = true;
                QTimer::singleShot(0, this, [this] { check(); });
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    void watchHandle()
    {
        QWindow *handle = m_window ? m_window->windowHandle() : nullptr;
        if (handle && handle != m_handle) {
            m_handle = handle;
            handle->installEventFilter(this);
        }
    }

    void check()
    {
        // Cleared before the tests, so that after a failed check the next event can queue another.
        m_pending = false;
        if (!m_window || !m_window->isVisible() || !m_handle || !m_handle->isExposed() || !m_finished())
            return;
        const auto shown = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_origin);
        const double cpuMs = double(std::clock()) * 1000.0 / CLOCKS_PER_SEC;
        std::printf("skein-startup shown-ms=%lld cpu-ms=%.0f\n", static_cast<long long>(shown.count()), cpuMs);
        // Output to a pipe is buffered, and the reader would otherwise get the line late.
        std::fflush(stdout);
        m_window->removeEventFilter(this);
        m_handle->removeEventFilter(this);
        deleteLater();
    }

    QPointer<QWidget> m_window;
    QPointer<QWindow> m_handle;
    std::function<bool()> m_finished;
    Clock::time_point m_origin;
    bool m_pending = false;
};

} // namespace

void reportStartupWhenShown(QWidget *window, std::function<bool()> finished)
{
    if (!startupMarkerWanted())
        return;
    new StartupMarker(window, std::move(finished), markerOrigin());
}

bool startupMarkerWanted()
{
    return qEnvironmentVariableIsSet("SKEIN_STARTUP_MARKER");
}

void reportStartupStep(const QString &step)
{
    if (!startupMarkerWanted())
        return;
    const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - markerOrigin());
    std::printf("skein-step ms=%lld %s\n", static_cast<long long>(at.count()), qPrintable(step));
    std::fflush(stdout);
}

} // namespace skein
