/*
 * Presents the store's own list and busy counts to views without copying either. Since the data is
 * read live, the store has to wrap each change of the list in the matching begin and end calls, or
 * views would hold stale rows.
 */
#include "mountlistmodel.h"

namespace skein {

MountListModel::MountListModel(const QList<MountRecord> &records, const QHash<QString, int> &busy, QObject *parent)
    : QAbstractListModel(parent), m_records(records), m_busy(busy)
{}

int MountListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows have no children.
    return parent.isValid() ? 0 : int(m_records.size());
}

QVariant MountListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const MountRecord &r = m_records.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return r.settings.dst;
    case IdRole:
        return r.id;
    case HealthRole:
        return int(r.runtime.health);
    case BusyRole:
        return isBusy(index.row());
    default:
        return {};
    }
}

QHash<int, QByteArray> MountListModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(IdRole, "id");
    names.insert(HealthRole, "health");
    names.insert(BusyRole, "busy");
    return names;
}

bool MountListModel::isBusy(int row) const
{
    // An id without an entry counts as 0; with two operations under way, the record stays busy
    // until both are over.
    return m_busy.value(m_records.at(row).id) > 0;
}

int MountListModel::rowOf(const QString &id) const
{
    for (int row = 0; row < m_records.size(); ++row)
        if (m_records.at(row).id == id)
            return row;
    return -1;
}

void MountListModel::beginAppend()
{
    // Called before the record is added, so the size is the new row: with 3 records, row 3.
    const int row = int(m_records.size());
    beginInsertRows({}, row, row);
}

void MountListModel::endAppend()
{
    endInsertRows();
}

void MountListModel::beginRemove(int row)
{
    beginRemoveRows({}, row, row);
}

void MountListModel::endRemove()
{
    endRemoveRows();
}

void MountListModel::rowChanged(int row)
{
    // Lets the -1 of rowOf() be passed straight in.
    if (row < 0 || row >= m_records.size())
        return;
    const QModelIndex at = index(row);
    Q_EMIT dataChanged(at, at);
}

void MountListModel::allChanged()
{
    // An empty list has no last row to name.
    if (m_records.isEmpty())
        return;
    Q_EMIT dataChanged(index(0), index(int(m_records.size()) - 1));
}

} // namespace skein
