#include "views/mount/mounttable.h"

#include "shell/badge.h"
#include "shell/busybutton.h"

#include <QHBoxLayout>
#include <QHeaderView>

namespace skein {

MountTable::MountTable(std::function<QString(const QString &)> translate, QWidget *parent)
    : QTableWidget(0, 4, parent), m_translate(std::move(translate))
{
    setObjectName(QStringLiteral("mountTable"));
    verticalHeader()->hide();
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    setShowGrid(false);
    setWordWrap(false);
    setTextElideMode(Qt::ElideMiddle);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    // Cell widgets do not count for ResizeToContents: showRecords sizes these two itself.
    horizontalHeader()->setSectionResizeMode(2, QHeaderView::Fixed);
    horizontalHeader()->setSectionResizeMode(3, QHeaderView::Fixed);
    horizontalHeader()->setHighlightSections(false);
}

void MountTable::showRecords(const QList<MountRecord> &records, const QSet<QString> &busy)
{
    setHorizontalHeaderLabels({m_translate(QStringLiteral("src_path")), m_translate(QStringLiteral("dst_path")),
                               m_translate(QStringLiteral("mount_on_start")), m_translate(QStringLiteral("actions"))});
    clearContents();
    setRowCount(int(records.size()));
    for (int row = 0; row < records.size(); ++row) {
        const MountRecord &record = records[row];
        const MountSettings &settings = record.settings;
        auto *src = new QTableWidgetItem(settings.src);
        src->setToolTip(settings.src);
        auto *dst = new QTableWidgetItem(settings.dst);
        dst->setToolTip(settings.dst);
        setItem(row, 0, src);
        setItem(row, 1, dst);

        auto *cell = new QWidget;
        auto *cellLayout = new QHBoxLayout(cell);
        cellLayout->setContentsMargins(8, 0, 8, 0);
        auto *badge = new Badge(cell);
        badge->setObjectName(QStringLiteral("mountOnStartBadge"));
        badge->setRole(settings.mountOnStart ? QStringLiteral("primary") : QStringLiteral("secondary"));
        badge->setText(m_translate(settings.mountOnStart ? QStringLiteral("yes") : QStringLiteral("no")));
        // Tall enough for the pill's radius: Qt drops a radius above half the height and draws a box.
        badge->setMinimumHeight(18);
        cellLayout->addWidget(badge, 0, Qt::AlignVCenter);
        cellLayout->addStretch();
        setCellWidget(row, 2, cell);
        setCellWidget(row, 3, actions(record, busy.contains(record.id)));
    }
    for (int column : {2, 3}) {
        const QString title = horizontalHeaderItem(column)->text();
        int width = horizontalHeader()->fontMetrics().horizontalAdvance(title) + 24;
        for (int row = 0; row < rowCount(); ++row)
            width = std::max(width, cellWidget(row, column)->sizeHint().width());
        setColumnWidth(column, width);
    }
    for (int row = 0; row < rowCount(); ++row)
        setRowHeight(row, std::max(cellWidget(row, 3)->sizeHint().height(), rowHeight(row)));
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
        button->setText(m_translate(name));
        button->setBusy(showsBusy && busy);
        const QString id = record.id;
        connect(button, &QPushButton::clicked, this, [this, id, signal] { Q_EMIT(this->*signal)(id); });
        row->addWidget(button);
    };
    // Mount and Unmount take turns in the same place.
    if (record.mounted())
        add(QStringLiteral("unmount"), QStringLiteral("warning"), true, &MountTable::unmountRequested);
    else
        add(QStringLiteral("mount"), QStringLiteral("primary"), true, &MountTable::mountRequested);
    add(QStringLiteral("edit"), QStringLiteral("secondary"), true, &MountTable::editRequested);
    add(QStringLiteral("log"), QStringLiteral("success"), false, &MountTable::logRequested);
    add(QStringLiteral("remove"), QStringLiteral("danger"), true, &MountTable::removeRequested);
    return cell;
}

BusyButton *MountTable::rowButton(int row, const QString &name) const
{
    QWidget *cell = cellWidget(row, 3);
    return cell ? cell->findChild<BusyButton *>(name) : nullptr;
}

} // namespace skein
