#pragma once

#include <QList>

class QWidget;

namespace skein {

/*! \brief Return and Enter press the push or tool button that has the focus, as Space does (Qt
    leaves them to a dialog's default button, and the page's dialogs are no QDialogs). Installed
    once for the application. */
void installButtonKeys();

/*! \brief Puts \a widgets, all inside \a area, into the Tab order in the order given, right after the
    last widget that takes the focus by Tab before \a area in its window's widget tree. Widgets made
    after the rest of the window (rows drawn anew) would otherwise come after everything else. */
void placeInTabOrder(QWidget *area, const QList<QWidget *> &widgets);

} // namespace skein
