// What the host tells of the desktop around the program, on a real X display with its own session
// bus: the notification service as the bus has it, the tray as a tray host offers it, FUSE as the
// search path and /dev have it.

#include "systemfacts.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace skein;

namespace {
const QString notifications = QStringLiteral("org.freedesktop.Notifications");

SystemFacts factsNow()
{
    return QCoro::waitFor(systemFacts());
}
} // namespace

class TestSystemFacts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("needs a session bus (run through scripts/with-display)");
    }

    void notificationServiceAsTheBusHasIt()
    {
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        QVERIFY(bus);
        if (bus->activatableServiceNames().value().contains(notifications))
            QSKIP("this machine's session bus starts a notification service by itself");
        QCOMPARE(factsNow().notificationService, std::optional<bool>(false));

        // A service of its own on the bus, as a desktop's notification daemon would be.
        QDBusConnection daemon = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("daemon"));
        QVERIFY(daemon.registerService(notifications));
        QCOMPARE(factsNow().notificationService, std::optional<bool>(true));
        QVERIFY(daemon.unregisterService(notifications));
        QDBusConnection::disconnectFromBus(QStringLiteral("daemon"));
        QTRY_COMPARE(factsNow().notificationService, std::optional<bool>(false));
    }

    void trayAsATrayHostOffersIt()
    {
        QCOMPARE(factsNow().trayAvailable, false); // plain Xvfb has none
        QProcess trayer;
        trayer.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top")});
        QVERIFY(trayer.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(factsNow().trayAvailable, 20000);
        trayer.kill();
        trayer.waitForFinished();
    }

    void sessionAndWindowSystem()
    {
        qputenv("XDG_CURRENT_DESKTOP", "Skein:TestDesk");
        qputenv("XDG_SESSION_TYPE", "x11");
        const SystemFacts facts = factsNow();
        QCOMPARE(facts.desktop, QStringLiteral("Skein:TestDesk"));
        QCOMPARE(facts.sessionType, QStringLiteral("x11"));
        QCOMPARE(facts.windowSystem, QStringLiteral("xcb"));
        QVERIFY(facts.system.contains(QStringLiteral("Debian")));
        QVERIFY(facts.kernel.startsWith(QStringLiteral("linux ")));
        qunsetenv("XDG_CURRENT_DESKTOP");
        qunsetenv("XDG_SESSION_TYPE");
        QCOMPARE(factsNow().desktop, QString());
    }

    // fuse3 brings fusermount3 alone; a search path without it finds none.
    void fuse()
    {
        const SystemFacts facts = factsNow();
        QCOMPARE(facts.fuseDevice, std::optional<bool>(QFileInfo::exists(QStringLiteral("/dev/fuse"))));
        QVERIFY2(facts.fuseCommands.contains(QStringLiteral("/usr/bin/fusermount3")),
                 qPrintable(facts.fuseCommands.join(u',')));
        const QByteArray path = qgetenv("PATH");
        QTemporaryDir empty;
        qputenv("PATH", empty.path().toUtf8());
        const QStringList none = factsNow().fuseCommands;
        qputenv("PATH", path);
        QCOMPARE(none, QStringList());
    }
};

QTEST_MAIN(TestSystemFacts)
#include "tst_systemfacts.moc"
