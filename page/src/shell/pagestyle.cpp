#include "shell/pagestyle.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

namespace skein {

PageStyle::PageStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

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
    const QRectF box = QRectF(option->rect).adjusted(1.5, 1.5, -1.5, -1.5);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (!enabled)
        painter->setOpacity(0.5);
    const QColor base = option->palette.color(QPalette::Base);
    if (element == PE_IndicatorRadioButton) {
        painter->setPen(QPen(on ? accent : edge, 1.5));
        painter->setBrush(base);
        painter->drawEllipse(box);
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
