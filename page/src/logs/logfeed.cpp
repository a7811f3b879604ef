#include "logfeed.h"

#include "logrender.h"

#include <algorithm>

namespace skein {

LogFeed::LogFeed(LogModel *source, QObject *parent) : QAbstractListModel(parent)
{
    m_frame.setSingleShot(true);
    connect(&m_frame, &QTimer::timeout, this, &LogFeed::catchUp);
    setSource(source);
}

int LogFeed::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant LogFeed::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.parent().isValid() || index.row() >= m_rows.size())
        return {};
    if (role == Qt::AccessibleTextRole)
        return logCopyText(m_rows.at(index.row()));
    return role == Qt::DisplayRole ? QVariant(m_rows.at(index.row())) : QVariant();
}

void LogFeed::setSource(LogModel *source)
{
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_source = source;
    m_frame.stop();
    m_behind = false;
    beginResetModel();
    m_rows = source ? source->entries() : QStringList();
    m_appended = source ? source->appendedCount() : 0;
    m_clears = source ? source->clearCount() : 0;
    endResetModel();
    if (source) {
        connect(source, &LogModel::changed, this, &LogFeed::onSourceChanged);
        connect(source, &QObject::destroyed, this, [this] { setSource(nullptr); });
    }
    m_sinceCatchUp.start();
}

void LogFeed::setLive(bool live)
{
    m_live = live;
    if (live && m_behind)
        catchUp();
    else if (!live)
        m_frame.stop();
}

void LogFeed::onSourceChanged()
{
    m_behind = true;
    if (!m_live || m_frame.isActive())
        return;
    m_frame.start(int(std::max<qint64>(0, frameMs - m_sinceCatchUp.elapsed())));
}

void LogFeed::catchUp()
{
    m_frame.stop();
    m_behind = false;
    m_sinceCatchUp.start();
    if (!m_source)
        return;
    const QStringList &now = m_source->entries();
    if (m_source->clearCount() != m_clears) {
        Q_EMIT aboutToCatchUp();
        const int dropped = int(m_rows.size());
        beginResetModel();
        m_rows = now;
        m_appended = m_source->appendedCount();
        m_clears = m_source->clearCount();
        endResetModel();
        Q_EMIT caughtUp(int(m_rows.size()), dropped);
        return;
    }
    const qint64 fresh = m_source->appendedCount() - m_appended;
    if (fresh <= 0)
        return;
    // The source holds the last of everything appended: of the copy, its last `kept` rows remain.
    const qsizetype added = qsizetype(std::min<qint64>(fresh, now.size()));
    const qsizetype kept = now.size() - added;
    const qsizetype removed = m_rows.size() - kept;
    Q_EMIT aboutToCatchUp();
    if (removed > 0) {
        beginRemoveRows({}, 0, int(removed - 1));
        m_rows.remove(0, removed);
        endRemoveRows();
    }
    m_appended = m_source->appendedCount();
    if (added > 0) {
        beginInsertRows({}, int(kept), int(now.size() - 1));
        m_rows = now;
        endInsertRows();
    }
    Q_EMIT caughtUp(int(added), int(std::max<qsizetype>(0, removed)));
}

} // namespace skein
