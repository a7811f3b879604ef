/*
 * Finds a term in the rows of a model and steps through its matches. It keeps a match count for
 * each row, their total and the current match as a row, an occurrence within it and the number of
 * matches in the rows above. Model signals adjust these counts in place, while the match positions
 * are worked out from the row's text when asked for. Setting a term or stepping emits both
 * changed() and moved(); changes in the model emit changed() alone.
 */
#include "logsearch.h"

#include "logrender.h"

#include <QAbstractItemModel>

#include <numeric>

namespace skein {

QList<int> findAll(QStringView text, QStringView term)
{
    QList<int> starts;
    if (term.isEmpty())
        return starts;
    // Goes on after the whole match, so matches do not overlap: "aa" in "aaaa" is found at 0 and
    // 2.
    for (qsizetype at = text.indexOf(term, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(term, at + term.size(), Qt::CaseInsensitive))
        starts.append(int(at));
    return starts;
}

LogSearch::LogSearch(QAbstractItemModel *model, QObject *parent) : QObject(parent), m_model(model)
{
    connect(model, &QAbstractItemModel::rowsInserted, this, &LogSearch::onInserted);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &LogSearch::onRemoved);
    connect(model, &QAbstractItemModel::dataChanged, this, &LogSearch::onChanged);
    connect(model, &QAbstractItemModel::modelReset, this, &LogSearch::recount);
    connect(model, &QAbstractItemModel::layoutChanged, this, &LogSearch::recount);
    // Even without a term there is one count per row, since the insert and remove handlers use row
    // numbers as positions in this list.
    m_counts.fill(0, model->rowCount()); // the entries written before the search existed
}

QString LogSearch::rowText(int row) const
{
    // Searches the text as shown, so a term is found across a colour change and offsets fit the
    // drawn entry.
    return logPlainText(m_model->index(row, 0).data().toString());
}

int LogSearch::countIn(int row) const
{
    return int(findAll(rowText(row), m_term).size());
}

void LogSearch::setTerm(const QString &term, int fromRow)
{
    m_term = term;
    recount();
    m_row = -1;
    // The first match at or below fromRow is chosen, or the last one above it if there is none. A
    // row past the end is clamped and leads to the last match.
    const auto from = std::find_if(m_counts.cbegin() + std::clamp(fromRow, 0, int(m_counts.size())), m_counts.cend(),
                                   [](int n) { return n > 0; });
    if (from != m_counts.cend()) {
        select(int(from - m_counts.cbegin()), 0);
    } else {
        selectLast();
    }
    Q_EMIT changed();
    Q_EMIT moved();
}

int LogSearch::currentOrdinal() const
{
    // Counts from 1, with 0 for no current match. With counts 2, 0, 3 and the second match of row
    // 2 current, it is 2 + 1 + 1 = 4.
    return m_row < 0 ? 0 : m_before + m_occurrence + 1;
}

LogMatch LogSearch::current() const
{
    if (m_row < 0)
        return {};
    const QList<LogMatch> matches = matchesIn(m_row);
    return m_occurrence < matches.size() ? matches.at(m_occurrence) : LogMatch{};
}

QList<LogMatch> LogSearch::matchesIn(int row) const
{
    QList<LogMatch> matches;
    // The stored count spares rendering a row that has no match.
    if (m_term.isEmpty() || row < 0 || row >= m_counts.size() || m_counts.at(row) == 0)
        return matches;
    for (int start : findAll(rowText(row), m_term))
        matches.append({row, start, int(m_term.size())});
    return matches;
}

void LogSearch::select(int row, int occurrence)
{
    m_row = row;
    m_occurrence = occurrence;
    // The row must be a valid position in the counts. Summing anew makes this right whatever was
    // selected before.
    m_before = std::accumulate(m_counts.cbegin(), m_counts.cbegin() + row, 0);
}

void LogSearch::selectLast()
{
    const auto found = std::find_if(m_counts.crbegin(), m_counts.crend(), [](int n) { return n > 0; });
    if (found == m_counts.crend()) {
        m_row = -1;
        return;
    }
    // The distance from a reverse iterator to the end is the row plus one. It relies on m_total
    // being up to date for the matches above.
    m_row = int(m_counts.crend() - found) - 1;
    m_occurrence = *found - 1;
    m_before = m_total - *found;
}

void LogSearch::next()
{
    if (m_total == 0)
        return;
    if (m_row >= 0 && m_occurrence + 1 < m_counts.at(m_row)) {
        ++m_occurrence;
    } else {
        int row = m_row + 1;
        while (row < m_counts.size() && m_counts.at(row) == 0)
            ++row;
        if (row < m_counts.size()) {
            // The rows skipped on the way have no matches, so adding the count of the row left
            // behind is enough.
            m_before += m_row >= 0 ? m_counts.at(m_row) : 0;
            m_row = row;
            m_occurrence = 0;
        } else {
            // Past the last match it wraps to the first; the total is above 0 here, so the search
            // finds a row.
            select(
                int(std::find_if(m_counts.cbegin(), m_counts.cend(), [](int n) { return n > 0; }) - m_counts.cbegin()),
                0);
        }
    }
    Q_EMIT changed();
    Q_EMIT moved();
}

void LogSearch::previous()
{
    if (m_total == 0)
        return;
    if (m_row >= 0 && m_occurrence > 0) {
        --m_occurrence;
    } else {
        int row = m_row - 1;
        while (row >= 0 && m_counts.at(row) == 0)
            --row;
        if (row >= 0) {
            // The mirror of next(): the row being entered no longer counts as above. With counts
            // 2, 0, 3, going back from row 2 to row 0 takes 2 off.
            m_before -= m_counts.at(row);
            m_row = row;
            m_occurrence = m_counts.at(row) - 1;
        } else {
            selectLast();
        }
    }
    Q_EMIT changed();
    Q_EMIT moved();
}

void LogSearch::recount()
{
    m_counts.clear();
    m_total = 0;
    if (!m_term.isEmpty() && m_model) {
        const int rows = m_model->rowCount();
        m_counts.reserve(rows);
        for (int row = 0; row < rows; ++row) {
            m_counts.append(countIn(row));
            m_total += m_counts.last();
        }
    } else if (m_model) {
        m_counts.fill(0, m_model->rowCount());
    }
    // An earlier position means nothing after a full recount, so a current match moves to the
    // first one; without one, none is chosen here.
    const bool had = m_row >= 0;
    m_row = -1;
    if (had && m_total > 0)
        select(int(std::find_if(m_counts.cbegin(), m_counts.cend(), [](int n) { return n > 0; }) - m_counts.cbegin()),
               0);
    Q_EMIT changed();
}

void LogSearch::onInserted(const QModelIndex &parent, int first, int last)
{
    if (parent.isValid() || first > m_counts.size())
        return;
    int added = 0;
    for (int row = first; row <= last; ++row) {
        const int n = m_term.isEmpty() ? 0 : countIn(row);
        m_counts.insert(row, n);
        added += n;
    }
    m_total += added;
    // Rows inserted at or above the current one push it down: row 4 becomes 6 when rows 1 and 2
    // arrive, and their matches now lie above it.
    if (m_row >= first) {
        m_row += last - first + 1;
        m_before += added;
    } else if (m_row < 0 && added > 0) {
        // The first matches to arrive: the counter shows where they are, the view stays put.
        const auto row = std::find_if(m_counts.cbegin() + first, m_counts.cend(), [](int n) { return n > 0; });
        select(int(row - m_counts.cbegin()), 0);
    }
    if (added > 0 || m_row >= first)
        Q_EMIT changed();
}

void LogSearch::onRemoved(const QModelIndex &parent, int first, int last)
{
    if (parent.isValid() || first >= m_counts.size())
        return;
    last = std::min(last, int(m_counts.size()) - 1);
    // The rows have already left the model, so their matches can only be taken from the stored
    // counts.
    const int removed = std::accumulate(m_counts.cbegin() + first, m_counts.cbegin() + last + 1, 0);
    if (m_row > last) {
        m_row -= last - first + 1;
        m_before -= removed;
    } else if (m_row >= first) {
        // The current match went with its rows: the next one below takes its place.
        m_before -= std::accumulate(m_counts.cbegin() + first, m_counts.cbegin() + m_row, 0);
        m_row = -1;
    }
    m_counts.remove(first, last - first + 1);
    // Must be updated before selectLast below, which derives its position from the total.
    m_total -= removed;
    if (m_row < 0 && m_total > 0) {
        // After the removal, position first holds the row that followed the removed ones.
        const auto below = std::find_if(m_counts.cbegin() + first, m_counts.cend(), [](int n) { return n > 0; });
        if (below != m_counts.cend())
            select(int(below - m_counts.cbegin()), 0);
        else
            selectLast();
    }
    if (m_total == 0)
        m_row = -1;
    if (removed > 0 || m_row >= 0)
        Q_EMIT changed();
}

void LogSearch::onChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight)
{
    if (m_term.isEmpty() || topLeft.parent().isValid())
        return;
    bool differs = false;
    for (int row = topLeft.row(); row <= bottomRight.row() && row < m_counts.size(); ++row)
        differs = differs || countIn(row) != m_counts.at(row);
    // With equal counts the current match stays where it is, and matchesIn reads the new positions
    // from the text anyway.
    if (differs)
        recount();
}

} // namespace skein
