/*
 * Shows a log as a list of wrapped entries that stays at its newest line, with a find row, copy
 * and save, and a floating button for lines that arrived below. Entries come from a LogModel
 * through LogFeed; LogSearch searches that feed and LogLineDelegate draws the rows. Feed changes
 * do not scroll directly: they set List::followPending, and the list's next updateGeometries
 * scrolls if following() still holds. Scroll bar moves made by this code run with m_ownScroll set,
 * so that onScrolled can tell them from the reader's. The feed is live from showEvent to
 * hideEvent.
 */
#include "shell/logview.h"

#include "host.h"
#include "locales/i18n.h"
#include "logs/logfeed.h"
#include "logs/logmodel.h"
#include "logs/logrender.h"
#include "logs/logsearch.h"
#include "shell/logdelegate.h"
#include "shell/logfindbar.h"
#include "shell/operation.h"
#include "shell/theme.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace skein {

// Scrolls to the bottom once the rows of a change have been laid out, not before: the scroll
// range is only right after the delayed layout, which comes once per batch of the feed. Copies
// plain text instead of the raw entry.
class LogView::List : public QListView {
public:
    explicit List(LogView *owner) : QListView(owner), m_owner(owner) {}
    // A one-shot request to scroll to the bottom. Several changes before one layout merge into a
    // single scroll.
    bool followPending = false;

protected:
    void updateGeometries() override
    {
        // The base call sets the scroll bar's range, so it has to come first: maximum() below must
        // already count the new rows.
        QListView::updateGeometries();
        if (followPending) {
            // Spent even when following() is false by now, for example because the reader selected
            // a row between the change and its layout. A stale request must not pull the list down
            // later.
            followPending = false;
            if (m_owner->following()) {
                const QScopedValueRollback own(m_owner->m_ownScroll, true);
                verticalScrollBar()->setValue(verticalScrollBar()->maximum());
            }
        }
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->matches(QKeySequence::Copy)) {
            m_owner->copySelection();
            event->accept();
            return;
        }
        // Escape is taken only while there is a selection to clear; otherwise it goes on to the
        // base class like any other key.
        if (event->key() == Qt::Key_Escape && selectionModel()->hasSelection()) {
            clearSelection();
            event->accept();
            return;
        }
        QListView::keyPressEvent(event);
    }

    void contextMenuEvent(QContextMenuEvent *event) override { m_owner->showContextMenu(event->globalPos()); }

private:
    LogView *m_owner;
};

