#include "tray.h"

#include "hostconfig.h"
#include "hostlog.h"
#include "lazyicon.h"
#include "mainwindow.h"
#include "platform.h"
#include "trayhostwatch.h"

#include <QIconEngine>
#include <QPainter>
#include <QTextDocument>
#include <QWidget>

#include <algorithm>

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

// The base icon with a round badge over its lower right corner, drawn at whatever size is asked:
// the XEmbed tray paints it, the D-Bus item exports its pixmaps.
class EmblemIconEngine : public QIconEngine {
public:
    explicit EmblemIconEngine(const QIcon &base) : m_base(base) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        m_base.paint(painter, rect, Qt::AlignCenter, mode, state);
        // A third of the icon, never less than 6 pixels, ringed so it shows on any panel colour.
        const qreal side = std::max(6.0, std::min(rect.width(), rect.height()) * 0.42);
        const QRectF badge(rect.right() + 1 - side, rect.bottom() + 1 - side, side, side);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(Qt::white);
        painter->drawEllipse(badge);
        painter->setBrush(trayEmblemColor());
        const qreal ring = std::max(1.0, side * 0.14);
        painter->drawEllipse(badge.adjusted(ring, ring, -ring, -ring));
        painter->restore();
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap out(size);
        out.fill(Qt::transparent);
        QPainter painter(&out);
        paint(&painter, QRect(QPoint(), size), mode, state);
        return out;
    }
    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override { return size; }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return m_base.availableSizes(mode, state);
    }
    QString key() const override { return QStringLiteral("skein-emblem"); }
    QIconEngine *clone() const override { return new EmblemIconEngine(m_base); }

private:
    QIcon m_base;
};

// Two entries have the same shape when only their texts, ids and states differ: then the menus stay,
// and a panel that read a submenu once keeps it under the same number, filled.
bool sameShape(const QList<TrayMenuItem> &a, const QList<TrayMenuItem> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].separator != b[i].separator || a[i].children.isEmpty() != b[i].children.isEmpty())
            return false;
        if (!sameShape(a[i].children, b[i].children))
            return false;
    }
    return true;
}

} // namespace

QColor trayEmblemColor()
{
    return QColor(0xd9, 0x30, 0x25);
}

QIcon iconWithEmblem(const QIcon &base)
{
    return QIcon(new EmblemIconEngine(base));
}

Tray::Tray(QObject *parent) : QObject(parent), m_hostWatch(new TrayHostWatch(this))
{
    const auto addItem = [this](const QString &id, const QString &title) {
        QAction *action = m_menu.addAction(title);
        action->setObjectName(id);
        connect(action, &QAction::triggered, this, [this, id] { handleMenuItem(id); });
        return action;
    };
    m_show = addItem(QStringLiteral("show"), QStringLiteral("Show")); // until the page gives its language
    m_end = m_menu.addSeparator();
    m_quit = addItem(QStringLiteral("quit"), QStringLiteral("Quit"));
}

void Tray::attach(QWidget *window)
{
    m_window = window;
    config::initResources();
    m_baseIcon = lazyFileIcon(config::trayIcon);
    m_baseIcon.setIsMask(true); // recoloured by the system where it does that (macOS)
    connect(m_hostWatch, &TrayHostWatch::arrived, this, &Tray::showIcon, Qt::UniqueConnection);
    if (m_hostWatch->present())
        showIcon();
    else
        qCInfo(lcHost) << "no system tray yet; the icon appears when one starts";
}

void Tray::showIcon()
{
    // Made once: Qt chooses between its D-Bus and XEmbed icon when the first one is made, and
    // follows a panel's restart itself from then on.
    if (m_icon || m_baseIcon.isNull() || !m_hostWatch->present())
        return;
    m_icon = new QSystemTrayIcon(this);
    refreshIcon();
    m_icon->setToolTip(m_toolTip);
    m_icon->setContextMenu(&m_menu);
    connect(m_icon, &QSystemTrayIcon::activated, this, &Tray::handleActivation);
    m_icon->show();
    qCInfo(lcHost) << "tray icon shown";
    // The menu may now be exported over D-Bus, where labels are written differently: written again
    // on the same entries, which a panel may have read already.
    updateInPlace(m_items, {}, m_pageActions.mid(1));
    Q_EMIT iconShown();
}

