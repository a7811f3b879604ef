#pragma once

#include "logs/logrender.h"

#include <QCache>
#include <QHash>
#include <QStyledItemDelegate>
#include <QTextLayout>

#include <array>
#include <optional>

class QListView;

namespace skein {

class LogSearch;

/*! \brief Char formats that draw \a runs over consecutive text. A run without a foreground is left to
    the painter's pen; \a text and \a base (the view's normal colours) serve dim and reverse. */
QList<QTextLayout::FormatRange> logRunFormats(const QList<StyledRun> &runs, const QColor &text, const QColor &base);

/*! \brief \a formats with every foreground moved just far enough towards black or white to read at
    4.5:1 on the run's own background, or on each of \a backgrounds where it has none; a run with a
    background only gets \a text moved so. A terminal's colours were chosen for a black screen; this
    keeps them readable on either theme. Hidden text stays hidden. */
QList<QTextLayout::FormatRange> readableLogFormats(QList<QTextLayout::FormatRange> formats, const QColor &text,
                                                   const QList<QColor> &backgrounds);

/*! \brief What a log entry is drawn on in \a palette: the card's colour, then a selected row's. */
QList<QColor> logBackgrounds(const QPalette &palette);

/*! \brief Draws entries with renderLogLine's runs, wrapped to the viewport's width, with the matches of
    a search and the selected rows marked. Laid-out entries are cached by their text, so a log that
    turns over lays out only its new rows; their heights are kept apart for every entry (more than
    the layouts), so laying out the rows again measures only the new ones. */
class LogLineDelegate : public QStyledItemDelegate {
public:
    static constexpr int padding = 2;

    LogLineDelegate(QListView *view, const LogSearch *search);

    /*! \brief Takes the view's font and palette anew. */
    void updateLook();
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    /*! \brief Where the text from \a start to \a start + \a length of \a index lies, relative to its
        row's top left corner (the first line of it when it wraps). */
    QRectF textRect(const QModelIndex &index, int start, int length) const;

private:
    struct Line {
        QTextLayout layout;
        int width = -1;
        int height = 0;
    };

    // What one line takes in a face: its widest printable ASCII character and its height.
    struct OneLine {
        int height = 0;
        qreal widestAdvance = 0;
    };
    static OneLine measureOneLine(QFont font, bool bold, bool italic);
    // Over the faces \a runs are drawn in.
    OneLine oneLine(const QList<StyledRun> &runs) const;
    int textWidth() const;
    // The height of an entry that needs no layout to be measured: one line of monospace ASCII.
    std::optional<int> oneLineHeight(const QString &entry) const;
    const Line *line(const QString &entry) const;

    QListView *m_view;
    const LogSearch *m_search;
    QFont m_font;
    QColor m_text;
    QColor m_base;
    QColor m_selection;
    QList<QColor> m_backgrounds;
    mutable QCache<QString, Line> m_cache;
    mutable QHash<QString, int> m_heights; // at m_heightsWidth
    mutable int m_heightsWidth = -1;
    // Regular, bold, italic, bold italic: each measured once the first entry uses it.
    mutable std::array<std::optional<OneLine>, 4> m_faces;
};

} // namespace skein
