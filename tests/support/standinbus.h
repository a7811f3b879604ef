#pragma once

// A private D-Bus daemon standing in for the system bus (the host talks to the one
// DBUS_SYSTEM_BUS_ADDRESS names), and stand-ins for the system services the host uses there:
// logind (delay locks, sleep and shutdown) and NetworkManager (whether the network is up). The
// services answer on a thread of their own: Qt's network backend makes blocking calls from the
// thread that would otherwise have to answer them.

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDeadlineTimer>
#include <QMutex>
#include <QProcess>
#include <QSocketNotifier>
#include <QThread>
#include <QVariantMap>

#include <fcntl.h>
#include <unistd.h>

namespace skein::test {

/*! \brief A dbus-daemon of its own, listening in \a dir. */
class PrivateBus {
public:
    explicit PrivateBus(const QString &dir)
    {
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                        QStringLiteral("--address=unix:path=") + dir + QStringLiteral("/system_bus_socket"),
                        QStringLiteral("--print-address=1")});
        const QDeadlineTimer deadline(20000);
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            ;
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
    bool ok() const { return !m_address.isEmpty(); }
    QString address() const { return m_address; }

private:
    QProcess m_daemon;
    QString m_address;
};

/*! \brief logind's manager: Inhibit() hands out the write end of a pipe and sees the lock released
    when every copy of it is closed; PrepareForSleep and PrepareForShutdown on demand. */
class StandInLogind : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    struct Lock {
        QString what, who, why, mode;
        bool released = false;
    };

    explicit StandInLogind(const QString &address)
        : m_bus(QDBusConnection::connectToBus(address, QStringLiteral("standin-logind")))
    {
        m_ok = m_bus.registerService(QStringLiteral("org.freedesktop.login1")) &&
               m_bus.registerObject(QStringLiteral("/org/freedesktop/login1"), this,
                                    QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportScriptableSignals);
    }
    ~StandInLogind() override
    {
        m_pending.clear();
        m_bus.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("standin-logind"));
    }
    bool ok() const { return m_ok; }

    // Read from any thread.
    QList<Lock> locks() const
    {
        QMutexLocker lock(&m_mutex);
        return m_locks;
    }
    /*! \brief The reasons of the locks handed out and not released yet. */
    QStringList heldReasons() const
    {
        QStringList reasons;
        for (const Lock &lock : locks())
            if (!lock.released)
                reasons << lock.why;
        return reasons;
    }

    // Called from any thread; they run on the service's own.
    void sleep()
    {
        invoke([this] { Q_EMIT PrepareForSleep(true); });
    }
    void wake()
    {
        invoke([this] { Q_EMIT PrepareForSleep(false); });
    }
    void shutDown()
    {
        invoke([this] { Q_EMIT PrepareForShutdown(true); });
    }
    /*! \brief Answers to Inhibit() wait until answerHeld() while \a hold is set. */
    void holdAnswers(bool hold)
    {
        invoke([this, hold] { m_holdAnswers = hold; });
    }
    void answerHeld()
    {
        invoke([this] {
            for (const QDBusMessage &reply : std::as_const(m_pending))
                m_bus.send(reply);
            m_pending.clear();
        });
    }

public Q_SLOTS:
    Q_SCRIPTABLE QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why,
                                                 const QString &mode)
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return {};
        int index = 0;
        {
            QMutexLocker lock(&m_mutex);
            index = int(m_locks.size());
            m_locks.append(Lock{what, who, why, mode, false});
        }
        auto *closed = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
        connect(closed, &QSocketNotifier::activated, this, [this, closed, index, readEnd = ends[0]] {
            char byte;
            if (::read(readEnd, &byte, 1) > 0)
                return;
            closed->setEnabled(false);
            closed->deleteLater();
            ::close(readEnd);
            QMutexLocker lock(&m_mutex);
            m_locks[index].released = true;
        });
        QDBusUnixFileDescriptor handedOut(ends[1]); // a copy; ours is closed now
        ::close(ends[1]);
        if (m_holdAnswers) {
            setDelayedReply(true);
            m_pending.append(message().createReply(QVariant::fromValue(handedOut)));
            return {};
        }
        return handedOut;
    }