// Members are initialised in the order the class declares them, not the order written here.
// m_search needs m_feed, m_delegate needs m_list and m_search, and m_findBar needs m_search, so
// keep those declared before their users.
LogView::LogView(LogModel *model, PageContext context, QWidget *parent)
    : QWidget(parent), m_context(context), m_feed(new LogFeed(model, this)), m_list(new List(this)),
      m_search(new LogSearch(m_feed, this)), m_delegate(new LogLineDelegate(m_list, m_search)),
      m_findBar(new LogFindBar(m_search, context.i18n, this)),
      m_findButton(makeGlyphButton(QStringLiteral("search"), this)),
      m_copyAllButton(makeGlyphButton(QStringLiteral("copy"), this)),
      m_saveButton(makeGlyphButton(QStringLiteral("save"), this)), m_newLinesButton(new QPushButton(this)),
      m_findAction(new QAction(this)), m_findNextAction(new QAction(this)), m_findPreviousAction(new QAction(this))
{
    m_feed->setLive(false); // until shown
    m_list->setItemDelegate(m_delegate);
    m_list->setModel(m_feed);
    m_list->setFrameShape(QFrame::NoFrame);
    // Lets the rounded card drawn in paintEvent show through behind the rows.
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Makes the scroll bar count pixels. onCaughtUp and revealCurrentMatch add pixel distances to
    // its value, which would be wrong if it counted rows.
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setWordWrap(true); // relayout when the width changes
    m_list->setMouseTracking(false);
    m_list->setObjectName(QStringLiteral("logList"));

    m_findBar->hide();
    m_findButton->setObjectName(QStringLiteral("logFindButton"));
    m_copyAllButton->setObjectName(QStringLiteral("logCopyAllButton"));
    m_saveButton->setObjectName(QStringLiteral("logSaveButton"));
    // Floats over the bottom of the list, outside the layout: showing it moves no row.
    m_newLinesButton->setObjectName(QStringLiteral("logNewLinesButton"));
    m_newLinesButton->setProperty("variant", QStringLiteral("primary"));
    m_newLinesButton->setCursor(Qt::PointingHandCursor);
    m_newLinesButton->hide();
    auto *tools = new QHBoxLayout;
    tools->setContentsMargins(0, 0, 4, 0);
    tools->setSpacing(2);
    tools->addWidget(m_findBar, 1);
    // Keeps the buttons at the right edge while the find row is hidden and takes no space.
    tools->addStretch();
    tools->addWidget(m_findButton);
    tools->addWidget(m_copyAllButton);
    tools->addWidget(m_saveButton);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 4, 8);
    layout->setSpacing(4);
    layout->addLayout(tools);
    layout->addWidget(m_list);

    m_findAction->setShortcut(QKeySequence::Find);
    // F3 and Shift+F3 everywhere, besides what the system binds to find next and previous.
    const auto withStandard = [](QKeySequence key, QKeySequence::StandardKey standard) {
        QList<QKeySequence> keys{key};
        // Where the platform already binds the standard key to F3 or Shift+F3, the check keeps
        // that sequence from being listed twice.
        for (const QKeySequence &k : QKeySequence::keyBindings(standard))
            if (!keys.contains(k))
                keys << k;
        return keys;
    };
    m_findNextAction->setShortcuts(withStandard(QKeySequence(Qt::Key_F3), QKeySequence::FindNext));
    m_findPreviousAction->setShortcuts(withStandard(QKeySequence(Qt::SHIFT | Qt::Key_F3), QKeySequence::FindPrevious));
    for (QAction *action : findActions()) {
        // The keys work while the focus is in this log or one of its children, so two logs in one
        // window do not compete for them. setFindShortcutContext can change that.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(action);
    }
    connect(m_findAction, &QAction::triggered, this, &LogView::openFind);
    connect(m_findNextAction, &QAction::triggered, this, [this] { findStep(true); });
    connect(m_findPreviousAction, &QAction::triggered, this, [this] { findStep(false); });
    connect(m_findButton, &QPushButton::clicked, this, [this] { m_findBar->isVisible() ? closeFind() : openFind(); });
    connect(m_copyAllButton, &QPushButton::clicked, this, &LogView::copyAll);
    connect(m_saveButton, &QPushButton::clicked, this, &LogView::saveToFile);

    connect(m_findBar, &LogFindBar::termEdited, this, [this](const QString &term) {
        // The search starts at the topmost visible row, not at the start of the log. On an empty
        // list indexAt gives row -1, which max turns into 0.
        m_search->setTerm(term, std::max(0, m_list->indexAt({1, 1}).row()));
    });
    connect(m_findBar, &LogFindBar::nextRequested, m_search, &LogSearch::next);
    connect(m_findBar, &LogFindBar::previousRequested, m_search, &LogSearch::previous);
    connect(m_findBar, &LogFindBar::closeRequested, this, &LogView::closeFind);
    connect(m_search, &LogSearch::moved, this, &LogView::revealCurrentMatch);
    // A repaint is enough, since the delegate marks the matches while painting and they do not
    // change the height of a row.
    connect(m_search, &LogSearch::changed, m_list->viewport(), qOverload<>(&QWidget::update));

    connect(m_newLinesButton, &QPushButton::clicked, this, &LogView::jumpToNewest);
    m_list->installEventFilter(this);

    connect(m_feed, &QAbstractItemModel::rowsInserted, this, &LogView::followChange);
    connect(m_feed, &QAbstractItemModel::rowsRemoved, this, &LogView::followChange);
    connect(m_feed, &QAbstractItemModel::modelReset, this, &LogView::followChange);
    connect(m_feed, &LogFeed::caughtUp, this, &LogView::onCaughtUp);
    connect(m_feed, &LogFeed::aboutToCatchUp, this, [this] {
        // What the reader reads, to keep in place if older rows leave.
        const QModelIndex top = following() ? QModelIndex() : m_list->indexAt(QPoint(1, 1));
        // Row -1 means there is nothing to hold: the list is following, or no row lies at the top.
        // The top is in viewport coordinates, so a row with 12 pixels scrolled out above the edge
        // gives -12.
        m_anchorRow = top.isValid() ? top.row() : -1;
        m_anchorTop = top.isValid() ? m_list->visualRect(top).top() : 0;
    });
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, &LogView::onScrolled);
    // A selection holds the list still, so gaining or losing one can change following() and with
    // it the button.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &LogView::showNewLines);
    connect(&context.i18n, &I18n::languageChanged, this, &LogView::retranslate);
    m_list->followPending = true; // entries written before the view existed show from the bottom too
    retranslate();
}

