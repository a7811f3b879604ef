#include "shell/logview.h"

#include <QCache>
#include <QEvent>
#include <QFontDatabase>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextLine>
#include <QVBoxLayout>

#include <cmath>

namespace skein {

namespace {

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
        start += int(run.text.size());
    }
    return formats;
}

/*! Draws entries with renderLogLine's runs, wrapped to the viewport's width. Laid-out entries are
    cached by their text, so a log that turns over lays out only its new rows. */
class LogLineDelegate : public QStyledItemDelegate {
public:
    static constexpr int padding = 2;

    LogLineDelegate(QListView *view) : QStyledItemDelegate(view), m_view(view), m_cache(4000) { updateLook(); }

    void updateLook()
    {
        m_font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        m_font.setStyleHint(QFont::Monospace);
        if (m_view->font().pointSizeF() > 0)
            m_font.setPointSizeF(m_view->font().pointSizeF());
        m_text = m_view->palette().color(QPalette::Text);
        m_base = m_view->palette().color(QPalette::AlternateBase);
        m_cache.clear();
        // Loading the monospace font and its glyphs costs tens of milliseconds once: pay it while
        // the view is built rather than at the first entry, in the middle of the server's start.
        QTextLayout warmUp(QStringLiteral("Warm up 0123 [SD]"), m_font);
        warmUp.beginLayout();
        warmUp.createLine();
        warmUp.endLayout();
        QImage scratch(8, 8, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&scratch);
        warmUp.draw(&painter, {});
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const Line *l = line(index.data().toString());
        painter->save();
        painter->setPen(m_text);
        l->layout.draw(painter, QPointF(option.rect.left() + padding, option.rect.top() + padding));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        return {textWidth() + 2 * padding, line(index.data().toString())->height + 2 * padding};
    }

private:
    struct Line {
        QTextLayout layout;
        int width = -1;
        int height = 0;
    };

    int textWidth() const { return std::max(16, m_view->viewport()->width() - 2 * padding); }

    const Line *line(const QString &entry) const
    {
        Line *l = m_cache.object(entry);
        if (!l) {
            l = new Line;
            const QList<StyledRun> runs = renderLogLine(entry);
            l->layout.setText(visibleText(runs));
            l->layout.setFont(m_font);
            l->layout.setFormats(logRunFormats(runs, m_text, m_base));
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

    QListView *m_view;
    QFont m_font;
    QColor m_text;
    QColor m_base;
    mutable QCache<QString, Line> m_cache;
};

// Scrolls to the bottom once the rows of a change have been laid out, not before: the scroll
// range is only right after the delayed layout.
class LogView::List : public QListView {
public:
    using QListView::QListView;
    bool followPending = false;

protected:
    void updateGeometries() override
    {
        QListView::updateGeometries();
        if (followPending) {
            followPending = false;
            verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        }
    }
};

LogView::LogView(QAbstractItemModel *model, QWidget *parent) : QWidget(parent), m_list(new List(this))
{
    m_delegate = new LogLineDelegate(m_list);
    m_list->setItemDelegate(m_delegate);
    m_list->setModel(model);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setWordWrap(true); // relayout when the width changes
    m_list->setMouseTracking(false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 4, 8);
    layout->addWidget(m_list);

    const auto follow = [this] { m_list->followPending = true; };
    connect(model, &QAbstractItemModel::rowsInserted, this, follow);
    connect(model, &QAbstractItemModel::rowsRemoved, this, follow);
    connect(model, &QAbstractItemModel::modelReset, this, follow);
    connect(model, &QAbstractItemModel::layoutChanged, this, follow);
    connect(model, &QAbstractItemModel::dataChanged, this, follow);
    m_list->followPending = true;
}

LogView::~LogView() = default;

QListView *LogView::listView() const
{
    return m_list;
}

void LogView::setHeightFraction(qreal fraction)
{
    m_heightFraction = fraction;
    if (fraction <= 0) {
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
    }
    followWindowHeight();
}

void LogView::followWindowHeight()
{
    QWidget *top = window();
    if (top != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = top == this ? nullptr : top;
        if (m_watchedWindow)
            m_watchedWindow->installEventFilter(this);
    }
    if (m_watchedWindow && m_heightFraction > 0)
        setFixedHeight(qRound(m_watchedWindow->height() * m_heightFraction));
}

bool LogView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watchedWindow && event->type() == QEvent::Resize)
        followWindowHeight();
    return QWidget::eventFilter(watched, event);
}

void LogView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    followWindowHeight();
    m_list->followPending = true;
    m_list->doItemsLayout();
}

void LogView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange ||
        event->type() == QEvent::StyleChange) {
        m_delegate->updateLook();
        m_list->followPending = true;
        m_list->doItemsLayout();
    }
    if (event->type() == QEvent::ParentChange)
        followWindowHeight();
}

void LogView::paintEvent(QPaintEvent *)
{
    // The theme's surface and border roles.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(palette().color(QPalette::Mid));
    p.setBrush(palette().color(QPalette::AlternateBase));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

} // namespace skein
