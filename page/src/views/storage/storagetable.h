#pragma once

#include "api/storageform.h"

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QTableView>

#include <functional>

namespace skein {

/*! \brief The storages as rows: mount path, driver, status, remark. */
class StorageTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { MountPath, Driver, Status, Remark, ColumnCount };
    /*! \brief For the status column: "warning" for a disabled storage, "success" otherwise. */
    static constexpr int ChipRole = Qt::UserRole + 1;
    static constexpr int IdRole = Qt::UserRole + 2;

    explicit StorageTableModel(std::function<QString(const QString &)> translate, QObject *parent = nullptr);

    void setStorages(const QList<StorageEntry> &storages);
    /*! \brief Header and "Disabled" texts follow the language. */
    void retranslate();

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::function<QString(const QString &)> m_translate;
    QList<StorageEntry> m_storages;
};

/*! \brief Draws the status cell as a small rounded chip in the success or warning colour. */
class StatusChipDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

/*! \brief A read-only table as tall as its rows up to a height limit, past which it scrolls inside.
    Tab reaches it, and the arrow, page, Home and End keys scroll it. */
class StorageTable : public QTableView {
    Q_OBJECT
public:
    explicit StorageTable(QWidget *parent = nullptr);
    /*! \brief The most height the table asks for, in whole rows; never less than three rows. */
    void setHeightLimit(int height);
    int rowsHeight(int rows) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    int m_heightLimit = QWIDGETSIZE_MAX;
};

/*! \brief Chip colours, by role and theme. */
QColor chipColor(const QString &role, bool dark);

} // namespace skein
