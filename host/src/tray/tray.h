#pragma once

#include "host.h"

#include <QIcon>
#include <QList>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

class QWidget;

namespace skein {

class TrayHostWatch;

/*! \brief The tray icon with its menu and the handler of its events. The menu is "Show", the
    page's entries (setPageItems), a separator and "Quit". */
class Tray : public QObject {
    Q_OBJECT
public:
    /*! \brief Builds the menu; the icon shows after attach(). */
    explicit Tray(QObject *parent = nullptr);

    /*! \brief Shows the icon with its menu, at once or as soon as a tray arrives; \a window is what
        Show and a click on the icon act on, and where Ctrl+Q is Quit. */
    void attach(QWidget *window);
    QMenu *menu() { return &m_menu; }
    /*! \brief The icon, once a tray was there for it (null before). */
    QSystemTrayIcon *icon() { return m_icon; }

    /*! \brief True while a tray shows the icon (D-Bus StatusNotifierItem or XEmbed). */
    bool available() const;

    /*! \brief A menu item was chosen by identifier ("show", "quit"). */
    void handleMenuItem(const QString &id);
    /*! \brief A click on the icon shows the window, or hides it while it is shown and active; the
        context click only opens the menu. */
    void handleActivation(QSystemTrayIcon::ActivationReason reason);
    /*! \brief Shows \a title and \a text as a message from the icon. */
    void notify(const QString &title, const QString &text);
    void setToolTip(const QString &text);
    /*! \brief The texts of the fixed "Show" and "Quit" entries. */
    void setFixedTexts(const QString &show, const QString &quit);
    /*! \brief The page's entries, after "Show". Entries of the same shape are changed in place, so
        a menu that is open stays open. */
    void setPageItems(const QList<TrayMenuItem> &items);
    QList<TrayMenuItem> pageItems() const { return m_items; }
    /*! \brief Draws the emblem over the icon, or takes it away. */
    void setAttention(bool attention);
    bool attention() const { return m_attention; }

Q_SIGNALS:
    /*! \brief "Quit" was chosen: the owner runs the exit clean-up and ends the program with status 0. */
    void quitRequested();
    /*! \brief A message was shown from the icon. */
    void notified(const QString &title, const QString &text);
    /*! \brief One of the page's entries was chosen. */
    void pageItemTriggered(const QString &id);
    /*! \brief The icon was made: a tray is there for it. */
    void iconShown();

private:
    void showIcon();
    void showWindow();
    void rebuildPageItems();
    void updateInPlace(const QList<TrayMenuItem> &items, const QList<TrayMenuItem> &before,
                       const QList<QAction *> &actions);
    QAction *createAction(const TrayMenuItem &item, QMenu *into, QAction *before);
    void applyTo(QAction *action, const TrayMenuItem &item);
    QString label(const QString &text);
    void refreshIcon();

    QMenu m_menu;
    TrayHostWatch *m_hostWatch;
    QSystemTrayIcon *m_icon = nullptr;
    QIcon m_baseIcon;
    QString m_toolTip;
    QPointer<QWidget> m_window;
    QAction *m_show = nullptr;
    QAction *m_quit = nullptr;
    QAction *m_end = nullptr; // the separator before Quit
    QList<TrayMenuItem> m_items;
    QList<QAction *> m_pageActions; // the page's entries in m_menu, a leading separator first
    bool m_attention = false;
};

/*! \brief \a base with the attention emblem drawn over its lower right corner, at every size. */
QIcon iconWithEmblem(const QIcon &base);
/*! \brief The emblem's colour, so a test can find it in the exported pixels. */
QColor trayEmblemColor();

} // namespace skein
