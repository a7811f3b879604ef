#pragma once

#include "server/logrender.h"

#include <QTextLayout>
#include <QWidget>

class QAbstractItemModel;
class QListView;

namespace skein {

class LogLineDelegate;

/*! \brief Char formats that draw \a runs over consecutive text. A run without a foreground is left to
    the painter's pen; \a text and \a base (the view's normal colours) serve dim and reverse. */
QList<QTextLayout::FormatRange> logRunFormats(const QList<StyledRun> &runs, const QColor &text, const QColor &base);

/*! \brief A card of log entries, one row per entry in monospace type, drawn with their terminal
    colours and attributes. Long entries wrap; every change of the model scrolls to the newest entry.
    Its height follows the window's (60 % by default). */
class LogView : public QWidget {
    Q_OBJECT
public:
    explicit LogView(QAbstractItemModel *model, QWidget *parent = nullptr);
    ~LogView() override;

    /*! \brief Share of the window's height this view takes; 0 leaves the height to the layout. */
    void setHeightFraction(qreal fraction);
    qreal heightFraction() const { return m_heightFraction; }
    QListView *listView() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void followWindowHeight();

    class List;
    List *m_list;
    LogLineDelegate *m_delegate;
    QWidget *m_watchedWindow = nullptr;
    qreal m_heightFraction = 0.6;
};

} // namespace skein