LogView::~LogView() = default;

QListView *LogView::listView() const
{
    return m_list;
}

QList<QAction *> LogView::findActions() const
{
    return {m_findAction, m_findNextAction, m_findPreviousAction};
}

void LogView::setFindShortcutContext(Qt::ShortcutContext context)
{
    for (QAction *action : findActions())
        action->setShortcutContext(context);
}

// Turning this off also withdraws a scroll that is still pending, and showNewLines then keeps the
// button hidden.
void LogView::setFollowNewest(bool follow)
{
    m_followNewest = follow;
    m_list->followPending = follow;
}

void LogView::setLogModel(LogModel *model)
{
    m_feed->setSource(model);
    // The reader's place in the old log means nothing in the new one. Were m_scrolledAway left
    // set, following() would be false at the next layout and the pending scroll would be dropped.
    m_scrolledAway = false;
    m_unseen = false;
    m_list->followPending = m_followNewest;
    showNewLines();
}

// Worked out anew on each call, never stored. A match being shown, the reader's own scrolling and
// a selection each stop the following by themselves, and each has to end before it resumes.
bool LogView::following() const
{
    return m_followNewest && !m_holdingMatch && !m_scrolledAway && !m_list->selectionModel()->hasSelection();
}

void LogView::onCaughtUp(int appended, int dropped)
{
    // Turns the remembered row into its number after the drop and clears it for the next batch.
    // With row 40 remembered and 15 dropped, the entry is now row 25; with row 10 it has left
    // itself, the result is -5 and nothing is moved.
    const int anchor = std::exchange(m_anchorRow, -1) - dropped;
    if (anchor >= 0 && dropped > 0 && !following()) {
        // Rows left at the top: the rows the reader is reading stay where they were. Laid out now,
        // instead of in the delayed layout, so that the batch still costs one layout.
        m_list->doItemsLayout();
        const QRect row = m_list->visualRect(m_feed->index(anchor, 0));
        const QScopedValueRollback own(m_ownScroll, true);
        // Puts the row back at its old distance from the top edge. If it was at -6 and now lies at
        // 294, the value grows by 300 and the row is at -6 again.
        m_list->verticalScrollBar()->setValue(m_list->verticalScrollBar()->value() + row.top() - m_anchorTop);
    }
    if (appended > 0 && !following())
        m_unseen = true;
    showNewLines();
}

void LogView::onScrolled(int value)
{
    // Without this, scrolling to a match in the middle of the log would count as the reader
    // scrolling away, and the list would not follow again after closeFind.
    if (m_ownScroll)
        return;
    // The reader's own scrolling: up from the bottom stops following, back down to it follows again.
    m_scrolledAway = value < m_list->verticalScrollBar()->maximum();
    showNewLines();
}

