/*
 * Keeps one MountRow for each entry of the followed model, in the model's order, under a header
 * that does not scroll. Rows are inserted empty, and buildVisible() gives controls to those in or
 * next to the view whenever scrolling, resizing, showing or a change of rows may bring new ones
 * in. The widths live in one MountColumns that the rows refer to: measure() derives them from the
 * current language, fitColumns() picks the wide or the compact layout for the room there is, and
 * the rows are then told to apply them. The signals of the rows are passed on unchanged. redraw()
 * has to run for the header to get its texts and the columns their measured widths.
 */
#include "views/mount/mounttable.h"

#include "mounts/mount.h"
#include "mounts/mountlistmodel.h"
#include "shell/accessibility.h"
#include "shell/badge.h"
#include "shell/busybutton.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QVBoxLayout>

namespace skein {

namespace {
// Room the paths need at the least before the less used actions move into the "more" menu.
constexpr int minPathsWidth = 220;
// These two repeat the margins (8 on each side) and the spacing that MountRow::build() sets; if
// they differ, the header no longer lines up with the cells and fitColumns() reckons with the
// wrong room.
constexpr int rowMargins = 16;
constexpr int cellSpacing = 10;

// The states whose words measure() compares, so that the column fits the widest of them.
const char *const stateKeys[] = {"mount_state_not_mounted", "mount_state_starting",  "mount_state_mounted",
                                 "mount_state_failed",      "mount_state_unhealthy", "mount_state_waiting"};
} // namespace

// The header is a child of the area itself and not of the scrolled body, so it stays in place; the
// viewport's top margin makes room for it.
MountTable::MountTable(Translate translate, const I18n &i18n, QWidget *parent)
    : QScrollArea(parent), m_translate(std::move(translate)), m_i18n(i18n), m_body(new QWidget),
      m_list(new QVBoxLayout(m_body)), m_headerRow(new QWidget(this))
{
    setObjectName(QStringLiteral("mountTable"));
    setFrameShape(QFrame::NoFrame);
    // The rows' controls are the keyboard's stops; the area itself would be a nameless one.
    setFocusPolicy(Qt::NoFocus);
    // The body follows the width of the viewport, so paths are elided where room is short, with no
    // sideways scrolling.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_body->setObjectName(QStringLiteral("mountRows"));
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(0);
    // The stretch stays behind the rows, which are inserted before it, and keeps a short list at
    // the top.
    m_list->addStretch();
    setWidget(m_body);

    m_headerRow->setObjectName(QStringLiteral("mountHeader"));
    auto *header = new QHBoxLayout(m_headerRow);
    header->setContentsMargins(rowMargins / 2, 4, rowMargins / 2, 4);
    header->setSpacing(cellSpacing);
    for (int column = 0; column < ColumnCount; ++column) {
        auto *title = new QLabel(m_headerRow);
        title->setProperty("role", QStringLiteral("muted"));
        title->setWordWrap(column == MountOnStartColumn);
        m_header << title;
        header->addWidget(title, column == SrcColumn ? 2 : column == DstColumn ? 3 : 0);
    }
    // A first value; resizeEvent() replaces it with the header's real height.
    setViewportMargins(0, 34, 0, 0);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &MountTable::buildVisible);
    // Tab stepping onto a row below the view brings it in, and with it the next one.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (now && m_body->isAncestorOf(now))
            ensureWidgetVisible(now, 0, 0);
    });
}

// Drops the connections to the model followed so far, then mirrors the new one from scratch. Null
// only ends the following.
void MountTable::follow(const MountListModel *model)
{
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (!model)
        return;
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { insertRows(first, last); });
    // Heard before the removal, so the rows go while the model still holds their entries.
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex &, int first, int last) { removeRows(first, last); });
    connect(model, &QAbstractItemModel::modelReset, this, &MountTable::rebuild);
    connect(model, &QAbstractItemModel::layoutChanged, this, &MountTable::rebuild);
    connect(model, &QObject::destroyed, this, [this] { m_model = nullptr; });
    rebuild();
}

