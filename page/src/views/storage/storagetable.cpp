#include "views/storage/storagetable.h"

#include "shell/theme.h"

#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

namespace skein {

StorageTableModel::StorageTableModel(std::function<QString(const QString &)> translate, QObject *parent)
    : QAbstractTableModel(parent), m_translate(std::move(translate))
{}

void StorageTableModel::setStorages(const QList<StorageEntry> &storages)
{
    // An equal list causes no reset, which would make attached views drop their current and
    // persistent indexes.
    if (storages == m_storages)
        return;
    beginResetModel();
    m_storages = storages;
    endResetModel();
}

void StorageTableModel::retranslate()
{
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
    // With no rows the last index would be row -1, which is invalid; with three rows the signal
    // spans rows 0 to 2.
    if (!m_storages.isEmpty())
        Q_EMIT dataChanged(index(0, Status), index(rowCount() - 1, Status));
}

int StorageTableModel::rowCount(const QModelIndex &parent) const
{
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : int(m_storages.size());
}

int StorageTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant StorageTableModel::data(const QModelIndex &index, int role) const
{
    // Rejects invalid, foreign and out-of-range indexes, so the at() below stays within the list.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const StorageEntry &entry = m_storages.at(index.row());
    // Answered for every column, so any cell of a row leads to its storage.
    if (role == IdRole)
        return entry.id;
    if (role == ChipRole && index.column() == Status)
        return entry.disabled ? QStringLiteral("warning") : QStringLiteral("success");
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    switch (index.column()) {
    case MountPath:
        return entry.mountPath;
    case Driver:
        return entry.driver;
    case Status:
        // Disabled wins over whatever status text the entry carries. An enabled entry with an
        // empty status reads "work", and other status texts are shown untranslated.
        if (entry.disabled)
            return m_translate(QStringLiteral("disabled"));
        return entry.status.isEmpty() ? QStringLiteral("work") : entry.status;
    case Remark:
        return entry.remark;
    default:
        return {};
    }
}

QVariant StorageTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // Indexed by section, so the order must match the Column enum.
    static const char *const keys[] = {"mount_path", "driver", "status", "remark"};
    if (section < 0 || section >= ColumnCount)
        return {};
    return m_translate(QLatin1String(keys[section]));
}

QColor chipColor(const QString &role, bool dark)
{
    const ThemeColors colors = themeColors(dark);
    return role == QLatin1String("warning") ? colors.warning : colors.success;
}

void StatusChipDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString text = opt.text;
    opt.text.clear();
    opt.widget->style()->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

    QFont font = opt.font;
    font.setPointSizeF(font.pointSizeF() * 0.85);
    font.setWeight(QFont::DemiBold);
    const QFontMetrics metrics(font);
    const int height = metrics.height() + 4;
    const int width = qMin(metrics.horizontalAdvance(text) + 14, opt.rect.width() - 8);
    const QRect chip(opt.rect.left() + 6, opt.rect.center().y() - height / 2 + 1, width, height);
    const bool dark = opt.palette.color(QPalette::Window).lightness() < 128;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(chipColor(index.data(StorageTableModel::ChipRole).toString(), dark));
    painter->drawRoundedRect(chip, height / 2.0, height / 2.0);
    painter->setFont(font);
    painter->setPen(themeColors(dark).accentText); // the theme's text on its fills
    painter->drawText(chip.adjusted(7, 0, -7, 0), Qt::AlignCenter,
                      metrics.elidedText(text, Qt::ElideRight, chip.width() - 14));
    painter->restore();
}

QSize StatusChipDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.rwidth() += 20;
    return size;
}

StorageTable::StorageTable(QWidget *parent) : QTableView(parent)
{
    setEditTriggers(NoEditTriggers);
    setSelectionMode(NoSelection);
    // One stop on Tab's way, so the keyboard scrolls a long list too; Tab goes on past it.
    setFocusPolicy(Qt::StrongFocus);
    setTabKeyNavigation(false);
    setShowGrid(false);
    setWordWrap(false);
    setAlternatingRowColors(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizeAdjustPolicy(AdjustToContents);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 12);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    horizontalHeader()->setHighlightSections(false);
    setItemDelegateForColumn(StorageTableModel::Status, new StatusChipDelegate(this));
}

void StorageTable::keyPressEvent(QKeyEvent *event)
{
    // Nothing in a row to act on: the keys scroll the list, as in a text being read.
    static const QHash<int, QAbstractSlider::SliderAction> actions = {
        {Qt::Key_Up, QAbstractSlider::SliderSingleStepSub},   {Qt::Key_Down, QAbstractSlider::SliderSingleStepAdd},
        {Qt::Key_PageUp, QAbstractSlider::SliderPageStepSub}, {Qt::Key_PageDown, QAbstractSlider::SliderPageStepAdd},
        {Qt::Key_Home, QAbstractSlider::SliderToMinimum},     {Qt::Key_End, QAbstractSlider::SliderToMaximum},
    };
    const auto action = actions.constFind(event->key());
    if (action == actions.cend() || (event->modifiers() & ~Qt::KeypadModifier)) {
        QTableView::keyPressEvent(event);
        return;
    }
    verticalScrollBar()->triggerAction(*action);
    event->accept();
}

void StorageTable::setHeightLimit(int height)
{
    if (height == m_heightLimit)
        return;
    m_heightLimit = height;
    updateGeometry();
}

int StorageTable::rowsHeight(int rows) const
{
    return horizontalHeader()->sizeHint().height() + rows * verticalHeader()->defaultSectionSize() + 2 * frameWidth();
}

QSize StorageTable::sizeHint() const
{
    // Whole rows only, so the last one in sight is never cut.
    const int rows = model() ? model()->rowCount() : 0;
    const int fit = m_heightLimit == QWIDGETSIZE_MAX
                        ? rows
                        : (m_heightLimit - rowsHeight(0)) / verticalHeader()->defaultSectionSize();
    return {QTableView::sizeHint().width(), rowsHeight(std::min(rows, std::max(fit, 3)))};
}

QSize StorageTable::minimumSizeHint() const
{
    const int rows = model() ? model()->rowCount() : 0;
    return {QTableView::minimumSizeHint().width(), rowsHeight(std::min(rows, 3))};
}

} // namespace skein
