// The whole program on a real X display with a tray host (trayer): the server child killed with
// SIGKILL is told through the tray icon's own balloon and the Home words; stopping and restarting
// are not; the icon's tooltip and emblem follow the server. Built like the composition root, in-process, so
// the tray's own objects can be looked at.

#include "locales/i18n.h"
#include "mainwindow.h"
#include "mounts/mountstore.h"
#include "server/serverstore.h"
#include "session/session.h"
#include "settings/preferences.h"
#include "shell/busybutton.h"
#include "shell/pageframe.h"
#include "tabs.h"
#include "testhost.h"
#include "tray.h"
#include "views/home/page.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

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

// The balloon Qt's tray icon shows where the tray has no notification service of its own.
QWidget *visibleBalloon()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && QByteArray(w->metaObject()->className()) == "QBalloonTip")
            return w;
    return nullptr;
}

QStringList labelTexts(QWidget *w)
{
    QStringList texts;
    for (QLabel *label : w->findChildren<QLabel *>())
        if (!label->text().isEmpty())
            texts << label->text();
    return texts;
}

// What a label shows of its text: Qt reads it as markup when its format says so, or by default when
// the text looks like markup.
QString shownText(const QLabel *label)
{
    const bool markup = label->textFormat() == Qt::RichText ||
                        (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (!markup)
        return label->text();
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

QStringList shownTexts(QWidget *w)
{
    QStringList texts;
    for (QLabel *label : w->findChildren<QLabel *>())
        if (!label->text().isEmpty())
            texts << shownText(label);
    return texts;
}

QLabel *visibleTooltip()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && QByteArray(w->metaObject()->className()) == "QTipLabel")
            return static_cast<QLabel *>(w);
    return nullptr;
}

bool startTrayHost(QProcess &trayer)
{
    trayer.start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                                            "24", "--transparent", "false"});
    return trayer.waitForStarted(5000) &&
           QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 15000);
}

} // namespace

class TestTrayNotify : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void serverEndIsToldThroughTheTray_data();
    void serverEndIsToldThroughTheTray();
    void outsideTextIsShownAsWritten();
};

void TestTrayNotify::serverEndIsToldThroughTheTray_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("words");
    QTest::addColumn<QString>("running");
    QTest::addColumn<QString>("stopped");
    QTest::newRow("en") << "en"
                        << "Skein server stopped unexpectedly"
                        << "The server was ended unexpectedly by signal 9 (SIGKILL)."
                        << "Skein Desktop\nServer running\nMounts up: 0"
                        << "Skein Desktop\nServer stopped\nMounts up: 0\nServer stopped unexpectedly";
    QTest::newRow("zh-CN") << "zh-CN"
                           << "Skein 服务意外停止"
                           << "服务被信号 9 (SIGKILL) 意外终止。"
                           << "Skein Desktop\n服务运行中\n已挂载：0"
                           << "Skein Desktop\n服务已停止\n已挂载：0\n服务意外停止";
}

