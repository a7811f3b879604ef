#pragma once

#include "logs/logmodel.h"

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QPointer>
#include <QStringList>
#include <QTimer>

namespace skein {

/*! \brief What a log view shows of a LogModel: a copy brought up to date at most once per frame.

    A chatty child appends lines far faster than a screen shows them. Each catch-up announces what
    changed since the last one as one removal of the oldest rows and one insertion of the new ones,
    so a view lays its rows out and scrolls once per batch, not once per line. While not live (its
    view hidden) it does nothing but note that the source moved, and catches up when live again.
    Qt::DisplayRole is the raw entry, Qt::AccessibleTextRole the plain text it shows. */
class LogFeed : public QAbstractListModel {
    Q_OBJECT
public:
    /*! \brief Catch-ups are at least this far apart: one per frame of a 60 Hz screen. */
    static constexpr int frameMs = 16;

    explicit LogFeed(LogModel *source = nullptr, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    /*! \brief Shows \a source instead (none: nothing); the copy is made anew at once. */
    void setSource(LogModel *source);
    LogModel *source() const { return m_source; }
    const QStringList &entries() const { return m_rows; }

    /*! \brief Off: changes of the source wait; on: catches up at once if the source moved. */
    void setLive(bool live);
    bool isLive() const { return m_live; }
    /*! \brief Brings the copy up to the source now. */
    void catchUp();

Q_SIGNALS:
    /*! \brief A catch-up is about to change the copy. */
    void aboutToCatchUp();
    /*! \brief A catch-up changed the copy: \a dropped of its oldest rows left, \a appended rows are new. */
    void caughtUp(int appended, int dropped);

private:
    void onSourceChanged();

    QPointer<LogModel> m_source;
    QStringList m_rows;
    qint64 m_appended = 0; // the source's appendedCount() at the last catch-up
    int m_clears = 0;      // and its clearCount()
    bool m_live = true;
    bool m_behind = false;
    QTimer m_frame;
    QElapsedTimer m_sinceCatchUp;
};

} // namespace skein