// Brings the button in line with the current state; call it after changing anything following()
// depends on. Following again forgets m_unseen, so a later scroll upwards does not show the button
// until more entries arrive.
void LogView::showNewLines()
{
    if (following())
        m_unseen = false;
    const bool show = m_unseen && m_followNewest;
    if (show == m_newLinesButton->isVisible())
        return;
    // Hiding a focused widget lets Qt pass the focus to some other one, so it is given to the list
    // first.
    if (!show && m_newLinesButton->hasFocus())
        m_list->setFocus(Qt::OtherFocusReason);
    m_newLinesButton->setVisible(show);
    if (show) {
        placeNewLines();
        // The button and the list are siblings that overlap, so the button must be on top of the
        // stack to be seen and clicked.
        m_newLinesButton->raise();
    }
}

void LogView::placeNewLines()
{
    m_newLinesButton->ensurePolished(); // the theme's padding counts in its size
    const QSize size = m_newLinesButton->sizeHint();
    const QRect list = m_list->geometry();
    // Both are children of this widget and share its coordinates. A list at x 8 that is 400 wide
    // puts a button 100 wide at 8 + 300 / 2 = 158.
    m_newLinesButton->setGeometry(list.left() + (list.width() - size.width()) / 2, list.bottom() - size.height() - 8,
                                  size.width(), size.height());
}

void LogView::jumpToNewest()
{
    // Everything that can hold the list still is cleared before scrolling; a flag left set would
    // make following() false and the next entries would not be followed.
    m_holdingMatch = false;
    m_scrolledAway = false;
    m_unseen = false;
    m_list->clearSelection();
    {
        const QScopedValueRollback own(m_ownScroll, true);
        m_list->scrollToBottom();
    }
    // Scrolls once more after the next layout, in case that layout changes the range.
    m_list->followPending = true;
    showNewLines();
}

void LogView::followChange()
{
    if (following())
        m_list->followPending = true;
}

void LogView::retranslate()
{
    // Adds the shortcut in the platform's notation when there is one, as in "Find (Ctrl+F)";
    // without keys the text stands alone.
    const auto tip = [this](const QString &key, const QKeySequence &keys = {}) {
        const QString text = m_context.i18n.translate(key);
        return keys.isEmpty() ? text : text + QStringLiteral(" (") + keys.toString(QKeySequence::NativeText) + ')';
    };
    m_findButton->setToolTip(tip(QStringLiteral("find"), m_findAction->shortcut()));
    m_copyAllButton->setToolTip(tip(QStringLiteral("copy_all")));
    m_saveButton->setToolTip(tip(QStringLiteral("save_log")));
    for (QPushButton *button : {m_findButton, m_copyAllButton, m_saveButton})
        button->setAccessibleName(button->toolTip());
    m_list->setAccessibleName(m_context.i18n.translate(QStringLiteral("log")));
    m_newLinesButton->setText(m_context.i18n.translate(QStringLiteral("new_lines_below")));
    m_newLinesButton->setAccessibleName(m_newLinesButton->text());
    // The new text can have another width, so the button is centred again.
    if (m_newLinesButton->isVisible())
        placeNewLines();
    m_findBar->retranslate();
}

void LogView::openFind()
{
    const bool wasOpen = m_findBar->isVisible();
    m_findBar->show();
    QLineEdit *field = m_findBar->field();
    field->setFocus(Qt::ShortcutFocusReason);
    field->selectAll();
    // closeFind empties the search but leaves the text in the field, so reopening the row has to
    // start the search again. If the row was already open, the running search and its current
    // match are left alone.
    if (!wasOpen && !field->text().isEmpty())
        m_search->setTerm(field->text(), std::max(0, m_list->indexAt({1, 1}).row()));
}

