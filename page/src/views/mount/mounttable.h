#pragma once

#include "views/mount/mountrow.h"

#include <QList>
#include <QScrollArea>

class QLabel;
class QVBoxLayout;

namespace skein {

class Badge;
class BusyButton;
class I18n;
class Mount;
class MountListModel;

/*! \brief The mounts of the Mount tab: a header and one MountRow per mount, in the model's order.

    Built once: a mount added or removed adds or removes its row, a change of a mount redraws its
    own row, and the focus and scroll position stay where they are. A row's widgets are made when
    it first comes into view, so a long list opens as fast as a short one. The fixed columns keep
    their widths while figures change; where the width does not hold every action, the less used
    ones move into each row's "more" menu. */
class MountTable : public QScrollArea {
    Q_OBJECT
public:
    using Translate = MountRow::Translate;
    MountTable(Translate translate, const I18n &i18n, QWidget *parent = nullptr);

    /*! \brief Shows \a model's mounts and follows it. */
    void follow(const MountListModel *model);
    /*! \brief Draws every text anew (a change of language). */
    void redraw();

    int rowCount() const { return int(m_rows.size()); }
    /*! \brief The row of \a row, its widgets made. */
    MountRow *row(int row) const;
    /*! \brief The button \a name ("mount", "unmount", "open_folder", "edit", "log", "remove") of \a row,
        if shown. */
    BusyButton *rowButton(int row, const QString &name) const;
    /*! \brief The entry \a name ("open_folder", "remove") of the "more" menu of \a row, while the
        rows are compact. */
    QAction *rowMenuAction(int row, const QString &name) const;
    /*! \brief Does what the row \a row offers as \a name, as its button or its menu entry; false when
        it offers nothing of the kind now (hidden, or disabled while busy). */
    bool triggerRowAction(int row, const QString &name) const;
    Badge *stateChip(int row) const;
    QLabel *figuresLabel(int row) const;
    Badge *mountOnStartBadge(int row) const;
    /*! \brief A few rows: the table takes the height its view is given, and scrolls within it. */
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    /*! \brief The column widths the rows share now. */
    const MountColumns &columns() const { return m_columns; }

    enum Column { SrcColumn, DstColumn, StateColumn, MountOnStartColumn, ActionsColumn, ColumnCount };
    /*! \brief The header's title of \a column. */
    QLabel *headerLabel(int column) const { return m_header.value(column); }

Q_SIGNALS:
    void mountRequested(skein::Mount *mount);
    void unmountRequested(skein::Mount *mount);
    void openRequested(skein::Mount *mount);
    void editRequested(skein::Mount *mount);
    void logRequested(skein::Mount *mount);
    void removeRequested(skein::Mount *mount);
    void storageRequested(skein::Mount *mount);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void insertRows(int first, int last);
    void removeRows(int first, int last);
    void rebuild();
    MountRow *makeRow(Mount *mount);
    // Makes the widgets of the rows in view (and one beyond each end, so Tab can step on).
    void buildVisible();
    // The widths the words of the current language need.
    void measure();
    // Full or compact actions, for the width there is.
    void fitColumns();
    QString tr(const QString &key, const QVariantMap &values = {}) const { return m_translate(key, values); }

    Translate m_translate;
    const I18n &m_i18n;
    const MountListModel *m_model = nullptr;
    MountColumns m_columns;
    int m_fullActions = 0;
    int m_compactActions = 0;
    QWidget *m_body;
    QVBoxLayout *m_list;
    QWidget *m_headerRow;
    QList<QLabel *> m_header;
    QList<MountRow *> m_rows;
};

} // namespace skein
