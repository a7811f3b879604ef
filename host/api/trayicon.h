#pragma once

// The program's icon in the system tray: notifications, its tooltip, its menu and its emblem.

#include <QList>
#include <QObject>
#include <QString>

namespace skein {

/*! \brief One entry of the page's part of the tray menu: an action, a separator, or a submenu
    titled \a text when it has children. Texts are shown as they stand (no mnemonics). */
struct TrayMenuItem {
    QString id; // what Host::trayItemTriggered() reports; empty for separators and submenus
    QString text;
    bool enabled = true;
    bool checkable = false;
    bool checked = false;
    bool separator = false;
    QList<TrayMenuItem> children;

    // Written out: a defaulted one would need QList's, which needs this one.
    friend bool operator==(const TrayMenuItem &a, const TrayMenuItem &b);
};

/*! \brief The tray icon as the page drives it. */
class TrayIcon : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    /*! \brief A notification from the tray icon (a balloon beside it where the system has no
        notification service). */
    virtual void notify(const QString &title, const QString &text) = 0;
    /*! \brief The text shown while the pointer rests on the tray icon. */
    virtual void setTrayToolTip(const QString &text) = 0;
    /*! \brief The page's entries of the tray menu, between the fixed "Show" and "Quit", replacing
        the ones set before; a chosen one comes back as trayItemTriggered(). */
    virtual void setTrayMenu(const QList<TrayMenuItem> &items) = 0;
    /*! \brief Marks the tray icon with an emblem while something needs the user's attention. */
    virtual void setTrayAttention(bool attention) = 0;

Q_SIGNALS:
    /*! \brief The user chose the page's tray menu entry \a id. */
    void trayItemTriggered(const QString &id);
};

} // namespace skein
