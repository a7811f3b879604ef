#pragma once

#include "mountrecord.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>

namespace skein {

/*! \brief The mount records as a list model, in the store's order: one row per record.

    MountStore keeps it and announces through it every change of its list: a record added or
    removed as rows inserted or removed, a record replaced (settings, process, health) or marked
    busy as its one row changed. Views read the records from it and redraw the changed rows only. */
class MountListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1, ///< the record's id
        HealthRole,                ///< its MountHealth, as an int
        BusyRole,                  ///< an operation on it is under way
    };

    /*! \brief A model over \a records and the operations under way, \a busy (counts by id); both
        are the store's and outlive the model. */
    MountListModel(const QList<MountRecord> &records, const QHash<QString, int> &busy, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    /*! \brief The record in \a row, as it is now; \a row must be a row of the model. */
    const MountRecord &record(int row) const { return m_records.at(row); }
    bool isBusy(int row) const;
    /*! \brief The row of the record \a id; -1 when there is none. */
    int rowOf(const QString &id) const;

private:
    friend class MountStore;
    // The store changes its list only between these calls.
    void beginAppend();
    void endAppend();
    void beginRemove(int row);
    void endRemove();
    void rowChanged(int row);
    void allChanged();

    const QList<MountRecord> &m_records;
    const QHash<QString, int> &m_busy;
};

} // namespace skein
