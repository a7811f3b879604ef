#include "colorscheme.h"

#include <QGuiApplication>
#include <QPalette>
#include <QStyleHints>

// Qt follows this system's appearance in the application palette; a dark window colour means dark.

namespace skein {

ColorScheme::ColorScheme(QObject *parent) : QObject(parent)
{
    const auto update = [this] { setDark(QGuiApplication::palette().color(QPalette::Window).lightness() < 128); };
    update();
    connect(qGuiApp, &QGuiApplication::paletteChanged, this, update);
}

} // namespace skein
