#include "views/mount/mounttable.h"

#include "mounts/mountlistmodel.h"
#include "shell/accessibility.h"
#include "shell/badge.h"
#include "shell/busybutton.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTextDocument>
#include <QVBoxLayout>

namespace skein {

namespace {
// The state chip: its text key and colour role for each health.
struct StateLook {
    const char *key;
    const char *role;
};
StateLook stateLook(MountHealth health)
{
    switch (health) {
    case MountHealth::Starting:
        return {"mount_state_starting", "primary"};
    case MountHealth::Mounted:
        return {"mount_state_mounted", "success"};
    case MountHealth::Failed:
        return {"mount_state_failed", "danger"};
    case MountHealth::Unhealthy:
        return {"mount_state_unhealthy", "warning"};
    case MountHealth::WaitingForServer:
        return {"mount_state_waiting", "warning"};
    case MountHealth::NotMounted:
        break;
    }
    return {"mount_state_not_mounted", "secondary"};
}

// Tooltips guess whether a text is markup; paths and rclone's words are shown as they are written.
QString plainTip(const QString &text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    // Escaped, its spaces and line breaks kept, long lines still wrapped.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

// A pill in a cell of its own, vertically centred.
QWidget *chipCell(Badge *badge)
{
    auto *cell = new QWidget;
    auto *layout = new QHBoxLayout(cell);
    layout->setContentsMargins(8, 0, 8, 0);
    badge->setParent(cell);
    // Tall enough for the pill's radius: Qt drops a radius above half the height and draws a box.
    badge->setMinimumHeight(18);
    layout->addWidget(badge, 0, Qt::AlignVCenter);
    layout->addStretch();
    return cell;
}

// The state chip with the record's figures under it, the two centred in the row together.
QWidget *stateChipCell(Badge *chip)
{
    auto *cell = new QWidget;
    auto *column = new QVBoxLayout(cell);
    column->setContentsMargins(8, 0, 8, 0);
    column->setSpacing(1);
    column->addStretch();
    chip->setParent(cell);
    chip->setMinimumHeight(18);
    column->addWidget(chip, 0, Qt::AlignLeft);
    auto *figures = new QLabel(cell);
    figures->setObjectName(QStringLiteral("figures"));
    figures->setProperty("role", QStringLiteral("figures"));
    figures->setTextFormat(Qt::PlainText);
    figures->hide();
    column->addWidget(figures, 0, Qt::AlignLeft);
    column->addStretch();
    return cell;
}
} // namespace

MountTable::MountTable(Translate translate, QWidget *parent)
    : QTableWidget(0, ColumnCount, parent), m_translate(std::move(translate))
{
    setObjectName(QStringLiteral("mountTable"));
    verticalHeader()->hide();
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    // Tab walks the row's buttons like any other controls, not from cell to cell.
    setTabKeyNavigation(false);
    setShowGrid(false);
    setWordWrap(false);
    setTextElideMode(Qt::ElideMiddle);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setSectionResizeMode(SrcColumn, QHeaderView::Stretch);
    horizontalHeader()->setSectionResizeMode(DstColumn, QHeaderView::Stretch);
    // Cell widgets do not count for ResizeToContents: showRecords sizes the others itself.
    for (int column : {StateColumn, MountOnStartColumn, ActionsColumn})
        horizontalHeader()->setSectionResizeMode(column, QHeaderView::Fixed);
    horizontalHeader()->setHighlightSections(false);
}

void MountTable::showRecords(const QList<MountRecord> &records, const QSet<QString> &busy)
{
    const FocusSpot spot = focusSpot();
    setHorizontalHeaderLabels({tr(QStringLiteral("src_path")), tr(QStringLiteral("dst_path")),
                               tr(QStringLiteral("mount_state")), tr(QStringLiteral("mount_on_start")),
                               tr(QStringLiteral("actions"))});
    clearContents();
    setRowCount(int(records.size()));
    m_rowIds.clear();
    for (int row = 0; row < records.size(); ++row) {
        m_rowIds.append(records[row].id);
        fillRow(row, records[row], busy.contains(records[row].id));
    }
    fitColumns();
    restoreFocus(spot);
}

void MountTable::follow(const MountListModel *model)
{
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (!model)
        return;
    // Rows come and go seldom: the table is drawn anew. A record that changed redraws its row.
    connect(model, &QAbstractItemModel::rowsInserted, this, &MountTable::showAll);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &MountTable::showAll);
    connect(model, &QAbstractItemModel::modelReset, this, &MountTable::showAll);
    connect(model, &QAbstractItemModel::layoutChanged, this, &MountTable::showAll);
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &first, const QModelIndex &last) { showRows(first.row(), last.row()); });
    connect(model, &QObject::destroyed, this, [this] { m_model = nullptr; });
    showAll();
}

