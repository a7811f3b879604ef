/*
 * Adds a busy state to a push button while leaving it enabled. setBusy swaps the icon for a
 * spinner that a timer redraws, dims the button, and puts the idle icon back at the end; meanwhile
 * event swallows the input that would press it.
 */
#include "shell/busybutton.h"

#include "shell/spinner.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QStyle>

namespace skein {

BusyButton::BusyButton(const QString &variant, QWidget *parent) : QPushButton(parent)
{
    setVariant(variant);
    setCursor(Qt::PointingHandCursor);
    // Each tick turns the spinner by 30 degrees, so a full turn takes 12 ticks of 80 ms, about
    // 0.96 seconds.
    m_spin.setInterval(80);
    connect(&m_spin, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 30) % 360;
        drawSpinnerFrame();
    });
}

QString BusyButton::variant() const
{
    return property("variant").toString();
}

void BusyButton::setVariant(const QString &variant)
{
    if (property("variant").toString() == variant)
        return;
    setProperty("variant", variant);
    // Property selectors of the style sheet are only matched again after a re-polish; a button not
    // polished yet gets the new variant with its first polish.
    if (testAttribute(Qt::WA_WState_Polished)) {
        style()->unpolish(this);
        style()->polish(this);
    }
    update();
}

void BusyButton::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    if (busy) {
        // Must be saved before the first spinner frame replaces it. The early return above keeps a
        // repeated setBusy(true) from saving a spinner frame as the idle icon.
        m_idleIcon = icon();
        m_dim = new QGraphicsOpacityEffect(this);
        m_dim->setOpacity(0.5);
        setGraphicsEffect(m_dim);
        drawSpinnerFrame();
        m_spin.start();
        setCursor(Qt::ArrowCursor);
    } else {
        m_spin.stop();
        setGraphicsEffect(nullptr); // deletes the effect
        m_dim = nullptr;
        setIcon(m_idleIcon);
        setCursor(Qt::PointingHandCursor);
    }
    Q_EMIT busyChanged(busy);
}

void BusyButton::drawSpinnerFrame()
{
    const int size = fontMetrics().height() - 2;
    setIconSize(QSize(size, size));
    setIcon(QIcon(Spinner::frame(size, palette().color(foregroundRole()), m_angle, devicePixelRatioF())));
}

bool BusyButton::event(QEvent *event)
{
    // Accepting the event and returning true keeps it from the button and from its parent. Other
    // keys pass, so Tab can still move the focus.
    if (m_busy) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            event->accept();
            return true;
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Select) {
                event->accept();
                return true;
            }
            break;
        }
        default:
            break;
        }
    }
    return QPushButton::event(event);
}

} // namespace skein
