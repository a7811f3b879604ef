#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

class QWidget;

namespace skein {

/*! \brief The tray icon with its fixed menu (Show / Quit) and the handler of its events. */
class Tray : public QObject {
    Q_OBJECT
public:
    /*! \brief Builds the menu; the icon shows after attach(). */
    explicit Tray(QObject *parent = nullptr);

    /*! \brief Shows the icon with its menu; \a window is what Show and the double-click act on. */
    void attach(QWidget *window);
    QMenu *menu() { return &m_menu; }
    QSystemTrayIcon *icon() { return &m_icon; }

    /*! \brief A menu item was chosen by identifier ("show", "quit"). */
    void handleMenuItem(const QString &id);
    /*! \brief A click on the icon: only a double-click does something (toggles the window). */
    void handleActivation(QSystemTrayIcon::ActivationReason reason);
    /*! \brief Shows \a title and \a text as a message from the icon. */
    void notify(const QString &title, const QString &text);
    void setToolTip(const QString &text);

Q_SIGNALS:
    /*! \brief "Quit" was chosen: the owner runs the exit clean-up and ends the program with status 0. */
    void quitRequested();
    /*! \brief A message was shown from the icon. */
    void notified(const QString &title, const QString &text);

private:
    void showWindow();

    QMenu m_menu;
    QSystemTrayIcon m_icon;
    QWidget *m_window = nullptr;
};

} // namespace skein
