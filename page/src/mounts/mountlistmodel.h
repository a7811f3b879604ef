#pragma once

#include <QAbstractListModel>
#include <QList>

namespace skein {

class Mount;

/*! \brief The mounts as a list model, in their store's order: one row per Mount.

    The store announces through it every change of its list (a mount added or removed as rows
    inserted or removed); each mount's own signals become dataChanged for its one row, with the
    roles that changed. Views read the mounts from it and redraw the changed rows only. */
class MountListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1, ///< the mount's id
        HealthRole,                ///< its MountHealth, as an int (with the rest of its state)
        BusyRole,                  ///< an operation on it is under way
        FiguresRole,               ///< what its rclone's remote control told
        SettingsRole,              ///< its source, target and options (Qt::DisplayRole: the target)
        MountRole,                 ///< the Mount itself, as a QObject pointer
    };

    /*! \brief A model over \a mounts, the store's list, which outlives the model. */
    explicit MountListModel(const QList<Mount *> &mounts, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    /*! \brief The mount in \a row; \a row must be a row of the model. */
    Mount *mount(int row) const { return m_mounts.at(row); }
    /*! \brief The row of \a mount; -1 when it is not listed. */
    int rowOf(const Mount *mount) const;

private:
    friend class MountStore;
    // The store changes its list only between these calls.
    void beginAppend();
    void endAppend();
    void beginRemove(int row);
    void endRemove();
    void follow(Mount *mount);
    void changed(const Mount *mount, const QList<int> &roles);

    const QList<Mount *> &m_mounts;
};

} // namespace skein
