#include "shell/keyboard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QToolButton>

namespace skein {

namespace {

class ButtonKeys : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
            (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        auto *button = qobject_cast<QAbstractButton *>(watched);
        if (!button || !button->hasFocus() || !button->isEnabled() ||
            !(qobject_cast<QPushButton *>(button) || qobject_cast<QToolButton *>(button)))
            return false;
        if (!key->isAutoRepeat())
            button->click();
        return true;
    }
};

void collectTabStops(QWidget *parent, QList<QWidget *> &out)
{
    for (QObject *child : parent->children()) {
        auto *w = qobject_cast<QWidget *>(child);
        if (!w || w->isWindow())
            continue;
        if ((w->focusPolicy() & Qt::TabFocus) && !w->focusProxy())
            out << w;
        collectTabStops(w, out);
    }
}

} // namespace

void installButtonKeys()
{
    static const bool installed = [] {
        qApp->installEventFilter(new ButtonKeys(qApp));
        return true;
    }();
    Q_UNUSED(installed)
}

void placeInTabOrder(QWidget *area, const QList<QWidget *> &widgets)
{
    if (widgets.isEmpty())
        return;
    QList<QWidget *> stops;
    collectTabStops(area->window(), stops);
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

} // namespace skein
