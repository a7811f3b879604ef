#pragma once

#include "shell/pagecontext.h"

#include <QWidget>

class QAbstractItemModel;
class QAction;
class QListView;
class QPushButton;

namespace skein {

class LogFindBar;
class LogLineDelegate;
class LogSearch;

/*! \brief A card of log entries, one row per entry in monospace type, drawn with their terminal
    colours and attributes, with the reader's tools: find (Ctrl+F, F3), row selection with the mouse
    and keyboard, copy (Ctrl+C) and copy all as plain text, and save to a file.

    Long entries wrap. Unless told otherwise every change of the model scrolls to the newest entry,
    except while the reader holds a found match or a selection in view. Its height follows the
    window's (60 % by default). */
class LogView : public QWidget {
    Q_OBJECT
public:
    LogView(QAbstractItemModel *model, PageContext context, QWidget *parent = nullptr);
    ~LogView() override;

    /*! \brief Share of the window's height this view takes; 0 leaves the height to the layout. */
    void setHeightFraction(qreal fraction);
    qreal heightFraction() const { return m_heightFraction; }
    /*! \brief Off: the view stays where the reader left it, also when shown, restyled or refilled. */
    void setFollowNewest(bool follow);
    bool followNewest() const { return m_followNewest; }

    QListView *listView() const;
    LogSearch *search() const { return m_search; }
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
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class List;

    bool following() const;
    void followChange();
    void followWindowHeight();
    void retranslate();
    void findStep(bool forward);
    void revealCurrentMatch();
    void showContextMenu(const QPoint &globalPos);

    PageContext m_context;
    List *m_list;
    LogSearch *m_search;
    LogLineDelegate *m_delegate;
    LogFindBar *m_findBar;
    QPushButton *m_findButton;
    QPushButton *m_copyAllButton;
    QPushButton *m_saveButton;
    QAction *m_findAction;
    QAction *m_findNextAction;
    QAction *m_findPreviousAction;
    QWidget *m_watchedWindow = nullptr;
    QString m_saveName = QStringLiteral("skein-log.txt");
    qreal m_heightFraction = 0.6;
    bool m_followNewest = true;
    bool m_holdingMatch = false; // the reader went to a match: keep it in view
};

} // namespace skein
