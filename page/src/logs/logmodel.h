#pragma once

#include <QAbstractListModel>
#include <QStringList>

namespace skein {

/*! \brief A log as a list model, oldest entry first; Qt::DisplayRole is the raw text,
    Qt::AccessibleTextRole the plain text it shows (logCopyText()).

    When bounded, appending to a full log removes the oldest row first, announced as a removal, so
    views update by one row instead of resetting. */
class LogModel : public QAbstractListModel {
    Q_OBJECT
public:
    /*! \brief \a maxEntries < 0: no bound. */
    explicit LogModel(int maxEntries = -1, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    int maxEntries() const { return m_maxEntries; }
    const QStringList &entries() const { return m_entries; }
    /*! \brief How many entries were appended since the model was made or last cleared: the entries
        are the last of them. */
    qint64 appendedCount() const { return m_appended; }
    /*! \brief How many times clear() emptied the model. */
    int clearCount() const { return m_clears; }

    void append(const QString &text);
    void clear();

Q_SIGNALS:
    /*! \brief Any change of the entries: one appended, the oldest dropped, or all cleared. */
    void changed();

private:
    QStringList m_entries;
    int m_maxEntries;
    qint64 m_appended = 0;
    int m_clears = 0;
};

} // namespace skein
