#pragma once

#include <QColor>
#include <QList>

namespace skein {

/*! \brief WCAG 2 relative luminance of \a color (its alpha ignored), 0 for black to 1 for white. */
double relativeLuminance(const QColor &color);

/*! \brief WCAG 2 contrast ratio of two opaque colours, from 1 (the same) to 21 (black on white). */
double contrastRatio(const QColor &a, const QColor &b);

/*! \brief \a over drawn with its alpha on the opaque \a under: the colour the screen shows. */
QColor composite(const QColor &over, const QColor &under);

/*! \brief \a foreground, or the nearest colour towards black or white that reaches \a ratio against
    each of \a backgrounds (opaque); the colour of the two ends that comes closest when none does.
    A terminal's colours, chosen for a black background, stay readable on any theme's this way. */
QColor readableOn(const QColor &foreground, const QList<QColor> &backgrounds, double ratio);

} // namespace skein
