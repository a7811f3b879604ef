#pragma once

class QWidget;

namespace skein {

/*! \brief Gives the page's own widgets the roles assistive technology expects of them: a Modal is a
    dialog named by its title, a LinkItem a link, the Announcer a notification. Installed once; each of
    those widgets calls it. */
void installAccessibleRoles();

/*! \brief Puts the widgets inside \a container that take the focus right after it in the Tab order,
    in the order of the widget tree (the order they were made in, parent by parent). Widgets made
    after the rest of the window (a tab built when first shown, rows drawn anew) would otherwise come
    last, after the links at the bottom of the page. */
void restoreTabOrder(QWidget *container);

} // namespace skein
