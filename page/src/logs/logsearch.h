#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QAbstractItemModel;
class QModelIndex;

namespace skein {

/*! \brief One found occurrence: \a start and \a length in logPlainText() of the entry in \a row. */
struct LogMatch {
    int row = -1;
    int start = 0;
    int length = 0;
    friend bool operator==(const LogMatch &, const LogMatch &) = default;
};

/*! \brief Starts of the non-overlapping, case-insensitive occurrences of \a term in \a text. */
QList<int> findAll(QStringView text, QStringView term);

/*! \brief Find in a log: the case-insensitive occurrences of a term in the shown text of the entries
    of a model (colour codes do not count), their number and the one the reader is at.

    It follows the model's announcements row by row, so a growing or turning-over log costs one
    entry per change, not a new search. */
class LogSearch : public QObject {
    Q_OBJECT
public:
    explicit LogSearch(QAbstractItemModel *model, QObject *parent = nullptr);

    QString term() const { return m_term; }
    /*! \brief Searches anew; the current match becomes the first one at or after \a fromRow, else the
        last one. An empty term finds nothing. */
    void setTerm(const QString &term, int fromRow = 0);

    int total() const { return m_total; }
    /*! \brief 1-based position of the current match among all; 0 when there is none. */
    int currentOrdinal() const;
    /*! \brief The current match; row -1 when there is none. */
    LogMatch current() const;
    /*! \brief The matches in \a row, in text order. */
    QList<LogMatch> matchesIn(int row) const;

    /*! \brief Moves to the next (previous) match, from the last (first) around to the first (last). */
    void next();
    void previous();

Q_SIGNALS:
    /*! \brief The count or the current match changed. */
    void changed();
    /*! \brief The reader moved to another match (by a new term or next/previous). */
    void moved();

private:
    QString rowText(int row) const;
    int countIn(int row) const;
    void recount();
    void select(int row, int occurrence);
    void selectLast();
    void onInserted(const QModelIndex &parent, int first, int last);
    void onRemoved(const QModelIndex &parent, int first, int last);
    void onChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight);

    QPointer<QAbstractItemModel> m_model;
    QString m_term;
    QList<int> m_counts; // matches per row
    int m_total = 0;
    int m_row = -1;       // current match: its row,
    int m_occurrence = 0; // which of the row's matches,
    int m_before = 0;     // and how many matches the rows above it hold
};

} // namespace skein
