#pragma once

#include "host.h"
#include <QColor>
#include <QIcon>
#include <QObject>
#include <QPalette>
#include <QString>

namespace skein {

/*! \brief The colour roles of one theme. Texts reach 4.5:1 on the backgrounds they stand on and a
    control's edge 3:1 beside it (WCAG 2): \a border only parts the page (rules, cards), \a outline
    draws a control's edge; \a accentText is the text on the filled colours (primary, success, danger,
    secondary, warning and their hover shades). */
struct ThemeColors {
    QColor window, surface, text, muted, border, primary, success, danger, secondary, accentText;
    QColor outline, warning, secondaryText;
    QColor primaryHover, dangerHover, successHover, warningHover, secondaryHover;
    QColor gradientText, gradientFrom, gradientTo, gradientHoverFrom, gradientHoverTo;
    QColor primarySoft, dangerSoft;  // translucent: drawn over the window
    QColor switchKnob, switchKnobOn; // an on/off switch's knob on the outline and on the primary colour
    // A filled button that cannot act: no accent, its text still readable.
    QColor disabledFill, disabledText;
};

ThemeColors themeColors(bool dark);
/*! \brief The colours of the theme \a palette belongs to. */
ThemeColors themeColors(const QPalette &palette);
QPalette themePalette(bool dark);
QString themeStyleSheet(bool dark);

/*! \brief Keeps the application's palette and style sheet on the system's light or dark scheme. */
class Theme : public QObject {
    Q_OBJECT
public:
    explicit Theme(Desktop &desktop, QObject *parent = nullptr);
    bool dark() const { return m_dark; }
    void apply(bool dark);

Q_SIGNALS:
    void changed(bool dark);

private:
    bool m_dark = false;
};

/*! \brief One of the built-in glyphs, drawn in \a color (and \a selected for the checked state). */
QIcon glyphIcon(const QString &name, const QColor &color, const QColor &selected, int size);
QIcon glyphIcon(const QString &name, const QColor &color, int size);

} // namespace skein
