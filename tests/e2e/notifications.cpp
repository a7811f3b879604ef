// Notifications through the freedesktop.org notification service, with notifyd.py standing in for it
// on the test's own session bus: the watchdog's crash notification names the program, its icon and
// desktop entry, is critical as the specification's byte, and its actions act on the session; a
// stop the user asked for tells nothing; without a service the tray icon's balloon is used.
// Built like the composition root, in-process.

#include "locales/i18n.h"
#include "mainwindow.h"
#include "mounts/mountstore.h"
#include "server/serverstore.h"
#include "session/session.h"
#include "settings/preferences.h"
#include "shell/mainlayout.h"
#include "shell/pageframe.h"
#include "tabs.h"
#include "testhost.h"
#include "tray.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

using namespace skein;

namespace {

int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// notifyd.py, running until the end of the scope.
class StandInService {
public:
    explicit StandInService(const QStringList &args = {})
    {
        m_process.start(QStringLiteral(SKEIN_SOURCE_DIR "/tests/e2e/notifyd.py"), args);
        m_ready = m_process.waitForStarted(5000) &&
                  QTest::qWaitFor([this] { return m_process.canReadLine(); }, 15000) &&
                  m_process.readLine().trimmed() == "ready";
    }
    ~StandInService()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool ready() const { return m_ready; }
    // The next Notify call the service took, or an empty object after \a ms.
    QJsonObject next(int ms = 20000)
    {
        if (!QTest::qWaitFor([this] { return m_process.canReadLine(); }, ms))
            return {};
        return QJsonDocument::fromJson(m_process.readLine()).object();
    }
    void invoke(int id, const QString &key)
    {
        m_process.write(QStringLiteral("invoke %1 %2\n").arg(id).arg(key).toUtf8());
    }

private:
    QProcess m_process;
    bool m_ready = false;
};

// The program as the composition root builds it, with a server on a free port.
struct WholeProgram {
    explicit WholeProgram(const QString &root)
    {
        const QString data = root + QStringLiteral("/data");
        QDir().mkpath(data);
        QFile config(data + QStringLiteral("/config.json"));
        if (config.open(QIODevice::WriteOnly))
            config.write(QStringLiteral(R"({"scheme": {"http_port": %1}})").arg(freePort()).toUtf8());
        config.close();
        host = std::make_unique<test::TestHost>(
            HostPaths{QStringLiteral(SKEIN_BIN_DIR), data, root + QStringLiteral("/storage.json")});
        host->setTray(&tray);
        prefs = std::make_unique<Preferences>(*host);
        i18n = std::make_unique<I18n>(*host, *prefs);
        session = std::make_unique<Session>(*host, *prefs, *i18n);
        tray.attach(&window);
        host->setMainWindow(&window);
        page = new PageFrame(*session);
        page->setModules(programTabs());
        window.setContent(page);
        page->start();
        session->start();
    }
    ~WholeProgram() { host->shutdownChildren(); }
    ServerStore &server() { return session->server(); }

    Tray tray;
    MainWindow window;
    std::unique_ptr<test::TestHost> host;
    std::unique_ptr<Preferences> prefs;
    std::unique_ptr<I18n> i18n;
    std::unique_ptr<Session> session;
    PageFrame *page = nullptr;
};

QStringList strings(const QJsonValue &list)
{
    QStringList out;
    for (const QJsonValue &v : list.toArray())
        out << v.toString();
    return out;
}

} // namespace

class TestNotifications : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void crashIsToldWithItsActions();
    void bodiesShowAsWritten_data();
    void bodiesShowAsWritten();
    void withoutServiceTheBalloonTells();
};