void MountTable::showAll()
{
    if (!m_model)
        return;
    QList<MountRecord> records;
    QSet<QString> busy;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        records.append(m_model->record(row));
        if (m_model->isBusy(row))
            busy.insert(records.last().id);
    }
    showRecords(records, busy);
}

void MountTable::showRows(int first, int last)
{
    if (!m_model || m_model->rowCount() != rowCount()) {
        showAll();
        return;
    }
    const FocusSpot spot = focusSpot();
    for (int row = std::max(first, 0); row <= last && row < rowCount(); ++row) {
        const MountRecord &record = m_model->record(row);
        if (m_rowIds.value(row) != record.id) {
            showAll();
            return;
        }
        fillRow(row, record, m_model->isBusy(row));
    }
    fitColumns();
    restoreFocus(spot);
}

void MountTable::fillRow(int row, const MountRecord &record, bool busy)
{
    const MountSettings &settings = record.settings;
    auto *src = new QTableWidgetItem(settings.src);
    src->setToolTip(plainTip(settings.src));
    auto *dst = new QTableWidgetItem(settings.dst);
    dst->setToolTip(plainTip(settings.dst));
    setItem(row, SrcColumn, src);
    setItem(row, DstColumn, dst);
    setCellWidget(row, StateColumn, stateCell(record));
    setCellWidget(row, MountOnStartColumn, mountOnStartCell(record));
    // A screen reader walks the cells, not the chips drawn over them: each cell says its chip.
    for (int column : {StateColumn, MountOnStartColumn}) {
        auto *said = new QTableWidgetItem;
        said->setData(Qt::AccessibleTextRole, cellWidget(row, column)->findChild<Badge *>()->text());
        setItem(row, column, said);
    }
    setCellWidget(row, ActionsColumn, actions(record, busy));
    setItem(row, ActionsColumn, new QTableWidgetItem);
    // Nothing here is chosen by selecting a cell (the buttons act), so no cell is a keyboard stop
    // of its own: a stop without a name is all a screen reader would find in the actions cell.
    for (int column = 0; column < ColumnCount; ++column)
        item(row, column)->setFlags(Qt::ItemIsEnabled);
}

void MountTable::fitColumns()
{
    for (int column : {StateColumn, MountOnStartColumn, ActionsColumn}) {
        const QString title = horizontalHeaderItem(column)->text();
        int width = horizontalHeader()->fontMetrics().horizontalAdvance(title) + 24;
        for (int row = 0; row < rowCount(); ++row)
            width = std::max(width, cellWidget(row, column)->sizeHint().width());
        setColumnWidth(column, width);
    }
    for (int row = 0; row < rowCount(); ++row)
        setRowHeight(row, std::max(cellWidget(row, ActionsColumn)->sizeHint().height(), rowHeight(row)));
    restoreTabOrder(this);
}

MountTable::FocusSpot MountTable::focusSpot() const
{
    const QWidget *focus = QApplication::focusWidget();
    if (!focus)
        return {};
    for (int row = 0; row < rowCount() && row < m_rowIds.size(); ++row) {
        const QWidget *cell = cellWidget(row, ActionsColumn);
        if (cell && cell->isAncestorOf(focus))
            return {m_rowIds.at(row), focus->objectName()};
    }
    return {};
}

void MountTable::restoreFocus(const FocusSpot &spot)
{
    if (spot.id.isEmpty())
        return;
    const int row = int(m_rowIds.indexOf(spot.id));
    if (row < 0)
        return;
    // The same button where it is still there (Mount and Unmount take turns: the one in its place).
    BusyButton *button = rowButton(row, spot.button);
    if (!button && (spot.button == QLatin1String("mount") || spot.button == QLatin1String("unmount")))
        button =
            rowButton(row, spot.button == QLatin1String("mount") ? QStringLiteral("unmount") : QStringLiteral("mount"));
    if (!button)
        button = cellWidget(row, ActionsColumn)->findChild<BusyButton *>();
    if (button)
        button->setFocus(Qt::OtherFocusReason);
}

