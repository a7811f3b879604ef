/*
 * Presents the store's own list of mounts to views, reading every value from the Mount objects
 * when asked and keeping no copy. The list changes outside the model, between a begin call and its
 * matching end call, so that views learn of rows at the right moment. Once followed, a mount's
 * signals become dataChanged for the row it has at that time.
 */
#include "mountlistmodel.h"

#include "mount.h"

namespace skein {

MountListModel::MountListModel(const QList<Mount *> &mounts, QObject *parent)
    : QAbstractListModel(parent), m_mounts(mounts)
{}

int MountListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is a mount, and mounts have no children.
    return parent.isValid() ? 0 : int(m_mounts.size());
}

QVariant MountListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Mount *mount = m_mounts.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return mount->settings().dst;
    case IdRole:
        return mount->id();
    case HealthRole:
        return int(mount->health());
    case BusyRole:
        return mount->isBusy();
    case FiguresRole:
        // Without figures the value is invalid, which a view can tell from 0 pending uploads.
        return mount->figures() ? QVariant(qlonglong(mount->figures()->pendingUploads())) : QVariant();
    case SettingsRole:
        return mount->settings().src;
    case MountRole:
        return QVariant::fromValue(static_cast<QObject *>(const_cast<Mount *>(mount)));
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
    names.insert(FiguresRole, "figures");
    names.insert(SettingsRole, "settings");
    names.insert(MountRole, "mount");
    return names;
}

int MountListModel::rowOf(const Mount *mount) const
{
    return int(m_mounts.indexOf(mount));
}

void MountListModel::beginAppend()
{
    // Must run before the list grows: with 3 mounts listed, the new one gets row 3.
    const int row = int(m_mounts.size());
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

void MountListModel::follow(Mount *mount)
{
    // The model is the context object, so these connections end with it.
    connect(mount, &Mount::stateChanged, this, [this, mount] { changed(mount, {HealthRole}); });
    connect(mount, &Mount::busyChanged, this, [this, mount] { changed(mount, {BusyRole}); });
    connect(mount, &Mount::figuresChanged, this, [this, mount] { changed(mount, {FiguresRole}); });
    connect(mount, &Mount::settingsChanged, this, [this, mount] { changed(mount, {Qt::DisplayRole, SettingsRole}); });
}

void MountListModel::changed(const Mount *mount, const QList<int> &roles)
{
    const int row = rowOf(mount);
    // A mount may still signal when it is not in the list; there is no row to redraw then.
    if (row < 0)
        return;
    const QModelIndex at = index(row);
    Q_EMIT dataChanged(at, at, roles);
}

} // namespace skein
