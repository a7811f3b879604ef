#include "autostart.h"
#include "autostartentry.h"
#include "hostconfig.h"
#include "mainwindow.h"
#include "singleinstance.h"
#include "tray.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

using namespace skein;

class TestHostShell : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void secondLaunchLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QStringList{"/opt/skein-desktop"}
                               << "skein-desktop, [\"/opt/skein-desktop\"], /home/u";
        QTest::newRow("quotes and backslashes")
            << QStringList{"C:\\Skein\\skein-desktop.exe", "say \"hi\"", "a\\\"b"}
            << "skein-desktop, [\"C:\\\\Skein\\\\skein-desktop.exe\", \"say \\\"hi\\\"\", \"a\\\\\\\"b\"], /home/u";
        QTest::newRow("no arguments") << QStringList{} << "skein-desktop, [], /home/u";
    }
    void secondLaunchLine()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, expected);
        QCOMPARE(skein::secondLaunchLine("skein-desktop", args, "/home/u"), expected);
    }

    void autostartEntries_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expectedLine");
        QTest::newRow("desktop: plain") << "xdg"
                                        << "/usr/bin/skein-desktop" << QStringList{} << "Exec=/usr/bin/skein-desktop";
        QTest::newRow("desktop: blank in path")
            << "xdg"
            << "/opt/My Apps/skein-desktop" << QStringList{"--x"} << "Exec=\"/opt/My Apps/skein-desktop\" --x";
        QTest::newRow("desktop: reserved characters") << "xdg"
                                                      << "/opt/a$b/skein" << QStringList{"50%", "q\"\\"}
                                                      << "Exec=\"/opt/a\\\\$b/skein\" 50%% \"q\\\\\"\\\\\\\\\"";
        QTest::newRow("plist: escaped")
            << "plist"
            << "/Applications/A&B.app/Contents/MacOS/skein-desktop" << QStringList{"<x>"}
            << "    <string>/Applications/A&amp;B.app/Contents/MacOS/skein-desktop</string>\n"
               "    <string>&lt;x&gt;</string>";
        QTest::newRow("run key: plain") << "run"
                                        << "C:/Program Files/Skein/skein-desktop.exe" << QStringList{}
                                        << "\"C:\\Program Files\\Skein\\skein-desktop.exe\"";
        QTest::newRow("run key: quoting") << "run"
                                          << "C:/S/skein-desktop.exe" << QStringList{"a b", "x\\\"y", "end\\", ""}
                                          << "\"C:\\S\\skein-desktop.exe\" \"a b\" \"x\\\\\\\"y\" end\\ \"\"";
    }
    void autostartEntries()
    {
        QFETCH(QString, kind);
        QFETCH(QString, executable);
        QFETCH(QStringList, args);
        QFETCH(QString, expectedLine);
        if (kind == "xdg") {
            const QString entry =
                autostart::xdgDesktopEntry({"Skein Desktop", {{"zh_CN", "Skein 桌面版"}}, "x.y.Z"}, executable, args);
            QVERIFY(entry.startsWith("[Desktop Entry]\nType=Application\n"));
            QVERIFY(entry.contains("\nName=Skein Desktop\nName[zh_CN]=Skein 桌面版\n"));
            QVERIFY(entry.contains("\nIcon=x.y.Z\n"));
            QVERIFY2(entry.split('\n').contains(expectedLine), qPrintable(entry));
        } else if (kind == "plist") {
            const QString plist = autostart::launchAgentPlist("skein-desktop", executable, args);
            QVERIFY(plist.contains("<key>Label</key>\n  <string>skein-desktop</string>"));
            QVERIFY(plist.contains("<key>RunAtLoad</key>\n  <true/>"));
            QVERIFY2(plist.contains(expectedLine), qPrintable(plist));
        } else {
            QCOMPARE(autostart::windowsRunCommand(executable, args), expectedLine);
        }
    }

    // Session settings list the launch-at-login entry as the program itself: the installed entry's names
    // and icon, whatever the repository's entry says today.
    void autostartEntryLooksLikeInstalledEntry()
    {
        const auto keys = [](const QString &text) {
            QMap<QString, QString> map;
            for (const QString &line : text.split(u'\n')) {
                const qsizetype eq = line.indexOf(u'=');
                if (eq > 0)
                    map.insert(line.left(eq), line.mid(eq + 1));
            }
            return map;
        };
        QFile installed(QStringLiteral(SKEIN_SOURCE_DIR "/packaging/linux/") + config::desktopEntryId +
                        QStringLiteral(".desktop"));
        QVERIFY(installed.open(QIODevice::ReadOnly));
        const auto want = keys(QString::fromUtf8(installed.readAll()));
        const auto got = keys(autostart::entryText(config::productName, "/opt/skein/skein-desktop", {}));
        for (const QString key : {"Name", "Name[zh_CN]", "Icon"}) {
            QVERIFY2(!want.value(key).isEmpty(), qPrintable(key));
            QCOMPARE(got.value(key), want.value(key));
        }
        QCOMPARE(got.value("Exec"), QString("/opt/skein/skein-desktop"));
        QVERIFY(autostart::entryFile(config::productName).endsWith("/autostart/skein-desktop.desktop"));
    }

    void trayMenuIsFixed()
    {
        Tray tray;
        const QList<QAction *> actions = tray.menu()->actions();
        QCOMPARE(actions.size(), 3);
        QCOMPARE(actions[0]->objectName(), QString("show"));
        QCOMPARE(actions[0]->text(), QString("Show"));
        QVERIFY(actions[1]->isSeparator());
        QCOMPARE(actions[2]->objectName(), QString("quit"));
        QCOMPARE(actions[2]->text(), QString("Quit"));
        for (QAction *item : {actions[0], actions[2]}) {
            QVERIFY(item->isEnabled());
            QVERIFY(!item->isCheckable());
            QVERIFY(item->shortcut().isEmpty());
        }
    }

    void trayHandler()
    {
        Tray tray;
        MainWindow window;
        tray.attach(&window);
        QSignalSpy quit(&tray, &Tray::quitRequested);

        tray.handleActivation(QSystemTrayIcon::Trigger);
        tray.handleActivation(QSystemTrayIcon::Context);
        QVERIFY(!window.isVisible()); // single and right clicks do nothing themselves
        tray.handleActivation(QSystemTrayIcon::DoubleClick);
        QVERIFY(window.isVisible());
        tray.handleActivation(QSystemTrayIcon::DoubleClick);
        QVERIFY(!window.isVisible());
        tray.menu()->actions().first()->trigger();
        QVERIFY(window.isVisible());
        QCOMPARE(quit.count(), 0);
        tray.menu()->actions().last()->trigger();
        QCOMPARE(quit.count(), 1);
    }

    void windowClosesToHidden()
    {
        QPointer<MainWindow> window = new MainWindow;
        QVERIFY(!window->isVisible()); // hidden at creation
        QCOMPARE(window->size(), QSize(800, 744));
        QCOMPARE(window->windowTitle(), QString("Skein Desktop"));
        QCOMPARE(window->objectName(), QString("main"));
        window->setContent(createPlaceholderContent());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
        QVERIFY(!window->close());     // the request is refused...
        QVERIFY(!window->isVisible()); // ...and the window hidden instead
        QVERIFY(window);
        QCOMPARE(lastClosed.count(), 0);
        delete window;
    }
};

QTEST_MAIN(TestHostShell)
#include "tst_hostshell.moc"
