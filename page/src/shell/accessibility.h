#pragma once

#include <QList>

class QWidget;

namespace skein {

/*! \brief Gives the page's own widgets the roles assistive technology expects of them: a Modal is a
    dialog named by its title, a LinkItem a link, the Announcer a notification. Installed once; each of
    those widgets calls it. */
void installAccessibleRoles();

/*! \brief Puts the widgets inside \a container that take the focus by Tab into the Tab order in the
    order of the widget tree (the order they were made in, parent by parent), where \a container
    stands in its window. Widgets made after the rest of the window (a tab built when first shown)
    would otherwise come last, after the links at the bottom of the page. */
void restoreTabOrder(QWidget *container);

/*! \brief Puts \a widgets, all inside \a area, into the Tab order in the order given, right after the
    last widget that takes the focus by Tab before \a area in its window's widget tree (rows drawn
    anew, in their order on screen). */
void placeInTabOrder(QWidget *area, const QList<QWidget *> &widgets);

} // namespace skein