void TestNotifications::crashIsToldWithItsActions()
{
    StandInService service;
    QVERIFY(service.ready());
    QTemporaryDir root;
    WholeProgram program(root.path());
    ServerStore &server = program.server();
    QTRY_VERIFY_WITH_TIMEOUT(server.pid() > 0, 20000);

    ::kill(pid_t(server.pid()), SIGKILL);
    const QJsonObject told = service.next();
    QCOMPARE(told.value("app_name").toString(), QStringLiteral("Skein Desktop"));
    QCOMPARE(told.value("app_icon").toString(), QStringLiteral("app.skein.SkeinDesktop"));
    QCOMPARE(told.value("summary").toString(), QStringLiteral("Skein server stopped unexpectedly"));
    QCOMPARE(told.value("body").toString(), QStringLiteral("The server was ended unexpectedly by signal 9 (SIGKILL)."));
    const QJsonObject hints = told.value("hints").toObject();
    const QJsonObject signatures = told.value("signatures").toObject();
    QCOMPARE(hints.value("desktop-entry").toString(), QStringLiteral("app.skein.SkeinDesktop"));
    QCOMPARE(hints.value("urgency").toInt(), 2);
    QCOMPARE(signatures.value("urgency").toString(), QStringLiteral("y"));
    QCOMPARE(strings(told.value("actions")),
             (QStringList{"default", "", "server-start", "Start server", "show-log", "Show log"}));
    QSignalSpy balloons(&program.tray, &Tray::notified);

    // "Show log": the window, on Home.
    program.page->mainLayout()->select(QStringLiteral("mount"));
    service.invoke(told.value("id").toInt(), QStringLiteral("show-log"));
    QTRY_VERIFY(program.window.isVisible());
    QTRY_COMPARE(program.page->mainLayout()->selectedKey(), QStringLiteral("home"));
    // "Start server" starts it through the session.
    service.invoke(told.value("id").toInt(), QStringLiteral("server-start"));
    QTRY_VERIFY_WITH_TIMEOUT(server.pid() > 0, 20000);

    // The user's own stop tells nothing: the next notification is the next crash's.
    server.stopServer().then([] {}, [](const std::exception &) {});
    QTRY_COMPARE_WITH_TIMEOUT(server.pid(), qint64(-1), 10000);
    server.startServer().then([] {}, [](const std::exception &) {});
    QTRY_VERIFY_WITH_TIMEOUT(server.pid() > 0, 20000);
    ::kill(pid_t(server.pid()), SIGKILL);
    QCOMPARE(service.next().value("summary").toString(), QStringLiteral("Skein server stopped unexpectedly"));
    QCOMPARE(balloons.size(), 0);
}

void TestNotifications::bodiesShowAsWritten_data()
{
    QTest::addColumn<QStringList>("serviceArgs");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("actions");
    const QString line = QStringLiteral("<b>FATAL</b> a & b \"quoted\"\nnext");
    QTest::newRow("reads markup") << QStringList{}
                                  << QStringLiteral("&lt;b&gt;FATAL&lt;/b&gt; a &amp; b \"quoted\"\nnext")
                                  << QStringList{"default", "", "again", "Again"};
    QTest::newRow("plain bodies, no actions") << QStringList{"--plain"} << line << QStringList{};
}

// A server's line reaches the service as written, whichever way the service reads bodies; a news
// notification is of normal urgency.
void TestNotifications::bodiesShowAsWritten()
{
    QFETCH(QStringList, serviceArgs);
    QFETCH(QString, body);
    QFETCH(QStringList, actions);
    StandInService service(serviceArgs);
    QVERIFY(service.ready());
    QTemporaryDir root;
    test::TestHost host(root.path());
    host.notify(Notification{QStringLiteral("Title"),
                             QStringLiteral("<b>FATAL</b> a & b \"quoted\"\nnext"),
                             Notification::Urgency::Normal,
                             {NotificationAction{"again", "Again"}}});
    const QJsonObject told = service.next();
    QCOMPARE(told.value("body").toString(), body);
    QCOMPARE(strings(told.value("actions")), actions);
    QCOMPARE(told.value("hints").toObject().value("urgency").toInt(), 1);
    QCOMPARE(told.value("signatures").toObject().value("urgency").toString(), QStringLiteral("y"));
}

// Nobody owns the service's name: the tray icon's own message tells it.
void TestNotifications::withoutServiceTheBalloonTells()
{
    QTemporaryDir root;
    WholeProgram program(root.path());
    QSignalSpy balloons(&program.tray, &Tray::notified);
    ServerStore &server = program.server();
    QTRY_VERIFY_WITH_TIMEOUT(server.pid() > 0, 20000);
    ::kill(pid_t(server.pid()), SIGKILL);
    QTRY_COMPARE_WITH_TIMEOUT(balloons.size(), 1, 10000);
    QCOMPARE(balloons.first().at(0).toString(), QStringLiteral("Skein server stopped unexpectedly"));
}

QTEST_MAIN(TestNotifications)
#include "notifications.moc"
