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

/*! \brief A choice offered on a notification; \a id comes back through TrayIcon::notificationAction(). */
struct NotificationAction {
    QString id;
    QString label;

    friend bool operator==(const NotificationAction &, const NotificationAction &) = default;
};

/*! \brief What the page tells the user outside its window. The texts are plain text, shown as written. */
struct Notification {
    enum class Urgency { Normal, Critical };

    QString title;
    QString text;
    Urgency urgency = Urgency::Normal;
    QList<NotificationAction> actions;
};

/*! \brief The tray icon as the page drives it. */
class TrayIcon : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    /*! \brief A notification through the system's notification service, or a balloon beside the
        tray icon where there is none. Its chosen action comes back as notificationAction(). */
    virtual void notify(const Notification &notification) = 0;
    /*! \brief A notification of normal urgency without actions. */
    void notify(const QString &title, const QString &text) { notify(Notification{title, text}); }
    /*! \brief The texts of the menu's fixed "Show" and "Quit" entries, in the page's language. */
    virtual void setTrayFixedTexts(const QString &show, const QString &quit) = 0;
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
    /*! \brief The user chose the action \a actionId of one of our notifications, or "default" when
        the notification itself was clicked. */
    void notificationAction(const QString &actionId);
};

} // namespace skein