// Deletes the rows and makes them anew, unbuilt, after a reset or a new order of the model. An
// empty model is left out, as its last index would be -1.
void MountTable::rebuild()
{
    qDeleteAll(m_rows);
    m_rows.clear();
    if (m_model && m_model->rowCount() > 0)
        insertRows(0, m_model->rowCount() - 1);
}

// The row gets a reference to m_columns, so a change of widths needs no copying, only a call of
// applyColumns().
MountRow *MountTable::makeRow(Mount *mount)
{
    auto *row = new MountRow(mount, m_columns, m_translate, m_i18n, m_body);
    connect(row, &MountRow::mountRequested, this, &MountTable::mountRequested);
    connect(row, &MountRow::unmountRequested, this, &MountTable::unmountRequested);
    connect(row, &MountRow::openRequested, this, &MountTable::openRequested);
    connect(row, &MountRow::editRequested, this, &MountTable::editRequested);
    connect(row, &MountRow::logRequested, this, &MountTable::logRequested);
    connect(row, &MountRow::removeRequested, this, &MountTable::removeRequested);
    connect(row, &MountRow::storageRequested, this, &MountTable::storageRequested);
    return row;
}

// Both ends are included. Model row, place in m_rows and place in the layout share one index,
// which is why both insertions use i.
void MountTable::insertRows(int first, int last)
{
    for (int i = first; i <= last; ++i) {
        MountRow *row = makeRow(m_model->mount(i));
        m_rows.insert(i, row);
        m_list->insertWidget(i, row);
    }
    buildVisible();
}

void MountTable::removeRows(int first, int last)
{
    // From the back, so that the indexes still to come remain right. Deleting a widget also takes
    // it out of its layout.
    for (int i = last; i >= first && i < m_rows.size(); --i)
        delete m_rows.takeAt(i);
    buildVisible();
}

// Builds the rows in view and one more on either side, so that the Tab key finds controls to step
// to just beyond the edge.
void MountTable::buildVisible()
{
    // While the table is hidden nothing is built; showEvent() makes up for it.
    if (m_rows.isEmpty() || !isVisible())
        return;
    const int height = MountRow::rowHeight();
    const int top = verticalScrollBar()->value();
    // With rows of 46, a scroll position of 230 and a view 300 high, first is 230 / 46 - 1 = 4 and
    // last is 530 / 46 + 1 = 12, then limited to the rows there are.
    const int first = std::max(0, top / height - 1);
    const int last = std::min(int(m_rows.size()) - 1, (top + viewport()->height()) / height + 1);
    bool built = false;
    for (int i = first; i <= last; ++i) {
        if (!m_rows[i]->isBuilt()) {
            m_rows[i]->build();
            built = true;
        }
    }
    // The tab order is gathered anew only after a row was built, which spares the work on most
    // scroll steps.
    if (!built)
        return;
    // The keyboard walks the rows in their order, whenever each was made, right after what stands
    // above the table.
    QList<QWidget *> stops;
    for (MountRow *row : std::as_const(m_rows)) {
        if (!row->isBuilt())
            continue;
        // Hidden controls are gathered too: Mount and Unmount replace each other later without a
        // new pass through here.
        for (QWidget *w : row->findChildren<QWidget *>()) {
            if (w->focusPolicy() & Qt::TabFocus)
                stops << w;
        }
    }
    placeInTabOrder(this, stops);
}

// Builds the row if need be, so that a caller can reach its controls without scrolling to it. An
// index out of range gives null.
MountRow *MountTable::row(int row) const
{
    MountRow *found = m_rows.value(row);
    if (found)
        found->build();
    return found;
}

BusyButton *MountTable::rowButton(int row, const QString &name) const
{
    MountRow *found = this->row(row);
    return found ? found->button(name) : nullptr;
}

