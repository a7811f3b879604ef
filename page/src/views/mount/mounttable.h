#pragma once

#include "mounts/mountrecord.h"

#include <QList>
#include <QSet>
#include <QTableWidget>

class QLabel;

#include <functional>

namespace skein {

class Badge;
class BusyButton;
class MountListModel;

/*! \brief One row per record: source, target, the state chip, the mount-on-start label and the
    row's buttons. */
class MountTable : public QTableWidget {
    Q_OBJECT
public:
    using Translate = std::function<QString(const QString &, const QVariantMap &)>;
    explicit MountTable(Translate translate, QWidget *parent = nullptr);

    /*! \brief Redraws every row; rows whose id is in \a busy show busy buttons (Log excepted). */
    void showRecords(const QList<MountRecord> &records, const QSet<QString> &busy);
    /*! \brief Shows \a model's records and follows it: a changed record redraws its own row only,
        and the button that had the keyboard focus keeps it. */
    void follow(const MountListModel *model);
    /*! \brief Draws every row of the model followed anew (the words after a change of language). */
    void redraw() { showAll(); }
    /*! \brief The button \a name ("mount", "unmount", "open_folder", "edit", "log", "remove") of \a row,
        if shown. */
    BusyButton *rowButton(int row, const QString &name) const;
    /*! \brief The state chip of \a row. */
    Badge *stateChip(int row) const;
    /*! \brief Shows \a text under the state chip of the record \a id (hidden when empty), and gives
        \a spoken to a screen reader with the state; the row is not made anew. */
    void showFigures(const QString &id, const QString &text, const QString &spoken);
    /*! \brief The figures under the state chip of \a row. */
    QLabel *figuresLabel(int row) const;

    enum Column { SrcColumn, DstColumn, StateColumn, MountOnStartColumn, ActionsColumn, ColumnCount };

Q_SIGNALS:
    void mountRequested(const QString &id);
    void unmountRequested(const QString &id);
    void openRequested(const QString &id);
    void editRequested(const QString &id);
    void logRequested(const QString &id);
    void removeRequested(const QString &id);

private:
    void fillRow(int row, const MountRecord &record, bool busy);
    void fitColumns();
    void showAll();
    void showRows(int first, int last);
    // Where the keyboard focus is inside the rows: the record's id and the button's name.
    struct FocusSpot {
        QString id;
        QString button;
    };
    FocusSpot focusSpot() const;
    void restoreFocus(const FocusSpot &spot);

    QWidget *actions(const MountRecord &record, bool busy);
    QWidget *stateCell(const MountRecord &record);
    QWidget *mountOnStartCell(const MountRecord &record);
    QString tr(const QString &key, const QVariantMap &values = {}) const { return m_translate(key, values); }

    Translate m_translate;
    const MountListModel *m_model = nullptr;
    QStringList m_rowIds; // the record id of each row as drawn
};

} // namespace skein
