#include "shell/mainlayout.h"

#include "host.h"
#include "locales/i18n.h"
#include "server/adminops.h"
#include "shell/accessibility.h"
#include "shell/keyboard.h"
#include "shell/layoutrules.h"
#include "shell/theme.h"
#include "shell/view.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QTabBar>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace skein {

namespace {
const QString kSourceRepository = QStringLiteral("https://github.com/skein-org/skein-desktop");
} // namespace

DragStrip::DragStrip(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("dragStrip"));
    setFixedHeight(Height);
}

void DragStrip::mousePressEvent(QMouseEvent *event)
{
    // windowHandle() is null until the window has a native handle, and then there is nothing to
    // move. After the call the platform carries out the drag.
    if (event->button() == Qt::LeftButton && window()->windowHandle())
        window()->windowHandle()->startSystemMove();
    QWidget::mousePressEvent(event);
}

// The label stays empty until setText() is called, which MainLayout::retranslate() does with the
// translation of textKey.
LinkItem::LinkItem(const QString &symbol, const QString &textKey, const QString &address, Tint tint, QWidget *parent)
    : QLabel(parent), m_symbol(symbol), m_textKey(textKey), m_address(address)
{
    installAccessibleRoles();
    setObjectName(textKey);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus); // a link the keyboard reaches too
    setTextFormat(Qt::PlainText);
    // The colour comes from the theme's sheet, so it follows a theme change by itself.
    setProperty("tint", tint == Tint::Green ? QStringLiteral("green") : QStringLiteral("blue"));
}

// QLabel::setText() is not virtual, so a call through a QLabel pointer would lose the symbol. With
// the symbol 📖, "Docs" is shown as "📖 Docs".
void LinkItem::setText(const QString &text)
{
    QLabel::setText(m_symbol + QLatin1Char(' ') + text);
}

// As QLabel sets out a framed label without an indent of its own: half an "x" before the text, a
// whole one in its width.
int LinkItem::indentWidth() const
{
    return indent() < 0 && frameWidth() > 0 ? fontMetrics().horizontalAdvance(QLatin1Char('x')) - 2 * margin()
                                            : std::max(0, indent());
}

QSize LinkItem::sizeHint() const
{
    ensurePolished(); // the style sheet's font, border and padding
    const QMargins margins = contentsMargins();
    const QSize line = fontMetrics().size(Qt::TextSingleLine, text());
    return QSize(line.width() + indentWidth() + 2 * margin() + margins.left() + margins.right(),
                 line.height() + 2 * margin() + margins.top() + margins.bottom())
        .expandedTo(minimumSize());
}

QSize LinkItem::minimumSizeHint() const
{
    return sizeHint();
}

void LinkItem::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    drawFrame(&painter); // the style sheet's border, the focus colour among them
    QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    area.setLeft(area.left() + (indent() < 0 && frameWidth() > 0 ? indentWidth() / 2 : indentWidth()));
    style()->drawItemText(&painter, area, int(alignment()), palette(), isEnabled(), text(), foregroundRole());
}

void LinkItem::mouseReleaseEvent(QMouseEvent *event)
{
    // A press that slides off the item before the release opens nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT activated(m_address);
    QLabel::mouseReleaseEvent(event);
}

void LinkItem::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        Q_EMIT activated(m_address);
        event->accept();
        return;
    default:
        QLabel::keyPressEvent(event);
    }
}

MainLayout::MainLayout(PageContext context, const QList<ViewModule> &modules, QWidget *parent)
    : QScrollArea(parent), m_context(context), m_column(new QWidget), m_tabs(new QTabBar(m_column))
{
    setObjectName(QStringLiteral("mainLayout"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The page scrolls to whichever control takes the focus; the area itself is no stop on the
    // keyboard's way (a nameless stop a screen reader would announce as nothing).
    setFocusPolicy(Qt::NoFocus);

    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("scrollBody"));
    auto *page = new QVBoxLayout(body);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(new DragStrip(body));
    auto *centre = new QHBoxLayout;
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addStretch();
    centre->addWidget(m_column);
    centre->addStretch();
    page->addLayout(centre, 1);

    m_column->setObjectName(QStringLiteral("contentColumn"));
    auto *column = new QVBoxLayout(m_column);
    column->setContentsMargins(16, 0, 16, 16);
    column->setSpacing(0);

    m_tabs->setObjectName(QStringLiteral("navTabs"));
    m_tabs->setDrawBase(false);
    m_tabs->setExpanding(false);
    m_tabs->setFocusPolicy(Qt::TabFocus);
    column->addWidget(m_tabs, 0, Qt::AlignHCenter);
    auto *rule = new QFrame(m_column);
    rule->setObjectName(QStringLiteral("tabRule"));
    column->addWidget(rule);
    column->addSpacing(16);

    QStringList keys;
    for (const ViewModule &m : modules)
        keys << m.key;
    for (const QString &key : orderTabKeys(keys)) {
        const auto it = std::find_if(modules.begin(), modules.end(), [&](const ViewModule &m) { return m.key == key; });
        View *view = it->create(m_context, m_column);
        view->setVisible(false);
        m_views << view;
        connect(view, &View::tabRequested, this, &MainLayout::select);
        column->addWidget(view);
        m_tabs->addTab(key);
    }
    column->addStretch(1);
    column->addSpacing(12);

    auto *links = new QHBoxLayout;
    links->setSpacing(12);
    links->addStretch();
    m_links << new LinkItem(QStringLiteral("📖"), QStringLiteral("docs"), QStringLiteral("docs_url"),
                            LinkItem::Tint::Green, m_column)
            << new LinkItem(QStringLiteral("😺"), QStringLiteral("github"), kSourceRepository, LinkItem::Tint::Blue,
                            m_column);
    for (LinkItem *item : m_links) {
        links->addWidget(item);
        connect(item, &LinkItem::activated, this, [this](const QString &address) {
            const QString resolved =
                resolveLinkAddress(address, [this](const QString &key) { return m_context.i18n.translate(key); });
            openQuietly(m_context.host.desktop, resolved);
        });
    }
    links->addStretch();
    column->addLayout(links);

    setWidget(body);
    // The tabs by keyboard from anywhere in the window, as in a browser.
    installButtonKeys();
    auto *next = new QShortcut(this);
    next->setKeys({QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)});
    connect(next, &QShortcut::activated, this, [this] { stepTab(1); });
    auto *previous = new QShortcut(this);
    previous->setKeys({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab),
                       QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), QKeySequence(Qt::CTRL | Qt::Key_PageUp)});
    connect(previous, &QShortcut::activated, this, [this] { stepTab(-1); });
    connect(m_tabs, &QTabBar::currentChanged, this, &MainLayout::showSelected);
    connect(&m_context.i18n, &I18n::languageChanged, this, &MainLayout::retranslate);
    retranslate();
    refreshIcons();
    showSelected(m_tabs->currentIndex());
}

