#include "shell/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>

namespace skein {

namespace {

// A widget of the page's own with the role \a role, named by what it shows when it has no name of its own.
class RoleAccessible : public QAccessibleWidget {
public:
    RoleAccessible(QWidget *widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}
    QString text(QAccessible::Text t) const override
    {
        QString text = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && text.isEmpty()) {
            if (const auto *label = qobject_cast<const QLabel *>(widget()))
                text = label->text();
        }
        return text;
    }
};

QAccessibleInterface *pageRoles(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    if (className == QLatin1String("skein::Modal"))
        return new RoleAccessible(widget, QAccessible::Dialog);
    if (className == QLatin1String("skein::LinkItem"))
        return new RoleAccessible(widget, QAccessible::Link);
    if (className == QLatin1String("skein::Announcer"))
        return new RoleAccessible(widget, QAccessible::Notification);
    return nullptr;
}

} // namespace

namespace {
void collectFocusable(QWidget *parent, QList<QWidget *> &out)
{
    for (QObject *child : parent->children()) {
        auto *w = qobject_cast<QWidget *>(child);
        if (!w || w->isWindow())
            continue;
        // A widget that hands its focus to another is reached through that one.
        if ((w->focusPolicy() & Qt::TabFocus) && !w->focusProxy())
            out << w;
        collectFocusable(w, out);
    }
}
} // namespace

void restoreTabOrder(QWidget *container)
{
    QList<QWidget *> focusable;
    collectFocusable(container, focusable);
    placeInTabOrder(container, focusable);
}

void placeInTabOrder(QWidget *area, const QList<QWidget *> &widgets)
{
    if (widgets.isEmpty())
        return;
    // Qt orders only widgets that take the focus themselves: the anchor is the last of them before
    // the area (the area itself, a tab or a table, takes none).
    QList<QWidget *> stops;
    collectFocusable(area->window(), stops);
    QWidget *previous = nullptr;
    for (QWidget *w : std::as_const(stops)) {
        if (w == area || area->isAncestorOf(w))
            break;
        previous = w;
    }
    for (QWidget *w : widgets) {
        if (previous)
            QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

void installAccessibleRoles()
{
    static const bool installed = [] {
        QAccessible::installFactory(pageRoles);
        return true;
    }();
    Q_UNUSED(installed)
}

} // namespace skein