QWidget *MountTable::stateCell(const MountRecord &record)
{
    const MountRuntime &runtime = record.runtime;
    auto *chip = new Badge;
    chip->setObjectName(QStringLiteral("stateChip"));
    if (runtime.waitingForUploads) {
        chip->setRole(QStringLiteral("primary"));
        chip->setText(tr(QStringLiteral("mount_uploading"), {{QStringLiteral("count"), runtime.pendingUploads()}}));
        chip->setToolTip(plainTip(runtime.uploads.files().join(u'\n')));
        return stateChipCell(chip);
    }
    const StateLook look = stateLook(runtime.health);
    chip->setRole(QLatin1String(look.role));
    chip->setText(tr(QLatin1String(look.key)));
    if (runtime.health == MountHealth::Failed || runtime.health == MountHealth::Unhealthy)
        chip->setToolTip(plainTip(runtime.healthDetail));
    return stateChipCell(chip);
}

void MountTable::showFigures(const QString &id, const QString &text, const QString &spoken)
{
    const int row = m_rowIds.indexOf(id);
    if (row >= 0 && row < rowCount()) {
        QLabel *label = figuresLabel(row);
        label->setText(text);
        label->setHidden(text.isEmpty());
        const QString state = stateChip(row)->text();
        item(row, StateColumn)
            ->setData(Qt::AccessibleTextRole, spoken.isEmpty() ? state : state + QStringLiteral(", ") + spoken);
        // Room for them: the column widens (a full redraw narrows it again), the row grows.
        const QSize wanted = cellWidget(row, StateColumn)->sizeHint();
        if (wanted.width() > columnWidth(StateColumn))
            setColumnWidth(StateColumn, wanted.width());
        if (wanted.height() > rowHeight(row))
            setRowHeight(row, wanted.height());
    }
}

QWidget *MountTable::mountOnStartCell(const MountRecord &record)
{
    auto *badge = new Badge;
    badge->setObjectName(QStringLiteral("mountOnStartBadge"));
    badge->setRole(record.settings.mountOnStart ? QStringLiteral("primary") : QStringLiteral("secondary"));
    badge->setText(tr(record.settings.mountOnStart ? QStringLiteral("yes") : QStringLiteral("no")));
    return chipCell(badge);
}

QWidget *MountTable::actions(const MountRecord &record, bool busy)
{
    auto *cell = new QWidget;
    auto *row = new QHBoxLayout(cell);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(6);
    const auto add = [&](const QString &name, const QString &variant, bool showsBusy, auto signal) {
        auto *button = new BusyButton(variant, cell);
        button->setObjectName(name);
        button->setProperty("size", QStringLiteral("small"));
        button->setText(tr(name));
        button->setBusy(showsBusy && busy);
        const QString id = record.id;
        connect(button, &QPushButton::clicked, this, [this, id, signal] { Q_EMIT(this->*signal)(id); });
        row->addWidget(button);
    };
    // Mount and Unmount take turns in the same place; a mount waiting for the server can be let go.
    if (record.mounted() || record.runtime.health == MountHealth::WaitingForServer)
        add(QStringLiteral("unmount"), QStringLiteral("warning"), true, &MountTable::unmountRequested);
    else
        add(QStringLiteral("mount"), QStringLiteral("primary"), true, &MountTable::mountRequested);
    if (record.runtime.health == MountHealth::Mounted)
        add(QStringLiteral("open_folder"), QStringLiteral("outline-primary"), false, &MountTable::openRequested);
    add(QStringLiteral("edit"), QStringLiteral("secondary"), true, &MountTable::editRequested);
    add(QStringLiteral("log"), QStringLiteral("success"), false, &MountTable::logRequested);
    add(QStringLiteral("remove"), QStringLiteral("danger"), true, &MountTable::removeRequested);
    // Rows without "Open folder" keep their buttons at their own size, not stretched to the widest row.
    row->addStretch();
    return cell;
}

BusyButton *MountTable::rowButton(int row, const QString &name) const
{
    QWidget *cell = cellWidget(row, ActionsColumn);
    return cell ? cell->findChild<BusyButton *>(name) : nullptr;
}

Badge *MountTable::stateChip(int row) const
{
    QWidget *cell = cellWidget(row, StateColumn);
    return cell ? cell->findChild<Badge *>() : nullptr;
}

QLabel *MountTable::figuresLabel(int row) const
{
    QWidget *cell = cellWidget(row, StateColumn);
    return cell ? cell->findChild<QLabel *>(QStringLiteral("figures")) : nullptr;
}

} // namespace skein
