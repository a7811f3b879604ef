#pragma once

#include "shell/pagecontext.h"

#include <QWidget>

class QAction;
class QListView;
class QPushButton;

namespace skein {

class LogFeed;
class LogFindBar;
class LogLineDelegate;
class LogModel;
class LogSearch;

/*! \brief A card of log entries, one row per entry in monospace type, drawn with their terminal
    colours and attributes, with the reader's tools: find (Ctrl+F, F3), row selection with the mouse
    and keyboard, copy (Ctrl+C) and copy all as plain text, and save to a file.

    Long entries wrap. New entries are taken in at most once per frame (LogFeed), and not at all
    while the view is hidden. Unless told otherwise the view follows the newest entry, except while
    the reader scrolled up, selected rows or holds a found match in view; newer entries then show a
    "new lines below" button that jumps to them and follows again. Its height follows the window's
    (60 % by default). */
class LogView : public QWidget {
    Q_OBJECT
public:
    LogView(LogModel *model, PageContext context, QWidget *parent = nullptr);
    ~LogView() override;

    /*! \brief Shows \a model instead (none: an empty view). */
    void setLogModel(LogModel *model);

    /*! \brief Share of the window's height this view takes; 0 leaves the height to the layout. */
    void setHeightFraction(qreal fraction);
    qreal heightFraction() const { return m_heightFraction; }
    /*! \brief Off: the view stays where the reader left it, also when shown, restyled or refilled. */
    void setFollowNewest(bool follow);
    bool followNewest() const { return m_followNewest; }
    /*! \brief True while the view keeps the newest entry in view as entries come. */
    bool following() const;
    /*! \brief Drops the selection and a held match, and goes to the newest entry, following again. */
    void jumpToNewest();

    QListView *listView() const;
    LogSearch *search() const { return m_search; }
    /*! \brief What the list shows: the model's entries as of the last frame. */
    LogFeed *feed() const { return m_feed; }
    /*! \brief Shown while newer entries wait below a reader who is not following. */
    QPushButton *newLinesButton() const { return m_newLinesButton; }
    LogFindBar *findBar() const { return m_findBar; }
    QPushButton *findButton() const { return m_findButton; }
    QPushButton *copyAllButton() const { return m_copyAllButton; }
    QPushButton *saveButton() const { return m_saveButton; }
    /*! \brief The file name the save dialog suggests. */
    void setSaveName(const QString &name) { m_saveName = name; }
    /*! \brief Ctrl+F, F3 and Shift+F3; add them to a wider widget to reach them from all of it. */
    QList<QAction *> findActions() const;
    /*! \brief Where Ctrl+F, F3 and Shift+F3 reach this view: from within it (the default), or from
        anywhere in its window while it is shown (Qt::WindowShortcut). */
    void setFindShortcutContext(Qt::ShortcutContext context);

    void openFind();
    void closeFind();
    /*! \brief The selected entries, oldest first, as plain text (no colour codes), one per line. */
    QString selectedText() const;
    /*! \brief Every entry as plain text, one per line. */
    QString allText() const;
    void copySelection();
    void copyAll();
    /*! \brief Asks for a file with the system's save dialog and writes the whole log there as plain text. */
    void saveToFile();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class List;

    void followChange();
    void onCaughtUp(int appended, int dropped);
    void onScrolled(int value);
    void showNewLines();
    void placeNewLines();
    void followWindowHeight();
    void retranslate();
    void findStep(bool forward);
    void revealCurrentMatch();
    void showContextMenu(const QPoint &globalPos);

    PageContext m_context;
    LogFeed *m_feed;
    List *m_list;
    LogSearch *m_search;
    LogLineDelegate *m_delegate;
    LogFindBar *m_findBar;
    QPushButton *m_findButton;
    QPushButton *m_copyAllButton;
    QPushButton *m_saveButton;
    QPushButton *m_newLinesButton;
    QAction *m_findAction;
    QAction *m_findNextAction;
    QAction *m_findPreviousAction;
    QWidget *m_watchedWindow = nullptr;
    QString m_saveName = QStringLiteral("skein-log.txt");
    qreal m_heightFraction = 0.6;
    bool m_followNewest = true;
    bool m_holdingMatch = false; // the reader went to a match: keep it in view
    bool m_scrolledAway = false; // the reader scrolled up from the newest entry
    bool m_ownScroll = false;    // the view moves itself: not the reader's scrolling
    bool m_unseen = false;       // entries came while not following
    int m_anchorRow = -1;        // the row read at the top when a catch-up began, kept at m_anchorTop
    int m_anchorTop = 0;
};

} // namespace skein
