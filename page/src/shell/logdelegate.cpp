#include "shell/logdelegate.h"

#include "logs/logsearch.h"
#include "shell/contrast.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QListView>
#include <QPainter>
#include <QTextLine>

#include <algorithm>
#include <cmath>

namespace skein {

namespace {

// A missing colour becomes an invalid QColor, which logRunFormats() tests for with isValid().
QColor toColor(const std::optional<Rgb> &rgb)
{
    return rgb ? QColor(rgb->r, rgb->g, rgb->b) : QColor();
}

// Control characters left in an entry (a lone backspace, a trailing carriage return) would draw as
// boxes; a zero-width space keeps the text's length so the formats still line up.
QString visibleText(const QList<StyledRun> &runs)
{
    QString text;
    for (const StyledRun &run : runs)
        text += run.text;
    // Each character is replaced by exactly one other, so "a\nb\r" stays four long. QTextLayout
    // breaks a line at the line separator, not at a newline; tabs are kept.
    for (QChar &c : text) {
        if (c == QLatin1Char('\n'))
            c = QChar::LineSeparator;
        else if (c.unicode() < 0x20 && c != QLatin1Char('\t'))
            c = QChar(0x200B);
    }
    return text;
}

} // namespace

QList<QTextLayout::FormatRange> logRunFormats(const QList<StyledRun> &runs, const QColor &text, const QColor &base)
{
    QList<QTextLayout::FormatRange> formats;
    // Offset of the current run in the joined text: runs of 5 and 3 characters start at 0 and 5.
    int start = 0;
    for (const StyledRun &run : runs) {
        QColor fg = toColor(run.foreground);
        QColor bg = toColor(run.background);
        QTextCharFormat format;
        switch (run.attribute) {
        case LogAttribute::None:
        case LogAttribute::Blink: // Qt has no blinking text decoration
            break;
        case LogAttribute::Bold:
            format.setFontWeight(QFont::Bold);
            break;
        case LogAttribute::Dim:
            // Half opacity needs a concrete colour to apply to, so the normal text colour stands
            // in for a missing one.
            fg = fg.isValid() ? fg : text;
            fg.setAlphaF(0.5);
            break;
        case LogAttribute::Italic:
            format.setFontItalic(true);
            break;
        case LogAttribute::Underline:
            format.setFontUnderline(true);
            break;
        case LogAttribute::Reverse: {
            // Both sides need a concrete colour to swap. A run with a red foreground and no
            // background is drawn in the base colour on red.
            const QColor swappedFg = bg.isValid() ? bg : base;
            bg = fg.isValid() ? fg : text;
            fg = swappedFg;
            break;
        }
        case LogAttribute::Hidden:
            fg = Qt::transparent; // still takes its space
            break;
        case LogAttribute::StrikeThrough:
            format.setFontStrikeOut(true);
            break;
        }
        if (fg.isValid())
            format.setForeground(fg);
        if (bg.isValid())
            format.setBackground(bg);
        if (format.propertyCount() > 0)
            formats.append({start, int(run.text.size()), format});
        // Advances for runs without a format too, or later formats would land on the wrong
        // characters.
        start += int(run.text.size());
    }
    return formats;
}

namespace {
// A log uses a handful of colours over and over: each is moved once per pair of backgrounds.
QColor cachedReadable(const QColor &shown, const QList<QColor> &under, double ratio)
{
    if (under.size() > 2)
        return readableOn(shown, under, ratio);
    static QHash<QPair<quint64, quint32>, QRgb> known;
    const QPair<quint64, quint32> key{(quint64(shown.rgba()) << 32) | under.first().rgb(), under.last().rgb()};
    if (const auto it = known.constFind(key); it != known.constEnd())
        return QColor::fromRgba(*it);
    if (known.size() > 4096)
        known.clear();
    const QColor readable = readableOn(shown, under, ratio);
    known.insert(key, readable.rgba());
    return readable;
}
} // namespace

QList<QTextLayout::FormatRange> readableLogFormats(QList<QTextLayout::FormatRange> formats, const QColor &text,
                                                   const QList<QColor> &backgrounds)
{
    constexpr double ratio = 4.5;
    for (QTextLayout::FormatRange &range : formats) {
        QTextCharFormat &format = range.format;
        const bool ownBackground = format.hasProperty(QTextFormat::BackgroundBrush);
        const bool ownForeground = format.hasProperty(QTextFormat::ForegroundBrush);
        if (!ownForeground && !ownBackground)
            continue; // the view's text colour, readable on its card
        const QColor fg = ownForeground ? format.foreground().color() : text;
        if (fg.alpha() == 0)
            continue;
        const QList<QColor> under = ownBackground ? QList<QColor>{format.background().color()} : backgrounds;
        // A dim run is drawn as its half-transparent colour on the card, opaque: the same on a
        // selected row, and lighter than the text as long as it stays readable.
        const QColor readable = cachedReadable(composite(fg, under.first()), under, ratio);
        if (readable != fg || !ownForeground)
            format.setForeground(readable);
    }
    return formats;
}

QList<QColor> logBackgrounds(const QPalette &palette)
{
    const QColor base = palette.color(QPalette::AlternateBase);
    QColor selection = palette.color(QPalette::Highlight);
    selection.setAlpha(base.lightness() < 128 ? 110 : 70);
    return {base, composite(selection, base)};
}

namespace {
// Found text reads dark on amber in either theme, as in a browser's find.
const QColor kMatchBackground(0xff, 0xe0, 0x66);
const QColor kCurrentBackground(0xff, 0x96, 0x32);
const QColor kMatchText(0x1f, 0x23, 0x28);
// Heights of this many entries at most: more than a mount keeps, a few bytes each beside the text.
constexpr qsizetype kMaxHeights = 50000;
} // namespace

// The cache holds up to 4000 layouts, as each is inserted at the default cost of 1.
LogLineDelegate::LogLineDelegate(QListView *view, const LogSearch *search)
    : QStyledItemDelegate(view), m_view(view), m_search(search), m_cache(4000)
{
    updateLook();
}

void LogLineDelegate::updateLook()
{
    m_font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    m_font.setStyleHint(QFont::Monospace);
    if (m_view->font().pointSizeF() > 0)
        m_font.setPointSizeF(m_view->font().pointSizeF());
    m_text = m_view->palette().color(QPalette::Text);
    m_base = m_view->palette().color(QPalette::AlternateBase);
    m_backgrounds = logBackgrounds(m_view->palette());
    m_selection = m_backgrounds.last();
    m_cache.clear();
    m_heights.clear();
    // Loading the monospace font and its glyphs costs tens of milliseconds once: pay it while
    // the view is built rather than at the first entry, in the middle of the server's start.
    QTextLayout warmUp(QStringLiteral("Warm up 0123 [SD]"), m_font);
    warmUp.beginLayout();
    warmUp.createLine();
    warmUp.endLayout();
    QImage scratch(8, 8, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&scratch);
    warmUp.draw(&painter, {});
    // What one line takes, in each face, for entries short enough to need no layout to be measured:
    // the bold and italic faces only once an entry uses them (most logs never load them).
    m_faces = {};
    m_faces[0] = measureOneLine(m_font, false, false);
}

LogLineDelegate::OneLine LogLineDelegate::measureOneLine(QFont font, bool bold, bool italic)
{
    font.setBold(bold);
    font.setItalic(italic);
    OneLine measured;
    const QFontMetricsF metrics(font);
    for (char c = 0x20; c < 0x7f; ++c) // all the same in a monospace font, but it may fall back
        measured.widestAdvance = std::max(measured.widestAdvance, metrics.horizontalAdvance(QLatin1Char(c)));
    QTextLayout sample(QStringLiteral("Wg|"), font);
    sample.beginLayout();
    QTextLine one = sample.createLine();
    one.setLineWidth(1000);
    sample.endLayout();
    measured.height = int(std::ceil(one.height()));
    return measured;
}

LogLineDelegate::OneLine LogLineDelegate::oneLine(const QList<StyledRun> &runs) const
{
    OneLine widest = *m_faces[0];
    for (const StyledRun &run : runs) {
        const bool bold = run.attribute == LogAttribute::Bold;
        const bool italic = run.attribute == LogAttribute::Italic;
        std::optional<OneLine> &face = m_faces[(bold ? 1 : 0) + (italic ? 2 : 0)];
        if (!face)
            face = measureOneLine(m_font, bold, italic);
        widest.height = std::max(widest.height, face->height);
        widest.widestAdvance = std::max(widest.widestAdvance, face->widestAdvance);
    }
    return widest;
}

std::optional<int> LogLineDelegate::oneLineHeight(const QString &entry) const
{
    // Monospace ASCII: no more columns than characters (control sequences, backspaces and carriage
    // returns only take some away). Tabs, line feeds and wider scripts need the real layout.
    const bool ascii = std::all_of(entry.cbegin(), entry.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 0x20 && u < 0x7f) || u == 0x1b || u == u'\r' || u == u'\b';
    });
    if (!ascii || qreal(entry.size()) * m_faces[0]->widestAdvance > qreal(textWidth()))
        return std::nullopt;
    const OneLine one = oneLine(renderLogLine(entry));
    if (one.height <= 0 || qreal(entry.size()) * one.widestAdvance > qreal(textWidth()))
        return std::nullopt;
    return one.height;
}

void LogLineDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The cache owns the layout, and a later line() call may evict it, so the pointer must not be
    // kept beyond this use.
    const Line *l = line(index.data().toString());
    painter->save();
    if (option.state & QStyle::State_Selected)
        painter->fillRect(option.rect, m_selection);
    QList<QTextLayout::FormatRange> marks;
    if (m_search) {
        const LogMatch current = m_search->current();
        for (const LogMatch &match : m_search->matchesIn(index.row())) {
            QTextCharFormat format;
            format.setBackground(match == current ? kCurrentBackground : kMatchBackground);
            format.setForeground(kMatchText);
            marks.append({match.start, match.length, format});
        }
    }
    // The pen colours the runs that have no foreground of their own.
    painter->setPen(m_text);
    l->layout.draw(painter, QPointF(option.rect.left() + padding, option.rect.top() + padding), marks);
    painter->restore();
}

QSize LogLineDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    const int width = textWidth();
    if (width != m_heightsWidth) {
        m_heights.clear();
        m_heightsWidth = width;
    }
    const QString entry = index.data().toString();
    auto known = m_heights.constFind(entry);
    if (known == m_heights.cend()) {
        if (m_heights.size() >= kMaxHeights)
            m_heights.clear();
        known = m_heights.insert(entry, oneLineHeight(entry).value_or(line(entry)->height));
    }
    return {width + 2 * padding, *known + 2 * padding};
}

