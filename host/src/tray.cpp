#include "tray.h"

#include "hostconfig.h"
#include "hostlog.h"
#include "lazyicon.h"

#include <QTextDocument>
#include <QWidget>

namespace skein {

namespace {

// The tooltip guesses whether a text is markup, and the page's tooltip names outside things (the
// server's state, mounts): text that looks like markup is handed over in its escaped plain form.
QString shownAsWritten(const QString &text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    // Escaped, its spaces and line breaks kept, long lines still wrapped.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

} // namespace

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

void Tray::notify(const QString &title, const QString &text)
{
    // Qt's own balloon shows title and text as plain text: a server's line goes as it is.
    m_icon.showMessage(title, text, m_icon.icon(), 10000);
    Q_EMIT notified(title, text);
}

void Tray::setToolTip(const QString &text)
{
    m_icon.setToolTip(shownAsWritten(text));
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
