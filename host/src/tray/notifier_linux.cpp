#include "notifier.h"

#include "hostconfig.h"
#include "hostlog.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QSet>
#include <QTimer>
#include <QVariantMap>

// The freedesktop.org notification service (GNOME Shell, KDE Plasma, dunst, xfce4-notifyd, mako...).

namespace skein {

namespace {
const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
constexpr int callTimeoutMs = 5000;

uchar urgencyByte(Notification::Urgency urgency)
{
    return urgency == Notification::Urgency::Critical ? 2 : 1; // 0 is low, which GNOME never shows
}
} // namespace

// Receives the service's signals (QtDBus delivers signals to slots only). They are broadcast to every
// client: only the ids the service gave our own notifications count.
class NotificationListener : public QObject {
    Q_OBJECT
public:
    explicit NotificationListener(Notifier *owner) : QObject(owner), m_owner(owner) {}
    void shown(uint id) { m_shown.insert(id); }

public Q_SLOTS:
    void actionInvoked(uint id, const QString &key)
    {
        if (m_shown.contains(id))
            Q_EMIT m_owner->actionInvoked(key);
    }
    void closed(uint id, uint /*reason*/) { m_shown.remove(id); }

private:
    Notifier *m_owner;
    QSet<uint> m_shown;
};

Notifier::Notifier(QObject *parent) : QObject(parent), m_listener(new NotificationListener(this))
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Matched by path and interface: the service may be started on demand by the first call.
    if (!bus.connect(QString(), path, interface, QStringLiteral("ActionInvoked"), m_listener,
                     SLOT(actionInvoked(uint, QString))) ||
        !bus.connect(QString(), path, interface, QStringLiteral("NotificationClosed"), m_listener,
                     SLOT(closed(uint, uint))))
        qCWarning(lcHost) << "cannot listen to the notification service's answers";
}

void Notifier::send(const Notification &notification)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Queued, as a service's answer would be: the caller never sees a notification come back inside its call.
        QTimer::singleShot(0, this, [this, notification] { Q_EMIT unavailable(notification); });
        return;
    }
    // What the service can do decides the body's form and whether actions are offered. Asked each time
    // without blocking: the service may be started on demand, or replaced while the program runs.
    const QDBusMessage ask =
        QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities"));
    auto *asked = new QDBusPendingCallWatcher(bus.asyncCall(ask, callTimeoutMs), this);
    connect(asked, &QDBusPendingCallWatcher::finished, this, [this, notification](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusMessage answer = w->reply();
        if (answer.type() != QDBusMessage::ReplyMessage) {
            qCDebug(lcHost).noquote() << "no notification service:" << answer.errorMessage();
            Q_EMIT unavailable(notification);
            return;
        }
        const QStringList capabilities = answer.arguments().value(0).toStringList();
        QStringList actions;
        if (capabilities.contains(QLatin1String("actions"))) {
            // The notification itself: clicking it shows the window.
            actions << QStringLiteral("default") << QString();
            for (const NotificationAction &action : notification.actions)
                actions << action.id << action.label;
        }
        const QVariantMap hints{
            {QStringLiteral("urgency"), QVariant::fromValue(urgencyByte(notification.urgency))},
            {QStringLiteral("desktop-entry"), config::desktopEntryId},
        };
        QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
        call << config::displayName << uint(0) << config::desktopEntryId << notification.title
             << notificationBody(notification.text, capabilities.contains(QLatin1String("body-markup"))) << actions
             << hints << int(-1);
        auto *sent = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, callTimeoutMs), this);
        connect(sent, &QDBusPendingCallWatcher::finished, this, [this, notification](QDBusPendingCallWatcher *s) {
            s->deleteLater();
            const QDBusMessage reply = s->reply();
            if (reply.type() != QDBusMessage::ReplyMessage) {
                qCWarning(lcHost).noquote()
                    << "the notification service refused a notification:" << reply.errorMessage();
                Q_EMIT unavailable(notification);
                return;
            }
            m_listener->shown(reply.arguments().value(0).toUInt());
        });
    });
}

} // namespace skein

#include "notifier_linux.moc"