QAction *MountTable::rowMenuAction(int row, const QString &name) const
{
    MountRow *found = this->row(row);
    return found ? found->menuAction(name) : nullptr;
}

// Does what a click on the action would do, wherever the layout has put it. "remove" is a button
// in the wide layout; in the compact one button() gives null and the menu entry is used. True
// means that the click was made, not that the operation succeeded.
bool MountTable::triggerRowAction(int row, const QString &name) const
{
    MountRow *found = this->row(row);
    if (!found)
        return false;
    if (BusyButton *button = found->button(name)) {
        if (button->isBusy())
            return false;
        button->click();
        return true;
    }
    QAction *action = found->menuAction(name);
    if (!action || !action->isEnabled())
        return false;
    action->trigger();
    return true;
}

Badge *MountTable::stateChip(int row) const
{
    MountRow *found = this->row(row);
    return found ? found->stateChip() : nullptr;
}

QLabel *MountTable::figuresLabel(int row) const
{
    MountRow *found = this->row(row);
    return found ? found->figuresLabel() : nullptr;
}

Badge *MountTable::mountOnStartBadge(int row) const
{
    MountRow *found = this->row(row);
    return found ? found->mountOnStartBadge() : nullptr;
}

// The order matters: measure() reads the header's texts, and the rows are redrawn when the new
// widths are known.
void MountTable::redraw()
{
    const QStringList titles{tr(QStringLiteral("src_path")), tr(QStringLiteral("dst_path")),
                             tr(QStringLiteral("mount_state")), tr(QStringLiteral("mount_on_start")),
                             tr(QStringLiteral("actions"))};
    for (int column = 0; column < ColumnCount; ++column)
        m_header[column]->setText(titles[column]);
    measure();
    for (MountRow *row : std::as_const(m_rows))
        row->retranslate();
}

void MountTable::measure()
{
    // Widths from the words of the current language, not from what the rows show now: the columns
    // stay put while states and figures change.
    Badge chip;
    chip.setRole(QStringLiteral("primary"));
    // Applies the style now, as the badge is never shown; its font is then the one the widths have
    // to be measured in.
    chip.ensurePolished();
    const QFontMetrics chipMetrics(chip.font());
    const int chipPadding = 18;
    int state = m_header[StateColumn]->fontMetrics().horizontalAdvance(m_header[StateColumn]->text());
    for (const char *key : stateKeys)
        state = std::max(state, chipMetrics.horizontalAdvance(tr(QLatin1String(key))) + chipPadding);
    // Room for two digits is reckoned in, so the column does not move as the count of uploads
    // changes below a hundred.
    state = std::max(
        state, chipMetrics.horizontalAdvance(tr(QStringLiteral("mount_uploading"), {{QStringLiteral("count"), 99}})) +
                   chipPadding);
    int onStart = 0;
    for (const QString &key : {QStringLiteral("yes"), QStringLiteral("no")})
        onStart = std::max(onStart, chipMetrics.horizontalAdvance(tr(key)) + chipPadding);
    // The header may take two lines here: the better of its splits between words is what it needs.
    const QFontMetrics headerMetrics = m_header[MountOnStartColumn]->fontMetrics();
    const QStringList words = m_header[MountOnStartColumn]->text().split(u' ');
    // Begins with the title on one line, then tries each split and keeps the one whose wider line
    // is narrowest. With words of 40, 15 and 30 and spaces of 4, one line needs 93, the first
    // split 49 and the second 59, so 49 is taken. A single word has no split.
    int title = headerMetrics.horizontalAdvance(words.join(u' '));
    for (qsizetype cut = 1; cut < words.size(); ++cut)
        title = std::min(title, std::max(headerMetrics.horizontalAdvance(words.mid(0, cut).join(u' ')),
                                         headerMetrics.horizontalAdvance(words.mid(cut).join(u' '))));
    onStart = std::max(onStart, title + 6);

    BusyButton probe(QStringLiteral("primary"));
    probe.setProperty("size", QStringLiteral("small"));
    probe.ensurePolished();
    // One unseen button, given each text in turn, tells the width with the style's padding
    // included.
    const auto buttonWidth = [&](const QString &key) {
        probe.setText(tr(key));
        return probe.sizeHint().width();
    };
    const int toggle = std::max(buttonWidth(QStringLiteral("mount")), buttonWidth(QStringLiteral("unmount")));
    const int spacing = 6;
    // Five buttons side by side have four gaps; the compact set below has four and so three gaps.
    // The spacing repeats the one MountRow::build() gives its actions.
    const int full = toggle + buttonWidth(QStringLiteral("open_folder")) + buttonWidth(QStringLiteral("edit")) +
                     buttonWidth(QStringLiteral("log")) + buttonWidth(QStringLiteral("remove")) + 4 * spacing;
    BusyButton more(QStringLiteral("outline-secondary"));
    more.setProperty("size", QStringLiteral("small"));
    more.setText(QStringLiteral("⋯"));
    more.ensurePolished();
    const int compact = toggle + buttonWidth(QStringLiteral("edit")) + buttonWidth(QStringLiteral("log")) +
                        more.sizeHint().width() + 3 * spacing;
    m_columns.state = state;
    m_columns.mountOnStart = onStart;
    m_columns.toggle = toggle;
    m_fullActions = full;
    m_compactActions = compact;
    // Turned round so that fitColumns() finds a difference even when layout and actions width stay
    // as they were; otherwise it would return early and new state or toggle widths would not reach
    // the rows.
    m_columns.compact = !m_columns.compact; // applied anew below
    fitColumns();
}