Q_SIGNALS:
    Q_SCRIPTABLE void PrepareForSleep(bool start);
    Q_SCRIPTABLE void PrepareForShutdown(bool start);

private:
    template <typename F> void invoke(F f) { QMetaObject::invokeMethod(this, f, Qt::BlockingQueuedConnection); }

    QDBusConnection m_bus;
    bool m_ok = false;
    bool m_holdAnswers = false;
    QList<QDBusMessage> m_pending;
    mutable QMutex m_mutex;
    QList<Lock> m_locks;
};

/*! \brief NetworkManager's state as Qt's network backend reads it: the State and Connectivity
    properties and their PropertiesChanged signal. */
class StandInNetworkManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager")
    Q_PROPERTY(uint State READ state)
    Q_PROPERTY(uint Connectivity READ connectivity)
    Q_PROPERTY(uint Metered READ metered)
public:
    explicit StandInNetworkManager(const QString &address)
        : m_bus(QDBusConnection::connectToBus(address, QStringLiteral("standin-networkmanager")))
    {
        m_ok = m_bus.registerService(QStringLiteral("org.freedesktop.NetworkManager")) &&
               m_bus.registerObject(QStringLiteral("/org/freedesktop/NetworkManager"), this,
                                    QDBusConnection::ExportAllProperties);
    }
    ~StandInNetworkManager() override
    {
        m_bus.unregisterObject(QStringLiteral("/org/freedesktop/NetworkManager"));
        QDBusConnection::disconnectFromBus(QStringLiteral("standin-networkmanager"));
    }
    bool ok() const { return m_ok; }
    uint state() const { return m_state; }
    uint connectivity() const { return m_state == connectedGlobal ? 4 : 1; } // full, or none
    uint metered() const { return 4; }                                       // guessed no

    static constexpr uint disconnected = 20;
    static constexpr uint connectedGlobal = 70;

    /*! \brief From any thread: the new state, announced as NetworkManager announces it. */
    void setState(uint state)
    {
        QMetaObject::invokeMethod(
            this,
            [this, state] {
                m_state = state;
                QDBusMessage changed = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/NetworkManager"),
                                                                  QStringLiteral("org.freedesktop.DBus.Properties"),
                                                                  QStringLiteral("PropertiesChanged"));
                changed << QStringLiteral("org.freedesktop.NetworkManager")
                        << QVariantMap{{QStringLiteral("State"), QVariant::fromValue(state)},
                                       {QStringLiteral("Connectivity"), QVariant::fromValue(connectivity())}}
                        << QStringList();
                m_bus.send(changed);
            },
            Qt::BlockingQueuedConnection);
    }

private:
    QDBusConnection m_bus;
    bool m_ok = false;
    uint m_state = connectedGlobal;
};

/*! \brief Runs stand-in services of type T on a thread of their own, made there and deleted there. */
template <typename T> class ServiceThread {
public:
    explicit ServiceThread(const QString &address) : m_anchor(new QObject)
    {
        m_anchor->moveToThread(&m_thread);
        QObject::connect(&m_thread, &QThread::finished, m_anchor, &QObject::deleteLater);
        m_thread.start();
        QMetaObject::invokeMethod(
            m_anchor, [this, address] { m_service = new T(address); }, Qt::BlockingQueuedConnection);
    }
    ~ServiceThread()
    {
        QMetaObject::invokeMethod(
            m_anchor, [this] { delete m_service; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    T *operator->() const { return m_service; }
    T &operator*() const { return *m_service; }

private:
    QThread m_thread;
    QObject *m_anchor;
    T *m_service = nullptr;
};

} // namespace skein::test
