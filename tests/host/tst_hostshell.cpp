/*
 * Checks the desktop shell around the page: the line describing a launch by name, arguments and
 * folder, launch-at-login entries in three formats, the tray menu and icon, what closing the
 * window does, and where the single-instance lock and socket live. A function ending in _data
 * fills a table, and Qt Test runs its namesake once per row, with QFETCH reading the columns. The
 * text builders are compared as strings, while the tray and window tests drive real widgets and
 * watch their signals. Tests share no fields; the instance test alone changes the environment and
 * current folder, and restores both at its end.
 */
#include "autostart.h"
#include "autostartentry.h"
#include "core/pageerror.h"
#include "hostconfig.h"
#include "locales/i18n.h"
#include "mainwindow.h"
#include "singleinstance.h"
#include "tray.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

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
        // Inside the brackets a backslash is doubled and a quote gets a backslash before it.
        // Without the C++ escaping, the last argument a\"b comes out as a\\\"b: two backslashes
        // for the one, then an escaped quote.
        QTest::newRow("quotes and backslashes")
            << QStringList{"C:\\Skein\\skein-desktop.exe", "say \"hi\"", "a\\\"b"}
            << "skein-desktop, [\"C:\\\\Skein\\\\skein-desktop.exe\", \"say \\\"hi\\\"\", \"a\\\\\\\"b\"], /home/u";
        // An empty list still prints its brackets, so the line keeps its three comma-separated
        // parts.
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
        // kind picks the builder, and with it how strictly expectedLine is matched: a whole line
        // of the desktop entry, a passage of the plist, or the complete run command.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expectedLine");
        QTest::newRow("desktop: plain") << "xdg"
                                        << "/usr/bin/skein-desktop" << QStringList{} << "Exec=/usr/bin/skein-desktop";
        QTest::newRow("desktop: blank in path")
            << "xdg"
            << "/opt/My Apps/skein-desktop" << QStringList{"--x"} << "Exec=\"/opt/My Apps/skein-desktop\" --x";
        // Two layers of escaping add up here. Exec quoting turns $ into \$, and the escaping of
        // string values in desktop files then doubles that backslash, giving \\$. In the last
        // argument the quote becomes \\" and the backslash becomes four. A percent sign is doubled
        // because a single one starts a field code, but it does not call for quotes, so 50% ends
        // as a bare 50%%.
        QTest::newRow("desktop: reserved characters") << "xdg"
                                                      << "/opt/a$b/skein" << QStringList{"50%", "q\"\\"}
                                                      << "Exec=\"/opt/a\\\\$b/skein\" 50%% \"q\\\\\"\\\\\\\\\"";
        // The expected text spans two string elements, so it also fixes that the arguments
        // directly follow the executable, in order and with the same indentation.
        QTest::newRow("plist: escaped")
            << "plist"
            << "/Applications/A&B.app/Contents/MacOS/skein-desktop" << QStringList{"<x>"}
            << "    <string>/Applications/A&amp;B.app/Contents/MacOS/skein-desktop</string>\n"
               "    <string>&lt;x&gt;</string>";
        // Forward slashes, as Qt writes paths, must come out as backslashes. The executable is
        // quoted here for its blank, and in the next row without one.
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
            // Compared line by line rather than as a substring: Exec=/usr/bin/skein-desktop with a
            // stray argument behind it would still contain the expected text.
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
        // Cuts each line at its first equals sign, so a value may hold further ones. Lines without
        // a key before the sign, such as group headers, are dropped. Groups are not told apart,
        // and a repeated key keeps its last value.
        const auto keys = [](const QString &text) {
            QMap<QString, QString> map;
            for (const QString &line : text.split(u'\n')) {
                const qsizetype eq = line.indexOf(u'=');
                if (eq > 0)
                    map.insert(line.left(eq), line.mid(eq + 1));
            }
            return map;
        };
        // Reads the packaged entry from the source tree, so a change of name or icon there fails
        // this test until the autostart entry follows.
        QFile installed(QStringLiteral(SKEIN_SOURCE_DIR "/packaging/linux/") + config::desktopEntryId +
                        QStringLiteral(".desktop"));
        QVERIFY(installed.open(QIODevice::ReadOnly));
        const auto want = keys(QString::fromUtf8(installed.readAll()));
        const auto got = keys(autostart::entryText(config::productName, "/opt/skein/skein-desktop", {}));
        for (const QString key : {"Name", "Name[zh_CN]", "Icon"}) {
            // A key missing from the map reads as an empty string. Without this check, a key
            // absent from both texts would compare as equal.
            QVERIFY2(!want.value(key).isEmpty(), qPrintable(key));
            QCOMPARE(got.value(key), want.value(key));
        }
        // Exec is checked against the path passed in, not against the packaged entry, because the
        // autostart entry starts the executable it was given.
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
        // Index 1, the separator, is left out: these are the two entries a user can choose.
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

        tray.handleActivation(QSystemTrayIcon::Context);
        tray.handleActivation(QSystemTrayIcon::DoubleClick);
        QVERIFY(!window.isVisible()); // the context click opens the menu; a double click is one click
        tray.handleActivation(QSystemTrayIcon::Trigger);
        QVERIFY(window.isVisible());
        // The window system grants activation some time after the window is shown. The next
        // trigger hides the window only if it is active, so the test runs the event loop until
        // then.
        QTRY_VERIFY(window.isActiveWindow());
        tray.handleActivation(QSystemTrayIcon::Trigger); // shown and active: hidden
        QVERIFY(!window.isVisible());
        // Minimised, a click or Show brings it back rather than hiding it.
        for (QAction *show : {static_cast<QAction *>(nullptr), tray.menu()->actions().first()}) {
            // The null round stands for a click on the icon, the other for the Show entry. Both
            // start from a minimised window and must end the same way.
            window.show();
            window.showMinimized();
            QTRY_VERIFY(window.isMinimized());
            if (show)
                show->trigger();
            else
                tray.handleActivation(QSystemTrayIcon::Trigger);
            // Qt counts a minimised window as visible, so this check alone would pass even if
            // nothing had been restored; the next one makes the difference.
            QVERIFY(window.isVisible());
            QVERIFY(!window.isMinimized());
        }
        // Nothing so far, neither the clicks nor Show, may have asked to quit. Choosing Quit then
        // has to emit the signal exactly once.
        QCOMPARE(quit.count(), 0);
        tray.menu()->actions().last()->trigger();
        QCOMPARE(quit.count(), 1);
    }

    // Closing hides the window while a tray icon can bring it back; with no tray it is minimised
    // instead, so the window stays the way in.
    void windowClosesToHidden_data()
    {
        QTest::addColumn<bool>("trayShown");
        QTest::newRow("tray") << true;
        QTest::newRow("no tray") << false;
    }
    void windowClosesToHidden()
    {
        QFETCH(bool, trayShown);
        // QPointer turns null when its object is destroyed, which lets the check near the end
        // notice a close that deleted the window instead of keeping it.
        QPointer<MainWindow> window = new MainWindow;
        window->setTrayShown([trayShown] { return trayShown; });
        QVERIFY(!window->isVisible()); // hidden at creation
        // 800x744 where the free area holds it (tests/e2e/window_e2e.cpp); here, inside the screen.
        QVERIFY(window->screen()->availableGeometry().contains(window->geometry()));
        QCOMPARE(window->windowTitle(), QString("Skein Desktop"));
        QCOMPARE(window->objectName(), QString("main"));
        window->setContent(createPlaceholderContent());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
        // QWidget::close returns false when the close event was ignored.
        QVERIFY(!window->close()); // the request is refused...
        if (trayShown) {
            QVERIFY(!window->isVisible()); // ...and the window hidden instead
        } else {
            QVERIFY(window->isVisible()); // ...and the window kept, minimised
            // The window state is a set of flags, so the minimised bit is masked out rather than
            // compared with the whole value.
            QVERIFY(window->windowState() & Qt::WindowMinimized);
        }
        QVERIFY(window);
        // By default Qt ends the application once its last window has closed. A refused close must
        // not count as one, with or without a tray.
        QCOMPARE(lastClosed.count(), 0);
        delete window;
    }

    // The page's entries sit between Show and Quit, as given: submenus, disabled entries, texts that
    // would otherwise be mnemonics; a chosen one is reported by its id. Entries whose shape stays are
    // changed in place (a menu open right then stays open), others are rebuilt.
    void trayCarriesThePageEntries()
    {
        Tray tray;
        QSignalSpy chosen(&tray, &Tray::pageItemTriggered);
        // The third value is the enabled flag, so this entry is shown greyed out as a plain status
        // line.
        TrayMenuItem state{QStringLiteral("state"), QStringLiteral("Server running"), false};
        // The folder entry gets no id of its own; its children carry the ids that are reported.
        TrayMenuItem folder;
        folder.text = QStringLiteral("/home/u/R&D — Mounted");
        folder.children = {{QStringLiteral("unmount:1"), QStringLiteral("Unmount")},
                           {QStringLiteral("open:1"), QStringLiteral("Open folder")}};
        TrayMenuItem separator;
        separator.separator = true;
        tray.setPageItems({state, separator, folder});

        const QList<QAction *> actions = tray.menu()->actions();
        QStringList shown;
        for (QAction *a : actions)
            shown << (a->isSeparator() ? QStringLiteral("-") : a->text());
        // The separators at positions 1 and 5 frame the page's entries, and the one at 3 is the
        // page's own. The ampersand in R&D is doubled because Qt would take a single one as a
        // mnemonic marker and not draw it.
        QCOMPARE(shown, QStringList({"Show", "-", "Server running", "-", "/home/u/R&&D — Mounted", "-", "Quit"}));
        QVERIFY(!actions[2]->isEnabled());
        QMenu *sub = actions[4]->menu();
        QVERIFY(sub);
        QCOMPARE(sub->actions().size(), 2);
        sub->actions()[0]->trigger();
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(chosen.first().first().toString(), QStringLiteral("unmount:1"));

        // Same shape: the same actions, new texts and states.
        folder.text = QStringLiteral("/home/u/R&D — Failed");
        folder.children[0] = {QStringLiteral("unmount:1"), QStringLiteral("Unmount"), false};
        tray.setPageItems({state, separator, folder});
        // Compares pointers, not texts: the action must be the same object as before the update.
        // That is also why sub may still be used below.
        QCOMPARE(tray.menu()->actions()[4], actions[4]);
        QCOMPARE(tray.menu()->actions()[4]->text(), QStringLiteral("/home/u/R&&D — Failed"));
        QVERIFY(!sub->actions()[0]->isEnabled());
        // Another shape: rebuilt, Show and Quit untouched.
        tray.setPageItems({state});
        // Show, separator, the state entry, separator, Quit. From here on the old list is read
        // only at its two ends, since the entries between them have been replaced.
        QCOMPARE(tray.menu()->actions().size(), 5);
        QCOMPARE(tray.menu()->actions().first(), actions.first());
        QCOMPARE(tray.menu()->actions().last(), actions.last());
        // With no page entries the second separator goes as well, back to the three fixed actions.
        tray.setPageItems({});
        QCOMPARE(tray.menu()->actions().size(), 3);
    }

    // The emblem: a badge in its own colour over the lower right corner, at every size, and only
    // while attention is asked for.
    void trayEmblem_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("16") << 16;
        QTest::newRow("22") << 22;
        QTest::newRow("64") << 64;
    }
    void trayEmblem()
    {
        QFETCH(int, size);
        Tray tray;
        MainWindow window;
        tray.attach(&window);
        // Counts nearly opaque pixels in the lower right quarter whose red, green and blue each
        // lie within 30 of the emblem colour, which leaves out edges blended far from it. The icon
        // is fetched anew on each call, so the count follows setAttention. The loops end at the
        // image's real size, as a pixmap may differ from the size asked for.
        const auto badgePixels = [&tray, size] {
            const QImage image = tray.icon()->icon().pixmap(QSize(size, size)).toImage();
            int count = 0;
            for (int y = size / 2; y < image.height(); ++y)
                for (int x = size / 2; x < image.width(); ++x)
                    if (image.pixelColor(x, y).alpha() > 200 &&
                        qAbs(image.pixelColor(x, y).red() - trayEmblemColor().red()) < 30 &&
                        qAbs(image.pixelColor(x, y).green() - trayEmblemColor().green()) < 30 &&
                        qAbs(image.pixelColor(x, y).blue() - trayEmblemColor().blue()) < 30)
                        ++count;
            return count;
        };
        // Zero beforehand shows that the plain icon has nothing of this colour in that corner, so
        // what is counted later belongs to the badge.
        QCOMPARE(badgePixels(), 0);
        tray.setAttention(true);
        // Integer division sets the minimum at 6 pixels for size 16, 12 for size 22 and 102 for
        // size 64.
        QVERIFY2(badgePixels() >= size * size / 40, qPrintable(QString::number(badgePixels())));
        tray.setAttention(false);
        QCOMPARE(badgePixels(), 0);
    }

    // The lock and the socket live where only this user can reach them, whatever the session has;
    // a folder that is not the user's alone stops the launch with a reason, never a shared place.
    void instanceFolderIsPrivate_data()
    {
        QTest::addColumn<QString>("runtime");   // XDG_RUNTIME_DIR: "" unset, "ok" a private one, "open" mode 0755
        QTest::addColumn<QString>("ownFolder"); // the folder of the user's own as found: "", "open", "foreign"
        QTest::addColumn<QString>("where");     // "runtime", "own", or "" (refused)
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("problemZh"); // the same, as a Chinese reader reads it
        QTest::newRow("the session's runtime folder") << "ok"
                                                      << ""
                                                      << "runtime"
                                                      << ""
                                                      << "";
        QTest::newRow("no runtime folder") << ""
                                           << ""
                                           << "own"
                                           << ""
                                           << "";
        QTest::newRow("a runtime folder open to others") << "open"
                                                         << ""
                                                         << "own"
                                                         << ""
                                                         << "";
        QTest::newRow("own folder open to others") << ""
                                                   << "open"
                                                   << ""
                                                   << "is open to other users"
                                                   << "对其他用户开放（权限 755）；只有其所有者可以使用";
        QTest::newRow("own folder of another user") << ""
                                                    << "foreign"
                                                    << ""
                                                    << "belongs to another user"
                                                    << "属于另一个用户";
    }
    void instanceFolderIsPrivate()
    {
        QFETCH(QString, runtime);
        QFETCH(QString, ownFolder);
        QFETCH(QString, where);
        QFETCH(QString, problem);
        QFETCH(QString, problemZh);
        QTemporaryDir root;
        const QString runDir = root.filePath(QStringLiteral("run"));
        const QString cache = root.filePath(QStringLiteral("cache"));
        const QString own = cache + QStringLiteral("/skein-desktop-run");
        QDir().mkpath(runDir);
        // Qt keeps permissions as hexadecimal digits for owner, current user, group and others, so
        // 0x7755 is the mode 0755: others may read and enter.
        QFile::setPermissions(runDir, runtime == QLatin1String("open")
                                          ? QFile::Permissions(0x7755)
                                          : QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Rows with an empty ownFolder leave even the cache folder uncreated, so where "own" is
        // expected the instance has to make the folder itself.
        if (!ownFolder.isEmpty()) {
            QDir().mkpath(own);
            QFile::setPermissions(own, QFile::Permissions(0x7755));
            if (ownFolder == QLatin1String("foreign")) {
                // Closed to others first, so that the owner is the one thing wrong with the folder
                // and the refusal must name it.
                QFile::setPermissions(own, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
                // Giving a folder away takes privileges an ordinary user lacks. The row is then
                // skipped here, before the environment is touched.
                if (::chown(QFile::encodeName(own).constData(), 65534, 65534) != 0)
                    QSKIP("cannot give a folder to another user here");
            }
        }
        const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR"), oldCache = qgetenv("XDG_CACHE_HOME");
        if (runtime.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", runDir.toUtf8());
        qputenv("XDG_CACHE_HOME", cache.toUtf8());
        const QString before = QDir::currentPath();
        // The first instance starts in the root folder and the second in the temporary one, so a
        // socket name relative to the current folder would be caught.
        QDir::setCurrent(QStringLiteral("/"));
        {
            // The inner scope ends the instances before the environment is restored and before the
            // temporary folder they use is removed.
            SingleInstance first(QStringLiteral("skein-test-instance"));
            const QString folder = where == QLatin1String("runtime") ? runDir : own;
            if (where.isEmpty()) {
                QVERIFY2(first.problem().contains(problem), qPrintable(first.problem()));
                QVERIFY(first.problem().contains(own));
                // The failure is rendered through a translator passed in, here fixed to Chinese,
                // so the result does not hang on the language the program runs in.
                const QString zh = failureText(*first.failure(), [](const QString &key, const QVariantMap &values) {
                    return I18n::translateIn(QStringLiteral("zh-CN"), key, values);
                });
                // The English text is only searched for a phrase, but the Chinese one is compared
                // whole: the folder's path, a blank, then the reason.
                QCOMPARE(zh, own + QLatin1Char(' ') + problemZh);
                // A refused folder must also refuse the claim, so a launch cannot go on without
                // its lock.
                QVERIFY(!first.claim());
            } else {
                QVERIFY2(first.problem().isEmpty(), qPrintable(first.problem()));
                QCOMPARE(QFileInfo(first.socketName()).absolutePath(), folder);
                QCOMPARE(QFileInfo(first.lockFile()).absolutePath(), folder);
                // Besides the owner's rights, Qt reports those of the current user. These are
                // masked out: 0x7700 becomes 0x7000, and any bit left for group or others fails
                // the comparison.
                QCOMPARE(QFileInfo(folder).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                         QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
                QVERIFY(first.claim());
                // A launch from another folder finds the same instance.
                QDir::setCurrent(root.path());
                SingleInstance second(QStringLiteral("skein-test-instance"));
                QCOMPARE(second.socketName(), first.socketName());
                // The first instance is still alive and holds the claim, so the second has to
                // lose.
                QVERIFY(!second.claim());
            }
        }
        QDir::setCurrent(before);
        if (oldRuntime.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", oldRuntime);
        if (oldCache.isEmpty())
            qunsetenv("XDG_CACHE_HOME");
        else
            qputenv("XDG_CACHE_HOME", oldCache);
    }
};

// Supplies a main with a QApplication, which the widgets and the tray need. The moc output is
// included below because the Q_OBJECT class is defined in a source file rather than a header.
QTEST_MAIN(TestHostShell)
#include "tst_hostshell.moc"