bool Tray::available() const
{
    // Asked only once the icon exists: asked earlier, Qt would settle on no D-Bus tray for good.
    return m_icon && QSystemTrayIcon::isSystemTrayAvailable();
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
    qCDebug(lcHost) << "tray activated" << reason;
    // Panels send a single click (Activate); the XEmbed icon sends one before its double click.
    if (reason != QSystemTrayIcon::Trigger || !m_window)
        return;
    if (m_window->isVisible() && !m_window->isMinimized() && m_window->isActiveWindow())
        m_window->hide();
    else
        showWindow();
}

void Tray::notify(const QString &title, const QString &text)
{
    // Qt's own balloon shows title and text as plain text: a server's line goes as it is.
    if (m_icon)
        m_icon->showMessage(title, text, m_icon->icon(), 10000);
    Q_EMIT notified(title, text);
}

void Tray::setFixedTexts(const QString &show, const QString &quit)
{
    m_show->setText(label(show));
    m_quit->setText(label(quit));
}

void Tray::setToolTip(const QString &text)
{
    m_toolTip = shownAsWritten(text);
    if (m_icon)
        m_icon->setToolTip(m_toolTip);
}

void Tray::setPageItems(const QList<TrayMenuItem> &items)
{
    if (items == m_items)
        return;
    const bool inPlace = sameShape(items, m_items);
    const QList<TrayMenuItem> before = std::exchange(m_items, items);
    if (inPlace)
        updateInPlace(m_items, before, m_pageActions.mid(1));
    else
        rebuildPageItems();
}

void Tray::setAttention(bool attention)
{
    if (attention == m_attention)
        return;
    m_attention = attention;
    refreshIcon();
}

void Tray::refreshIcon()
{
    if (!m_icon)
        return; // no tray yet
    m_icon->setIcon(m_attention ? iconWithEmblem(m_baseIcon) : m_baseIcon);
}

void Tray::rebuildPageItems()
{
    for (QAction *action : std::as_const(m_pageActions)) {
        m_menu.removeAction(action);
        if (QMenu *sub = action->menu())
            sub->deleteLater(); // it may be open right now
        action->deleteLater();
    }
    m_pageActions.clear();
    if (m_items.isEmpty())
        return;
    QAction *lead = new QAction(&m_menu);
    lead->setSeparator(true);
    m_menu.insertAction(m_end, lead);
    m_pageActions << lead;
    for (const TrayMenuItem &item : std::as_const(m_items))
        m_pageActions << createAction(item, &m_menu, m_end);
}

QAction *Tray::createAction(const TrayMenuItem &item, QMenu *into, QAction *before)
{
    QAction *action = nullptr;
    if (!item.children.isEmpty()) {
        auto *sub = new QMenu(into);
        for (const TrayMenuItem &child : item.children)
            createAction(child, sub, nullptr);
        action = sub->menuAction();
    } else {
        action = new QAction(into);
        if (!item.separator) // its id may change in place
            connect(action, &QAction::triggered, this, [this, action] {
                if (!action->objectName().isEmpty())
                    Q_EMIT pageItemTriggered(action->objectName());
            });
    }
    applyTo(action, item);
    into->insertAction(before, action);
    return action;
}

void Tray::updateInPlace(const QList<TrayMenuItem> &items, const QList<TrayMenuItem> &before,
                         const QList<QAction *> &actions)
{
    // Only the entries that changed are touched: a change of one mount costs one entry, not all.
    for (qsizetype i = 0; i < items.size() && i < actions.size(); ++i) {
        if (items[i] == before.value(i))
            continue;
        applyTo(actions[i], items[i]);
        if (QMenu *sub = actions[i]->menu())
            updateInPlace(items[i].children, before.value(i).children, sub->actions());
    }
}

void Tray::applyTo(QAction *action, const TrayMenuItem &item)
{
    action->setSeparator(item.separator);
    if (item.separator)
        return;
    action->setText(label(item.text));
    if (QMenu *sub = action->menu())
        sub->setTitle(label(item.text));
    else
        action->setObjectName(item.id);
    action->setEnabled(item.enabled);
    action->setCheckable(item.checkable);
    action->setChecked(item.checked);
}

QString Tray::label(const QString &text)
{
    return platform::trayMenuText(text, m_menu.platformMenu() != nullptr);
}

void Tray::showWindow()
{
    if (m_window)
        presentWindow(m_window);
}

} // namespace skein