QRectF LogLineDelegate::textRect(const QModelIndex &index, int start, int length) const
{
    const Line *l = line(index.data().toString());
    const QTextLine first = l->layout.lineForTextPosition(start);
    if (!first.isValid())
        return {};
    const qreal x = first.cursorToX(start);
    // Stops at the end of the first line: a match of 8 characters from position 10, on a line
    // ending at 14, is measured from 10 to 14.
    const qreal end = first.cursorToX(std::min(start + length, first.textStart() + first.textLength()));
    return {x + padding, first.y() + padding, std::max<qreal>(1, end - x), first.height()};
}

int LogLineDelegate::textWidth() const
{
    // The lower bound keeps the wrapping width positive in a very narrow viewport.
    return std::max(16, m_view->viewport()->width() - 2 * padding);
}

const LogLineDelegate::Line *LogLineDelegate::line(const QString &entry) const
{
    Line *l = m_cache.object(entry);
    if (!l) {
        l = new Line;
        const QList<StyledRun> runs = renderLogLine(entry);
        l->layout.setText(visibleText(runs));
        l->layout.setFont(m_font);
        l->layout.setFormats(readableLogFormats(logRunFormats(runs, m_text, m_base), m_text, m_backgrounds));
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        l->layout.setTextOption(option);
        l->layout.setCacheEnabled(true);
        m_cache.insert(entry, l);
    }
    const int width = textWidth();
    if (l->width != width) {
        qreal y = 0;
        l->layout.beginLayout();
        for (QTextLine tl = l->layout.createLine(); tl.isValid(); tl = l->layout.createLine()) {
            tl.setLineWidth(width);
            tl.setPosition(QPointF(0, y));
            y += tl.height();
        }
        l->layout.endLayout();
        l->width = width;
        l->height = int(std::ceil(y));
    }
    return l;
}

} // namespace skein
