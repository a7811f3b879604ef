#include "colorscheme.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

#include <functional>

// Windows and macOS: Qt follows the system's appearance in the application palette; a dark window
// colour means dark. (Linux asks the desktop portal instead.)

namespace skein {

namespace {
// The application is told of a new palette by an event; the signal for it is deprecated.
class PaletteWatcher : public QObject {
public:
    PaletteWatcher(std::function<void()> changed, QObject *parent) : QObject(parent), m_changed(std::move(changed))
    {
        qGuiApp->installEventFilter(this);
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == qGuiApp && event->type() == QEvent::ApplicationPaletteChange)
            m_changed();
        return false;
    }

private:
    std::function<void()> m_changed;
};
} // namespace

ColorScheme::ColorScheme(QObject *parent) : QObject(parent)
{
    const auto update = [this] { setDark(QGuiApplication::palette().color(QPalette::Window).lightness() < 128); };
    update();
    new PaletteWatcher(update, this);
}

} // namespace skein