// Room is what the two paths and the actions share, after the margins, the four gaps between five
// columns and the two fixed columns. With a viewport of 850, a state column of 120 and 80 for
// mount-on-start it is 594; full actions of 400 would leave the paths 194, less than 220, so the
// layout becomes compact.
void MountTable::fitColumns()
{
    const int room = viewport()->width() - rowMargins - 4 * cellSpacing - m_columns.state - m_columns.mountOnStart;
    const bool compact = room - m_fullActions < minPathsWidth;
    // Most steps of a resize change neither value, and the rows are then left alone.
    if (compact == m_columns.compact && m_columns.actions == (compact ? m_compactActions : m_fullActions))
        return;
    m_columns.compact = compact;
    m_columns.actions = compact ? m_compactActions : m_fullActions;
    // The header's titles get the widths of the cells beneath them; source and target have stretch
    // factors instead, the same 2 and 3 as in the rows.
    m_header[StateColumn]->setFixedWidth(m_columns.state);
    m_header[MountOnStartColumn]->setFixedWidth(m_columns.mountOnStart);
    m_header[ActionsColumn]->setFixedWidth(m_columns.actions);
    for (MountRow *row : std::as_const(m_rows))
        row->applyColumns();
}

QSize MountTable::sizeHint() const
{
    // Asks for the header and four rows, the minimum below for two; beyond that the list scrolls.
    return {QScrollArea::sizeHint().width(), m_headerRow->sizeHint().height() + 4 * MountRow::rowHeight()};
}

QSize MountTable::minimumSizeHint() const
{
    return {QScrollArea::minimumSizeHint().width(), m_headerRow->sizeHint().height() + 2 * MountRow::rowHeight()};
}

// The header is in no layout and is placed by hand. The margin comes before fitColumns() and
// buildVisible(), since both read the viewport's size.
void MountTable::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    const int headerHeight = m_headerRow->sizeHint().height();
    setViewportMargins(0, headerHeight, 0, 0);
    m_headerRow->setGeometry(0, 0, width(), headerHeight);
    fitColumns();
    buildVisible();
}

void MountTable::showEvent(QShowEvent *event)
{
    QScrollArea::showEvent(event);
    // Rows that arrived while the table was hidden are still empty and get their controls here.
    buildVisible();
}

} // namespace skein