void LogView::closeFind()
{
    // Read before hiding, because hiding the row takes the focus away from its field.
    const bool hadFocus = m_findBar->isAncestorOf(focusWidget());
    m_findBar->hide();
    m_search->setTerm({});
    m_holdingMatch = false;
    if (hadFocus)
        m_list->setFocus(Qt::OtherFocusReason);
    // Showing a match may have moved the list up from the bottom. It goes back there unless the
    // reader has scrolled or selected something, in which case the place is kept.
    if (following()) {
        const QScopedValueRollback own(m_ownScroll, true);
        m_list->scrollToBottom();
    }
    showNewLines();
}

void LogView::findStep(bool forward)
{
    // With the row closed or no term there is nothing to step through, so the key opens the row
    // instead of moving.
    if (!m_findBar->isVisible() || m_search->term().isEmpty()) {
        openFind();
        return;
    }
    forward ? m_search->next() : m_search->previous();
}

void LogView::revealCurrentMatch()
{
    const LogMatch match = m_search->current();
    // A negative row means there is no current match; that also ends the hold on following.
    m_holdingMatch = match.row >= 0;
    showNewLines();
    if (match.row < 0)
        return;
    const QScopedValueRollback own(m_ownScroll, true);
    m_list->followPending = false;
    const QModelIndex index = m_list->model()->index(match.row, 0);
    m_list->scrollTo(index, QAbstractItemView::EnsureVisible);
    // A wrapped entry can be taller than the box: bring the match's own line into view.
    const QRect row = m_list->visualRect(index);
    // textRect counts from the row's corner, so the rectangle is shifted into viewport coordinates
    // to compare it with the visible area.
    const QRectF text = m_delegate->textRect(index, match.start, match.length).translated(row.topLeft());
    const QRect port = m_list->viewport()->rect();
    QScrollBar *bar = m_list->verticalScrollBar();
    // Moves just far enough to show the match with 4 pixels to spare, and not at all if it is in
    // view. A match whose top is at -30 lowers the value by 34 and ends up at 4.
    if (text.top() < port.top())
        bar->setValue(bar->value() - (port.top() - int(text.top())) - 4);
    else if (text.bottom() > port.bottom())
        bar->setValue(bar->value() + int(std::ceil(text.bottom())) - port.bottom() + 4);
    // The match may have been in view already, in which case no scroll repaints the rows.
    m_list->viewport()->update();
}

QString LogView::selectedText() const
{
    QModelIndexList rows = m_list->selectionModel()->selectedRows();
    // The selection model gives rows in the order of its ranges, which depends on how they were
    // selected; the text must follow the order of the log.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QStringList lines;
    for (const QModelIndex &index : rows)
        lines.append(logCopyText(index.data().toString()));
    return lines.join(QLatin1Char('\n'));
}

QString LogView::allText() const
{
    // Everything logged, also what the list has not taken in yet.
    const QStringList entries = m_feed->source() ? m_feed->source()->entries() : QStringList();
    QStringList lines;
    lines.reserve(entries.size());
    for (const QString &entry : entries)
        lines.append(logCopyText(entry));
    return lines.join(QLatin1Char('\n'));
}

void LogView::copySelection()
{
    // With nothing selected the clipboard keeps what it holds.
    if (m_list->selectionModel()->hasSelection())
        m_context.host.desktop.writeClipboard(selectedText());
}

void LogView::copyAll()
{
    m_context.host.desktop.writeClipboard(allText());
    // A brief tick tells the user the copy happened.
    m_copyAllButton->setIcon(glyphIcon(QStringLiteral("check"), themeColors(palette()).success, 16));
    // The button is the timer's context object, so the callback is not run if the button is
    // destroyed before the time is up.
    QTimer::singleShot(1500, m_copyAllButton, [button = m_copyAllButton] { refreshGlyphButton(button); });
}

