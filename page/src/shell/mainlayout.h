#pragma once

#include "shell/pagecontext.h"
#include "shell/viewmodules.h"

#include <QLabel>
#include <QList>
#include <QScrollArea>

class QTabBar;
class QVBoxLayout;

namespace skein {

class View;

/*! \brief An empty strip across the top that drags the window. */
class DragStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr int Height = 40;
    explicit DragStrip(QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
};

/*! \brief One item of the links row: a symbol and a text in a colour; a click opens its address. It
    takes the keyboard's focus, and draws its one line itself: QLabel keeps a text document for a
    label that takes the focus, and laying it out (its symbol's fallback font found again) doubled
    the cost of the whole row at start. */
class LinkItem : public QLabel {
    Q_OBJECT
public:
    enum class Tint { Green, Blue };
    LinkItem(const QString &symbol, const QString &textKey, const QString &address, Tint tint,
             QWidget *parent = nullptr);
    QString textKey() const { return m_textKey; }
    QString address() const { return m_address; }
    void setText(const QString &text);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void activated(const QString &address);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    int indentWidth() const;

    QString m_symbol;
    QString m_textKey;
    QString m_address;
};

/*! \brief The page once started: drag strip, then the content column with the tab bar, every view
    and the links row. Scrolls when taller than the window. Ctrl+Tab and Ctrl+Page Down go to the next
    tab, Ctrl+Shift+Tab and Ctrl+Page Up to the one before, from anywhere in the window. */
class MainLayout : public QScrollArea {
    Q_OBJECT
public:
    MainLayout(PageContext context, const QList<ViewModule> &modules, QWidget *parent = nullptr);

    QTabBar *tabBar() const { return m_tabs; }
    QList<View *> views() const { return m_views; }
    View *view(const QString &key) const;
    QString selectedKey() const;
    QWidget *column() const { return m_column; }
    QList<LinkItem *> links() const { return m_links; }

    void select(const QString &key);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void showSelected(int index);
    void stepTab(int step);
    void retranslate();
    void refreshIcons();

    PageContext m_context;
    QWidget *m_column;
    QTabBar *m_tabs;
    QList<View *> m_views;
    QList<LinkItem *> m_links;
};

} // namespace skein