View *MainLayout::view(const QString &key) const
{
    for (View *v : m_views) {
        if (v->key() == key)
            return v;
    }
    return nullptr;
}

QString MainLayout::selectedKey() const
{
    const int index = m_tabs->currentIndex();
    // Without tabs the current index is -1 and the key is empty.
    return index >= 0 ? m_views.at(index)->key() : QString();
}

// An unknown key leaves the selection as it is. Choosing the current tab again emits no
// currentChanged, so showSelected() does not run.
void MainLayout::select(const QString &key)
{
    for (int i = 0; i < m_views.size(); ++i) {
        if (m_views.at(i)->key() == key)
            m_tabs->setCurrentIndex(i);
    }
}

void MainLayout::stepTab(int step)
{
    const int count = m_tabs->count();
    QWidget *focus = QApplication::focusWidget();
    // A dialog open over the page keeps the page behind it as it is.
    for (const QWidget *w = focus; w; w = w->parentWidget()) {
        if (w->inherits("skein::Modal"))
            return;
    }
    if (count == 0)
        return;
    m_tabs->setCurrentIndex((m_tabs->currentIndex() + step + count) % count);
    // The focus was in the view just hidden: it goes to the tabs, where the keyboard goes on from.
    if (!focus || !focus->isVisible())
        m_tabs->setFocus(Qt::ShortcutFocusReason);
}

void MainLayout::showSelected(int index)
{
    // Hide first, so two views never share the column for a moment.
    for (int i = 0; i < m_views.size(); ++i) {
        if (i != index) {
            m_views.at(i)->setVisible(false);
            m_views.at(i)->setActive(false);
        }
    }
    if (index >= 0 && index < m_views.size()) {
        View *shown = m_views.at(index);
        // A view that fills takes the room below it; otherwise the room stays empty under the view.
        auto *column = static_cast<QVBoxLayout *>(m_column->layout());
        for (View *view : std::as_const(m_views))
            column->setStretchFactor(view, view == shown && view->fillsHeight() ? 1 : 0);
        column->setStretch(column->indexOf(m_views.last()) + 1, shown->fillsHeight() ? 0 : 1);
        shown->setVisible(true);
        shown->setActive(true);
    }
}

void MainLayout::retranslate()
{
    m_tabs->setAccessibleName(m_context.i18n.translate(QStringLiteral("nav_tabs")));
    for (int i = 0; i < m_views.size(); ++i)
        m_tabs->setTabText(i, m_context.i18n.translate(m_views.at(i)->tabTitleKey()));
    for (LinkItem *item : m_links)
        item->setText(m_context.i18n.translate(item->textKey()));
}

void MainLayout::refreshIcons()
{
    const ThemeColors colors = themeColors(QApplication::palette());
    // Icons are as high as a line of the tab font, so a line height of 18 gives 18 by 18 icons.
    const int size = m_tabs->fontMetrics().height();
    m_tabs->setIconSize(QSize(size, size));
    for (int i = 0; i < m_views.size(); ++i)
        m_tabs->setTabIcon(i, m_views.at(i)->tabIcon(colors.muted, colors.primary, size));
}

void MainLayout::resizeEvent(QResizeEvent *event)
{
    // The base class goes first so that the viewport is up to date when its width is read. If
    // contentColumnWidth() gives 960 and the viewport is 945 wide, the column gets 945; the
    // horizontal scroll bar is off, so anything wider would be cut off.
    QScrollArea::resizeEvent(event);
    // The breakpoint follows the window; the column never spills under a vertical scroll bar.
    m_column->setFixedWidth(std::min(contentColumnWidth(width()), viewport()->width()));
}

void MainLayout::changeEvent(QEvent *event)
{
    // A theme change sets the palette, then the style sheet: the second event comes after both.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        refreshIcons();
    QScrollArea::changeEvent(event);
}

} // namespace skein
