#include "shell/toggleswitch.h"

#include "shell/theme.h"

#include <QPainter>
#include <QPainterPath>

namespace skein {

namespace {
constexpr int textGap = 10;
}

ToggleSwitch::ToggleSwitch(bool followsClicks, QWidget *parent)
    : QAbstractButton(parent), m_followsClicks(followsClicks)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

QSize ToggleSwitch::trackSize() const
{
    // A font 16 pixels high gives a 36 by 20 track.
    const int h = fontMetrics().height() + 4;
    return {h * 2 - 4, h};
}

QSize ToggleSwitch::sizeHint() const
{
    const QSize track = trackSize();
    const int textWidth = text().isEmpty() ? 0 : textGap + fontMetrics().horizontalAdvance(text());
    return {track.width() + textWidth + 2, std::max(track.height(), fontMetrics().height()) + 4};
}

void ToggleSwitch::nextCheckState()
{
    // Without the base call the checked state stays put, yet clicked() is still emitted, carrying
    // the old state.
    if (m_followsClicks)
        QAbstractButton::nextCheckState();
}

bool ToggleSwitch::hitButton(const QPoint &pos) const
{
    return rect().contains(pos);
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    const ThemeColors c = themeColors(palette());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    const QSize size = trackSize();
    const QRectF track(1, (height() - size.height()) / 2.0, size.width(), size.height());
    const qreal radius = track.height() / 2;
    // Track and knob stand out of the page, and from each other, by 3:1 in both themes.
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? c.primary : c.outline);
    if (!isEnabled())
        p.setOpacity(0.5);
    p.drawRoundedRect(track, radius, radius);

    const qreal knob = track.height() - 6;
    const qreal x = isChecked() ? track.right() - 3 - knob : track.left() + 3;
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? c.switchKnobOn : c.switchKnob);
    p.drawEllipse(QRectF(x, track.top() + 3, knob, knob));

    if (hasFocus()) {
        p.setPen(QPen(c.text, 2)); // the keyboard's place, as on every other control
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(track.adjusted(-1, -1, 1, 1), radius + 1, radius + 1);
    }

    if (!text().isEmpty()) {
        p.setOpacity(isEnabled() ? 1.0 : 0.5);
        p.setPen(palette().color(QPalette::WindowText));
        const QRect textRect(int(track.right()) + textGap, 0, width() - int(track.right()) - textGap, height());
        p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text());
    }
}

} // namespace skein
