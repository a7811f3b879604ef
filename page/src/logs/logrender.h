#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace skein {

struct Rgb {
    quint8 r = 0;
    quint8 g = 0;
    quint8 b = 0;
    friend bool operator==(const Rgb &, const Rgb &) = default;
};

enum class LogAttribute { None, Bold, Dim, Italic, Underline, Blink, Reverse, Hidden, StrikeThrough };

/*! \brief One piece of a rendered log entry with its look. The text is never empty. */
struct StyledRun {
    QString text;
    std::optional<Rgb> foreground; // none: the view's normal text colour
    std::optional<Rgb> background; // none: no background
    LogAttribute attribute = LogAttribute::None;
    friend bool operator==(const StyledRun &, const StyledRun &) = default;
};

/*! \brief Colour \a index (0-255) of the xterm 256-colour palette. */
Rgb xtermColor(int index);

/*! \brief Renders one log entry as a terminal would show it: backspaces and carriage returns folded,
    ECMA-48 control sequences consumed, SGR colours and attributes applied. Pure. */
QList<StyledRun> renderLogLine(const QString &text);

/*! \brief The characters \a text shows, without its control sequences: the rendered runs joined, so an
    offset into it is an offset into the drawn entry. Pure. */
QString logPlainText(const QString &text);

/*! \brief logPlainText() without the control characters a terminal would not print (tabs and line
    feeds stay): what a copied or saved entry holds. */
QString logCopyText(const QString &text);

} // namespace skein
