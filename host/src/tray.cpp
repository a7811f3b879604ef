#include "tray.h"

#include "hostconfig.h"
#include "hostlog.h"
#include "lazyicon.h"

#include <QWidget>

namespace skein {

Tray::Tray(QObject *parent) : QObject(parent)
{
    const auto addItem = [this](const QString &id, const QString &title) {
        QAction *action = m_menu.addAction(title);
        action->setObjectName(id);
        connect(action, &QAction::triggered, this, [this, id] { handleMenuItem(id); });
    };
    addItem(QStringLiteral("show"), QStringLiteral("Show"));
    m_menu.addSeparator();
    addItem(QStringLiteral("quit"), QStringLiteral("Quit"));
}

void Tray::attach(QWidget *window)
{
    m_window = window;
    config::initResources();
    QIcon icon = lazyFileIcon(config::trayIcon);
    icon.setIsMask(true); // recoloured by the system where it does that (macOS)
    m_icon.setIcon(icon);
    m_icon.setContextMenu(&m_menu);
    connect(&m_icon, &QSystemTrayIcon::activated, this, &Tray::handleActivation);
    m_icon.show();
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        qCInfo(lcHost) << "no system tray yet; the icon appears when one starts";
}

void Tray::handleMenuItem(const QString &id)
{
    if (id == QLatin1String("show"))
        showWindow();
    else if (id == QLatin1String("quit"))
        Q_EMIT quitRequested();
}

void Tray::handleActivation(QSystemTrayIcon::ActivationReason reason)
{
    qCDebug(lcHost) << "tray activated" << reason << "icon at" << m_icon.geometry();
    if (reason != QSystemTrayIcon::DoubleClick || !m_window)
        return;
    if (m_window->isVisible())
        m_window->hide();
    else
        showWindow();
}

void Tray::showWindow()
{
    if (!m_window)
        return;
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

} // namespace skein
