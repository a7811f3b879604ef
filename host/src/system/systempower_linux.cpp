#include "systempower.h"

#include "hostconfig.h"
#include "hostlog.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

// systemd-logind on the system bus: Inhibit() hands out a file descriptor that delays shutdown and
// sleep until it is closed (or logind's own bound runs out), and PrepareForSleep/PrepareForShutdown
// tell of the coming and the going of both. The bus is the one DBUS_SYSTEM_BUS_ADDRESS names, if set.

namespace skein {

namespace {
const QString login1Service = QStringLiteral("org.freedesktop.login1");
const QString login1Path = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
} // namespace

// Receives logind's signals: QtDBus delivers signals to slots only.
class LogindSignals : public QObject {
    Q_OBJECT
public:
    explicit LogindSignals(SystemPower *power) : m_power(power) {}

public Q_SLOTS:
    void prepareForSleep(bool start)
    {
        qCInfo(lcHost) << (start ? "the system is going to sleep" : "the system woke up");
        if (start)
            Q_EMIT m_power->goingDown();
        else
            Q_EMIT m_power->resumed();
    }
    void prepareForShutdown(bool start)
    {
        if (!start)
            return; // a shutdown called off
        qCInfo(lcHost) << "the system is shutting down";
        Q_EMIT m_power->goingDown();
    }

private:
    SystemPower *m_power;
};

class SystemPower::Private {
public:
    explicit Private(SystemPower *owner) : bus(QDBusConnection::systemBus()), listener(owner) {}

    QDBusConnection bus;
    LogindSignals listener;
    QDBusUnixFileDescriptor lock; // closing it lets the system go on
    QString lockReason;
    QString askedReason; // of the lock being asked for; empty when no request is under way
    quint64 request = 0; // the latest request: an answer to an earlier one is let go
};

SystemPower::SystemPower(QObject *parent) : QObject(parent), d(std::make_unique<Private>(this))
{
    if (!d->bus.isConnected()) {
        qCInfo(lcHost) << "no system bus: shutdown and sleep are neither delayed nor heard of";
        return;
    }
    for (const auto &[name, slot] : {std::pair{"PrepareForSleep", SLOT(prepareForSleep(bool))},
                                     std::pair{"PrepareForShutdown", SLOT(prepareForShutdown(bool))}}) {
        if (!d->bus.connect(login1Service, login1Path, managerInterface, QString::fromLatin1(name), &d->listener, slot))
            qCWarning(lcHost) << "cannot listen to logind's" << name;
    }
}

SystemPower::~SystemPower() = default;

void SystemPower::hold(const QString &reason)
{
    if (!d->bus.isConnected())
        return;
    const bool asking = !d->askedReason.isEmpty();
    if (asking ? d->askedReason == reason : (d->lock.isValid() && d->lockReason == reason))
        return;
    const quint64 request = ++d->request;
    d->askedReason = reason;
    QDBusMessage call =
        QDBusMessage::createMethodCall(login1Service, login1Path, managerInterface, QStringLiteral("Inhibit"));
    call << QStringLiteral("shutdown:sleep") << config::displayName << reason << QStringLiteral("delay");
    auto *watcher = new QDBusPendingCallWatcher(d->bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, request](QDBusPendingCallWatcher *w) {
        w->deleteLater(); // with it goes its copy of the descriptor
        if (request != d->request)
            return; // released or replaced meanwhile: this lock closes with the answer
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        const QString reason = std::exchange(d->askedReason, QString());
        if (reply.isError() || !reply.value().isValid()) {
            qCInfo(lcHost) << "shutdown and sleep cannot be delayed:" << reply.error().message();
            return;
        }
        // The new lock before the old one goes: the system is never left unheld in between.
        d->lock = reply.value();
        d->lockReason = reason;
        qCInfo(lcHost).noquote() << "delaying shutdown and sleep:" << reason;
    });
}

void SystemPower::release()
{
    ++d->request;
    d->askedReason.clear();
    if (!d->lock.isValid())
        return;
    d->lock = QDBusUnixFileDescriptor();
    d->lockReason.clear();
    qCInfo(lcHost) << "shutdown and sleep no longer delayed";
}

bool SystemPower::held() const
{
    return d->lock.isValid();
}

} // namespace skein

#include "systempower_linux.moc"
