#include "shell/pagestyle.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

namespace skein {

namespace {
constexpr int kFocusRoom = 2;
} // namespace

PageStyle::PageStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

int PageStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    const int size = QProxyStyle::pixelMetric(metric, option, widget);
    switch (metric) {
    case PM_IndicatorWidth:
    case PM_IndicatorHeight:
    case PM_ExclusiveIndicatorWidth:
    case PM_ExclusiveIndicatorHeight:
        return size + 2 * kFocusRoom;
    default:
        return size;
    }
}

void PageStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                              const QWidget *widget) const
{
    if (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // The theme's palette: Dark is the controls' edge, Highlight the accent, HighlightedText on it.
    const QPalette &palette = option->palette;
    const QColor edge = palette.color(QPalette::Dark);
    const QColor accent = palette.color(QPalette::Highlight);
    const QColor mark = palette.color(QPalette::HighlightedText);
    const bool enabled = option->state & State_Enabled;
    const bool on = option->state & (State_On | State_NoChange);
    // The outer ring of the indicator's room is the keyboard's place.
    const QRectF box =
        QRectF(option->rect).adjusted(kFocusRoom + 1.5, kFocusRoom + 1.5, -kFocusRoom - 1.5, -kFocusRoom - 1.5);
    const QRectF ring = QRectF(option->rect).adjusted(0.75, 0.75, -0.75, -0.75);
    const bool focused = option->state & State_HasFocus;
    const QColor focusColor = palette.color(QPalette::WindowText);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (!enabled)
        painter->setOpacity(0.5);
    const QColor base = option->palette.color(QPalette::Base);
    if (element == PE_IndicatorRadioButton) {
        painter->setPen(QPen(on ? accent : edge, 1.5));
        painter->setBrush(base);
        painter->drawEllipse(box);
        if (focused) {
            painter->setPen(QPen(focusColor, 1.5));
            painter->setBrush(Qt::NoBrush);
            painter->drawEllipse(ring);
        }
        if (on) {
            const qreal inset = box.width() * 0.27;
            painter->setPen(Qt::NoPen);
            painter->setBrush(accent);
            painter->drawEllipse(box.adjusted(inset, inset, -inset, -inset));
        }
        painter->restore();
        return;
    }
    painter->setPen(QPen(on ? accent : edge, 1.5));
    painter->setBrush(on ? accent : base);
    painter->drawRoundedRect(box, 3, 3);
    if (focused) {
        painter->setPen(QPen(focusColor, 1.5));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(ring, 4, 4);
    }
    painter->setPen(QPen(mark, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->setBrush(Qt::NoBrush);
    if (option->state & State_NoChange) {
        painter->drawLine(QPointF(box.left() + box.width() * 0.25, box.center().y()),
                          QPointF(box.right() - box.width() * 0.25, box.center().y()));
    } else if (on) {
        QPainterPath tick;
        tick.moveTo(box.left() + box.width() * 0.22, box.top() + box.height() * 0.52);
        tick.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.72);
        tick.lineTo(box.left() + box.width() * 0.78, box.top() + box.height() * 0.30);
        painter->drawPath(tick);
    }
    painter->restore();
}

} // namespace skein