void LogView::saveToFile()
{
    QString contents = allText();
    // Ends the last line with a newline too, while an empty log still gives an empty text.
    if (!contents.isEmpty())
        contents += QLatin1Char('\n');
    runOperation(this, nullptr, m_context.toasts,
                 m_context.host.desktop.saveTextFileAs(m_context.i18n.translate(QStringLiteral("save_log")), m_saveName,
                                                       contents),
                 [this](std::optional<QString> path) {
                     // Without a path there is nothing to report, and the context may have no
                     // toasts.
                     if (path && m_context.toasts)
                         m_context.toasts->success(
                             m_context.i18n.translate(QStringLiteral("log_saved"), {{QStringLiteral("path"), *path}}));
                 });
}

void LogView::showContextMenu(const QPoint &globalPos)
{
    auto *menu = new QMenu(this);
    // popup() returns at once, so the menu must outlive this function; it deletes itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const auto add = [this, menu](const QString &key, const QKeySequence &keys, auto slot) {
        QAction *action = menu->addAction(m_context.i18n.translate(key));
        action->setShortcut(keys);
        // Some platforms leave shortcuts out of context menus unless asked.
        action->setShortcutVisibleInContextMenu(true);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    add(QStringLiteral("copy"), QKeySequence::Copy, &LogView::copySelection)
        ->setEnabled(m_list->selectionModel()->hasSelection());
    add(QStringLiteral("select_all"), QKeySequence::SelectAll, [this] { m_list->selectAll(); });
    add(QStringLiteral("copy_all"), {}, &LogView::copyAll);
    add(QStringLiteral("save_log"), {}, &LogView::saveToFile);
    menu->addSeparator();
    add(QStringLiteral("find"), QKeySequence::Find, &LogView::openFind);
    menu->popup(globalPos);
}

void LogView::setHeightFraction(qreal fraction)
{
    m_heightFraction = fraction;
    if (fraction <= 0) {
        // setFixedHeight sets both the minimum and the maximum, so both are reset to let the
        // layout choose the height again.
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
        // If this widget is itself the window there is nothing to watch: taking a fraction of its
        // own height would shrink it again with every resize.
        m_watchedWindow = top == this ? nullptr : top;
        if (m_watchedWindow)
            m_watchedWindow->installEventFilter(this);
    }
    // A fraction of 0.4 in a window 900 pixels high gives a height of 360.
    if (m_watchedWindow && m_heightFraction > 0)
        setFixedHeight(qRound(m_watchedWindow->height() * m_heightFraction));
}

bool LogView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watchedWindow && event->type() == QEvent::Resize)
        followWindowHeight();
    // The list can move or change size while this widget keeps its own, for example when the find
    // row opens, so resizeEvent is not enough to keep the button in place.
    if (watched == m_list && (event->type() == QEvent::Resize || event->type() == QEvent::Move) &&
        m_newLinesButton->isVisible())
        placeNewLines();
    return QWidget::eventFilter(watched, event);
}

void LogView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_feed->setLive(true);
    followWindowHeight();
    followChange();
    // Lays the rows out now rather than in the delayed layout, which also carries out the pending
    // scroll, so the log appears at its bottom straight away.
    m_list->doItemsLayout();
}

void LogView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_feed->setLive(false); // nobody sees it: take the entries in when shown again
}

void LogView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_newLinesButton->isVisible())
        placeNewLines();
}

void LogView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        refreshGlyphButton(m_findButton);
        refreshGlyphButton(m_copyAllButton);
        refreshGlyphButton(m_saveButton);
    }
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange ||
        event->type() == QEvent::StyleChange) {
        // The delegate must have the new font before the rows are laid out, because their heights
        // come from it.
        m_delegate->updateLook();
        followChange();
        m_list->doItemsLayout();
        if (m_newLinesButton->isVisible())
            placeNewLines();
    }
    // Under a new parent the window may be another one, so the event filter has to move to it.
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
    // A pen one pixel wide is centred on its path; the half pixel inset keeps the border inside
    // the widget and on whole pixels.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

} // namespace skein
