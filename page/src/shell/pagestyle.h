#pragma once

#include <QProxyStyle>

namespace skein {

/*! \brief Fusion, with check boxes and radio buttons drawn in the theme's colours: an edge that
    stands out of the page in both themes (Fusion darkens the window colour for it, which vanishes
    on a dark page), the accent when on, and a check mark in the text colour on the accent; all from
    the palette (Dark, Highlight, HighlightedText), with a ring in the text colour around it while
    it has the focus. */
class PageStyle : public QProxyStyle {
    Q_OBJECT
public:
    PageStyle();
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;
};

} // namespace skein
