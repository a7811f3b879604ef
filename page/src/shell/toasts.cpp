#include "shell/toasts.h"

#include "logs/logrender.h"

#include "shell/theme.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QTextLayout>
#include <QVBoxLayout>

namespace skein {

namespace {

constexpr int kMaxToastWidth = 440;
// A notice that stays holds more (paths, several lines): it may take more of the window.
constexpr int kMaxNoticeWidth = 600;
constexpr int kTopGap = 12;

// QLabel wraps only at word boundaries; a toast must also break a long path or token anywhere.
class WrapText : public QWidget {
public:
    WrapText(const QString &text, int widest, QWidget *parent) : QWidget(parent), m_text(text), m_widest(widest)
    {
        setObjectName(QStringLiteral("toastText"));
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    void setText(const QString &text)
    {
        m_text = text;
        updateGeometry();
        update();
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return layoutText(width, nullptr); }
    QSize sizeHint() const override
    {
        const int natural = fontMetrics().horizontalAdvance(m_text) + 2;
        const int width = std::clamp(natural, 40, m_widest);
        return {width, heightForWidth(width)};
    }
    QSize minimumSizeHint() const override { return {40, fontMetrics().height()}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setPen(Qt::white);
        layoutText(width(), &p);
    }

private:
    int layoutText(int width, QPainter *painter) const
    {
        // A line feed starts a new line: QTextLayout breaks only at the Unicode line separator.
        QTextLayout layout(QString(m_text).replace(QLatin1Char('\n'), QChar::LineSeparator), font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        qreal y = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(std::max(1, width));
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout.endLayout();
        if (painter)
            layout.draw(painter, QPointF(0, 0));
        return std::max(fontMetrics().height(), static_cast<int>(std::ceil(y)));
    }

    QString m_text;
    int m_widest;
};

class Dot : public QWidget {
public:
    // As tall as one text line, so the dot sits beside the first line.
    Dot(const QColor &color, int lineHeight, QWidget *parent) : QWidget(parent), m_color(color)
    {
        setFixedSize(8, lineHeight);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        // Centred in the line height: a line of 17 puts the circle at 4.5.
        p.drawEllipse(QRectF(0, (height() - 8) / 2.0, 8, 8));
    }

private:
    QColor m_color;
};

// A toast may carry a child's output (a server command's answer, a log line): its terminal codes
// would show as boxes and bracketed numbers, and a screen reader would read them out.
QString shownText(const QString &text)
{
    return logCopyText(text).trimmed();
}

} // namespace

Toast::Toast(Kind kind, const QString &text, int durationMs, QWidget *parent)
    : QFrame(parent), m_kind(kind), m_text(shownText(text)), m_duration(durationMs), m_left(durationMs)
{
    setObjectName(QStringLiteral("toast"));
    setAttribute(Qt::WA_StyledBackground);
    setAccessibleName(m_text);
    setMaximumWidth(staysUntilClosed() ? kMaxNoticeWidth : kMaxToastWidth);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 16, 10);
    row->setSpacing(10);
    // Fixed colours: the toast is dark grey in both themes.
    row->addWidget(new Dot(kind == Kind::Error ? QColor("#f2545b") : QColor("#2fb865"), fontMetrics().height(), this),
                   0, Qt::AlignTop);
    // Less the margins, the dot and the close button.
    m_textView = new WrapText(m_text, staysUntilClosed() ? kMaxNoticeWidth - 80 : kMaxToastWidth - 48, this);
    row->addWidget(m_textView, 1);

    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer); // a coarse timer may run 5 % long
    connect(&m_timer, &QTimer::timeout, this, &Toast::expired);
    if (staysUntilClosed()) {
        auto *close = new QPushButton(this);
        close->setProperty("role", QStringLiteral("toastClose"));
        close->setCursor(Qt::PointingHandCursor);
        close->setFocusPolicy(Qt::TabFocus);
        close->setIconSize(QSize(14, 14));
        close->setIcon(glyphIcon(QStringLiteral("close"), QColor("#c9cdd1"), 14));
        setCloseName(QStringLiteral("Close"));
        connect(close, &QPushButton::clicked, this, &Toast::expired);
        row->addWidget(close, 0, Qt::AlignTop);
        m_close = close;
        return;
    }
    m_timer.start(durationMs);
}

void Toast::setText(const QString &text)
{
    m_text = shownText(text);
    setAccessibleName(m_text);
    static_cast<WrapText *>(m_textView)->setText(m_text);
}

void Toast::setCloseName(const QString &name)
{
    if (!m_close)
        return;
    m_close->setAccessibleName(name);
    m_close->setToolTip(name);
}

int Toast::remaining() const
{
    return m_timer.isActive() ? m_timer.remainingTime() : m_left;
}

void Toast::enterEvent(QEnterEvent *event)
{
    // A 5000 ms toast entered after 2000 ms keeps 3000 ms and goes on with those on leaving. A
    // stopped timer reports -1, which must not replace the saved rest.
    if (m_timer.isActive()) {
        m_left = std::max(0, m_timer.remainingTime());
        m_timer.stop();
    }
    QFrame::enterEvent(event);
}

void Toast::leaveEvent(QEvent *event)
{
    if (!m_timer.isActive() && !staysUntilClosed())
        m_timer.start(m_left);
    QFrame::leaveEvent(event);
}

Toasts::Toasts(QWidget *over) : QWidget(over), m_over(over), m_column(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("toasts"));
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(8);
    // Ties the column's size to its layout, so it grows and shrinks with the toasts.
    m_column->setSizeConstraint(QLayout::SetFixedSize);
    over->installEventFilter(this);
    hide();
}

Toast *Toasts::error(const QString &text, int durationMs)
{
    return add(Toast::Kind::Error, text, durationMs);
}

Toast *Toasts::success(const QString &text, int durationMs)
{
    return add(Toast::Kind::Success, text, durationMs);
}

Toast *Toasts::notice(const QString &text)
{
    return add(Toast::Kind::Error, text, 0);
}

QList<Toast *> Toasts::toasts() const
{
    // An expired toast is still listed until its deferred deletion has run.
    return findChildren<Toast *>(QString(), Qt::FindDirectChildrenOnly);
}

Toast *Toasts::add(Toast::Kind kind, const QString &text, int durationMs)
{
    auto *toast = new Toast(kind, text, durationMs, this);
    connect(toast, &Toast::expired, this, [this, toast] {
        m_column->removeWidget(toast);
        toast->deleteLater();
        if (m_column->isEmpty())
            hide();
        else
            place();
    });
    m_column->addWidget(toast, 0, Qt::AlignHCenter);
    toast->show();
    show();
    raise();
    place();
    return toast;
}

void Toasts::place()
{
    // Follows the window: a toast made before the window had its size gets the width it has now.
    const int room = std::max(120, m_over->width() - 32);
    for (Toast *toast : toasts())
        toast->setMaximumWidth(std::min(toast->staysUntilClosed() ? kMaxNoticeWidth : kMaxToastWidth, room));
    m_column->activate();
    adjustSize();
    move((m_over->width() - width()) / 2, kTopGap);
    raise();
}

bool Toasts::eventFilter(QObject *watched, QEvent *event)
{
    // A child added to the covered widget later is stacked above the toasts, so it counts like a
    // resize. A hidden column can wait, as add() places it when it is shown.
    if (watched == m_over && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded) && isVisible())
        place();
    return QWidget::eventFilter(watched, event);
}

} // namespace skein
