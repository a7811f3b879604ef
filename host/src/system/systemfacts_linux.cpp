#include "systemfacts.h"

#include <QCoroSignal>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QStandardPaths>

namespace skein {

namespace {
const QString notificationsName = QStringLiteral("org.freedesktop.Notifications");

// One call to the bus itself, answered away from the event thread's wait.
QCoro::Task<QDBusMessage> askBus(QDBusConnection bus, QString method, QVariantList args)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), method);
    message.setArguments(args);
    QDBusPendingCallWatcher watcher(bus.asyncCall(message, 5000));
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    co_return watcher.reply();
}
} // namespace

QCoro::Task<SystemFacts> systemFacts()
{
    SystemFacts facts = commonSystemFacts();
    facts.fuseDevice = QFileInfo::exists(QStringLiteral("/dev/fuse"));
    for (const QString &name : {QStringLiteral("fusermount"), QStringLiteral("fusermount3")}) {
        const QString found = QStandardPaths::findExecutable(name);
        if (!found.isEmpty())
            facts.fuseCommands << found;
    }

    // A notification service is found when it runs, or when the bus starts it on the first call.
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return facts;
    // g++ 12 miscompiles braced lists and literals inside co_await expressions: build them first.
    const QString hasOwner = QStringLiteral("NameHasOwner");
    const QVariantList name{notificationsName};
    const QDBusMessage owned = co_await askBus(bus, hasOwner, name);
    if (owned.type() != QDBusMessage::ReplyMessage)
        co_return facts;
    bool found = owned.arguments().value(0).toBool();
    if (!found) {
        const QString listStartable = QStringLiteral("ListActivatableNames");
        const QDBusMessage startable = co_await askBus(bus, listStartable, QVariantList());
        found = startable.type() == QDBusMessage::ReplyMessage &&
                startable.arguments().value(0).toStringList().contains(notificationsName);
    }
    facts.notificationService = found;
    co_return facts;
}

} // namespace skein