void TestTrayNotify::serverEndIsToldThroughTheTray()
{
    QFETCH(QString, language);
    QFETCH(QString, title);
    QFETCH(QString, words);
    QFETCH(QString, running);
    QFETCH(QString, stopped);

    QProcess trayer;
    QVERIFY(startTrayHost(trayer));

    QTemporaryDir root;
    const QString data = root.filePath(QStringLiteral("data"));
    QDir().mkpath(data);
    QFile config(data + QStringLiteral("/config.json"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(QStringLiteral(R"({"scheme": {"http_port": %1}})").arg(freePort()).toUtf8());
    config.close();

    // As the composition root builds it.
    auto tray = std::make_unique<Tray>();
    auto host = std::make_unique<test::TestHost>(
        HostPaths{QStringLiteral(SKEIN_BIN_DIR), data, root.filePath(QStringLiteral("storage.json"))});
    host->storageSet(QStringLiteral("language"), language);
    host->setTray(tray.get());
    Preferences prefs(*host);
    I18n i18n(*host, prefs);
    Session session(*host, prefs, i18n);
    ServerStore &server = session.server();
    MainWindow window;
    tray->attach(&window);
    host->setMainWindow(&window);
    auto *page = new PageFrame(session);
    page->setModules(programTabs());
    window.setContent(page);
    QSignalSpy notified(tray.get(), &Tray::notified);
    page->start();
    session.start();

    QTRY_VERIFY_WITH_TIMEOUT(server.pid() > 0, 20000);
    QTRY_COMPARE(tray->icon()->toolTip(), running);
    auto *home = window.findChild<HomeView *>();
    QVERIFY(home);
    QVERIFY(!home->endNotice()->isVisible());

    ::kill(pid_t(server.pid()), SIGKILL);
    QTRY_COMPARE_WITH_TIMEOUT(server.pid(), qint64(-1), 10000);
    QTRY_COMPARE(notified.size(), 1);
    QCOMPARE(notified.first().at(0).toString(), title);
    QTRY_VERIFY(visibleBalloon());
    const QStringList shown = labelTexts(visibleBalloon());
    QVERIFY2(shown.contains(title) && shown.contains(words), qPrintable(shown.join(" | ")));
    QTRY_VERIFY(home->endNotice()->isVisible());
    QCOMPARE(home->endNotice()->text(), words);
    QTRY_COMPARE(tray->icon()->toolTip(), stopped);
    QVERIFY(tray->attention()); // the emblem says the same on the icon
    if (const QByteArray out = qgetenv("SKEIN_TRAY_PNG"); !out.isEmpty()) {
        window.show();
        QTest::qWait(300); // let the window draw before the picture is taken
        QProcess::execute(QStringLiteral("import"),
                          {"-window", "root", QString::fromLocal8Bit(out) + "-" + language + ".png"});
    }

    // The user starts, restarts and stops it: no further notification, the words go.
    home->startStopButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(server.pid() > 0, 20000);
    QVERIFY(!home->endNotice()->isVisible());
    home->restartButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!server.starting() && server.pid() > 0, 20000);
    home->startStopButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(server.pid(), qint64(-1), 10000);
    // Stopped as asked: nothing to point at any more.
    QTRY_COMPARE(tray->icon()->toolTip(), stopped.section(u'\n', 0, 2));
    QVERIFY(!tray->attention());
    QCOMPARE(notified.size(), 1);
    QVERIFY(!home->endNotice()->isVisible());

    host->shutdownChildren();
    trayer.kill();
    trayer.waitForFinished(5000);
}

// A server's or rclone's line that looks like markup reaches the balloon and the tooltip as it is
// written: nothing in it is rendered.
void TestTrayNotify::outsideTextIsShownAsWritten()
{
    QProcess trayer;
    QVERIFY(startTrayHost(trayer));
    const auto stopTrayer = qScopeGuard([&trayer] {
        trayer.kill();
        trayer.waitForFinished(5000);
    });
    QWidget window;
    Tray tray;
    tray.attach(&window);
    QTRY_VERIFY(tray.icon()); // made once the tray has taken its selection

    const QString title = QStringLiteral("Skein server <b>stopped</b>");
    const QString words = QStringLiteral("<font color=red>FATAL</font> open <a href='x'>config.json</a>: "
                                         "permission denied\nsecond  line");
    tray.notify(title, words);
    QTRY_VERIFY(visibleBalloon());
    const QStringList shown = shownTexts(visibleBalloon());
    QVERIFY2(shown.contains(title) && shown.contains(words), qPrintable(shown.join(" | ")));

    const QString tip = QStringLiteral("<b>Server</b> running &amp; more\nMounts up: 0");
    tray.setToolTip(tip);
    // The pointer comes to rest on the icon, as a person's does.
    // Once the tray took the icon in, at the screen's top right.
    QTRY_VERIFY(tray.icon()->geometry().x() > 0);
    const QPoint icon = tray.icon()->geometry().center();
    QVERIFY(QProcess::execute(QStringLiteral("xdotool"), {"mousemove", "0", "400"}) == 0);
    QVERIFY(QProcess::execute(QStringLiteral("xdotool"),
                              {"mousemove", QString::number(icon.x()), QString::number(icon.y())}) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(visibleTooltip(), 10000);
    QCOMPARE(shownText(visibleTooltip()), tip);
}

QTEST_MAIN(TestTrayNotify)
#include "tray_notify.moc"
