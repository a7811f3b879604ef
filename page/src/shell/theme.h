#pragma once

#include "host.h"
#include <QColor>
#include <QIcon>
#include <QObject>
#include <QPalette>
#include <QString>

namespace skein {

/*! \brief The colour roles of one theme. */
struct ThemeColors {
    QColor window, surface, text, muted, border, primary, success, danger, secondary, accentText;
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
