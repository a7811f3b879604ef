/*
 * Paints a pale full ring with a stronger arc on top, and turns the arc by a timer that runs only
 * while the widget is shown. The widget and the static frame() share drawArc, so both look alike.
 */
#include "shell/spinner.h"

#include <QPainter>

namespace skein {

namespace {
constexpr int kStepDegrees = 30;
constexpr int kFrameMs = 80;

void drawArc(QPainter &p, const QRectF &box, const QColor &color, int angle)
{
    // The pen grows with the box but stays at least 2 wide: 56 gives about 6.2, 16 gives 2.
    const qreal pen = std::max<qreal>(2.0, box.width() / 9.0);
    const QRectF r = box.adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2);
    QColor track = color;
    track.setAlphaF(0.2);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(track, pen));
    p.drawEllipse(r);
    p.setPen(QPen(color, pen, Qt::SolidLine, Qt::RoundCap));
    // Qt counts in sixteenths of a degree, anticlockwise when positive, so the minus turns a
    // growing angle clockwise.
    p.drawArc(r, -angle * 16, 100 * 16);
}
} // namespace

Spinner::Spinner(int diameter, QWidget *parent) : QWidget(parent), m_diameter(diameter)
{
    setFixedSize(diameter, diameter);
    setAccessibleName(QStringLiteral("Loading"));
    m_timer.setInterval(kFrameMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + kStepDegrees) % 360;
        update();
    });
}

QSize Spinner::sizeHint() const
{
    return {m_diameter, m_diameter};
}

QPixmap Spinner::frame(int diameter, const QColor &color, int angle, qreal dpr)
{
    QPixmap pix(QSize(diameter, diameter) * dpr);
    pix.setDevicePixelRatio(dpr);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    drawArc(p, QRectF(0, 0, diameter, diameter), color, angle);
    return pix;
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    drawArc(p, QRectF(rect()), palette().color(QPalette::Highlight), m_angle);
}

void Spinner::showEvent(QShowEvent *event)
{
    m_timer.start();
    QWidget::showEvent(event);
}

void Spinner::hideEvent(QHideEvent *event)
{
    m_timer.stop();
    QWidget::hideEvent(event);
}

} // namespace skein
