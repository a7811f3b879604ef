#include "logmodel.h"

#include "logrender.h"

namespace skein {

LogModel::LogModel(int maxEntries, QObject *parent) : QAbstractListModel(parent), m_maxEntries(maxEntries) {}

int LogModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant LogModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.parent().isValid() || index.row() >= m_entries.size())
        return {};
    if (role == Qt::DisplayRole)
        return m_entries.at(index.row());
    // A screen reader reads the entry as it is drawn, without its colour codes.
    if (role == Qt::AccessibleTextRole)
        return logCopyText(m_entries.at(index.row()));
    return {};
}

void LogModel::append(const QString &text)
{
    if (m_maxEntries >= 0 && m_entries.size() >= m_maxEntries && !m_entries.isEmpty()) {
        beginRemoveRows({}, 0, 0);
        m_entries.removeFirst();
        endRemoveRows();
    }
    if (m_maxEntries == 0) {
        Q_EMIT changed();
        return;
    }
    const int row = int(m_entries.size());
    beginInsertRows({}, row, row);
    m_entries.append(text);
    ++m_appended;
    endInsertRows();
    Q_EMIT changed();
}

void LogModel::clear()
{
    if (m_entries.isEmpty())
        return;
    beginResetModel();
    m_entries.clear();
    m_appended = 0;
    ++m_clears;
    endResetModel();
    Q_EMIT changed();
}

} // namespace skein
