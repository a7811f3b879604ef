// The program itself, run as the user would: second launches, a killed first instance, the tray.

#include <QDir>
#include <QLocalSocket>
#include <QLockFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

class TestHostE2E : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_tmp;
    QList<QProcess *> m_started;
    const QString m_program = QStringLiteral(SKEIN_BIN_DIR "/skein-desktop");

    QString runtimeDir() const { return m_tmp->filePath("runtime"); }
    QString socketFile() const { return runtimeDir() + "/app.skein.desktop.sock"; }

    // A launch in a private home and runtime dir, so nothing of the real user is touched.
    QProcess *launch(const QStringList &args = {}, const QString &cwd = {}, const QString &lang = {})
    {
        auto *p = new QProcess(this);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!lang.isEmpty()) { // the system's language, as a login session sets it
            env.remove("LANGUAGE");
            env.remove("LC_ALL");
            env.remove("LC_MESSAGES");
            env.insert("LANG", lang);
        }
        env.insert("HOME", m_tmp->filePath("home"));
        env.insert("XDG_CONFIG_HOME", m_tmp->filePath("home/.config"));
        env.insert("XDG_DATA_HOME", m_tmp->filePath("home/.local/share"));
        env.insert("XDG_RUNTIME_DIR", runtimeDir());
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(cwd.isEmpty() ? m_tmp->path() : cwd);
        p->setProcessChannelMode(QProcess::SeparateChannels);
        p->start(m_program, args);
        m_started << p;
        return p;
    }
    QProcess *launchFirst()
    {
        QProcess *first = launch();
        if (!first->waitForStarted(10000))
            return nullptr;
        if (!QTest::qWaitFor([this] { return listening(); }, 15000))
            return nullptr;
        return first;
    }
    bool listening() const
    {
        QLocalSocket probe;
        probe.connectToServer(socketFile());
        return probe.waitForConnected(200);
    }
    static QMap<QString, int> geometry(const QString &window)
    {
        QProcess p;
        p.start("xdotool", {"getwindowgeometry", "--shell", window});
        QMap<QString, int> g;
        if (!p.waitForFinished(10000))
            return g;
        for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> kv = line.split('=');
            if (kv.size() == 2)
                g.insert(QString::fromLatin1(kv[0]), kv[1].toInt());
        }
        return g;
    }
    // The program's visible tray menu, if any. Its other visible windows are the main window (by its
    // title), the icon embedded in the tray (22 pixels high) and the icon's tooltip.
    static QString visibleMenu()
    {
        QProcess search;
        search.start("xdotool", {"search", "--onlyvisible", "--class", "skein-desktop"});
        if (!search.waitForFinished(10000))
            return {};
        for (const QByteArray &line : search.readAllStandardOutput().split('\n')) {
            const QString id = QString::fromLatin1(line.trimmed());
            if (id.isEmpty())
                continue;
            QProcess props;
            props.start("xprop", {"-id", id, "_NET_WM_WINDOW_TYPE", "WM_NAME"});
            if (!props.waitForFinished(10000))
                continue;
            const QByteArray text = props.readAllStandardOutput();
            if (text.contains("TOOLTIP") || text.contains("\"Skein Desktop\""))
                continue;
            if (geometry(id).value("HEIGHT") > 28)
                return id;
        }
        return {};
    }
    // A tray host: trayer's bar along the top edge, its icons at the right end.
    static bool startTray(QProcess &trayer)
    {
        trayer.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                                "--transparent", "false"});
        return trayer.waitForStarted(5000) && QTest::qWaitFor(
                                                  [] {
                                                      return xdotool({"search", "--class", "trayer"}) == 0;
                                                  },
                                                  10000);
    }
    static bool menuVisible() { return !visibleMenu().isEmpty(); }
    // Right-clicks the tray icon at \a x until its menu shows: a right click landing right after a
    // double click can go unanswered under load; a user clicks again, and so does the test.
    static bool openTrayMenu(const QString &x)
    {
        return QTest::qWaitFor(
            [&] {
                xdotool({"mousemove", x, "12", "click", "3"});
                return QTest::qWaitFor(menuVisible, 2000);
            },
            10000);
    }
    // Clicks the tray menu's first (\a first) or last item: keys pressed right after the menu maps
    // can reach it before it holds the keyboard, a click at its place cannot miss.
    static bool clickMenuItem(bool first)
    {
        const QString menu = visibleMenu();
        if (menu.isEmpty())
            return false;
        const QMap<QString, int> g = geometry(menu);
        if (g.value("WIDTH") <= 0 || g.value("HEIGHT") <= 28)
            return false;
        const int x = g.value("X") + g.value("WIDTH") / 2;
        const int y = first ? g.value("Y") + 12 : g.value("Y") + g.value("HEIGHT") - 12;
        // xdotool may report a failure when the menu it clicked closes under it; what counts is what
        // the click does, checked by the caller.
        xdotool({"mousemove", QString::number(x), QString::number(y), "click", "1"});
        return true;
    }
    static int xdotool(const QStringList &args)
    {
        QProcess p;
        p.start("xdotool", args);
        return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    static bool windowVisible() { return xdotool({"search", "--onlyvisible", "--name", "^Skein Desktop$"}) == 0; }
    QString secondLine(const QStringList &args, const QString &cwd) const
    {
        QStringList quoted;
        for (QString a : args)
            quoted << '"' + a.replace("\\", "\\\\").replace("\"", "\\\"") + '"';
        return "skein-desktop, [" + quoted.join(", ") + "], " + cwd;
    }

private Q_SLOTS:
    void init()
    {
        m_tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tmp->isValid());
        QDir(m_tmp->path()).mkpath("runtime");
        QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir(m_tmp->path()).mkpath("home");
    }
    void cleanup()
    {
        for (QProcess *p : std::as_const(m_started)) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
            delete p;
        }
        m_started.clear();
    }

    void secondLaunchHandsOver()
    {
        QProcess *first = launchFirst();
        QVERIFY(first);
        QDir(m_tmp->path()).mkpath("some where");
        const QString cwd = m_tmp->filePath("some where");
        const QStringList args{"a \"quoted\" arg", "back\\slash", ""};
        QProcess *second = launch(args, cwd);
        QVERIFY(second->waitForFinished(5000)); // exits at once, without a window
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        const QString expected = secondLine(QStringList{m_program} + args, cwd);
        QByteArray out;
        QTRY_VERIFY2_WITH_TIMEOUT((out += first->readAllStandardOutput()).contains(expected.toUtf8()), out.constData(),
                                  5000);
        QCOMPARE(first->state(), QProcess::Running);
    }

    void launchAfterKilledFirst()
    {
        QProcess *first = launchFirst();
        QVERIFY(first);
        ::kill(first->processId(), SIGKILL);
        QVERIFY(first->waitForFinished(5000));
        QVERIFY(QFile::exists(socketFile())); // left behind by the killed instance

        QProcess *next = launch();
        QVERIFY(next->waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(listening(), 15000); // the stale lock and socket did not block it
        QProcess *second = launch({"again"});
        QVERIFY(second->waitForFinished(20000)); // the new instance may still be starting on a busy machine
        QCOMPARE(second->exitCode(), 0);
        QByteArray out;
        QTRY_VERIFY2_WITH_TIMEOUT((out += next->readAllStandardOutput()).contains("\"again\"]"), out.constData(),
                                  10000);
        QCOMPARE(next->state(), QProcess::Running);
    }

    void simultaneousLaunchesGiveOneInstance()
    {
        QProcess *a = launch({"a"});
        QProcess *b = launch({"b"});
        // One of them hands over and ends with 0; the other stays and reports the hand-over.
        QTRY_VERIFY_WITH_TIMEOUT((a->state() == QProcess::NotRunning) != (b->state() == QProcess::NotRunning), 15000);
        QProcess *ended = a->state() == QProcess::NotRunning ? a : b;
        QProcess *running = ended == a ? b : a;
        QCOMPARE(ended->exitCode(), 0);
        const QByteArray other = ended == a ? "\"a\"]" : "\"b\"]";
        QByteArray out;
        QTRY_VERIFY2_WITH_TIMEOUT((out += running->readAllStandardOutput()).contains(other), out.constData(), 5000);
        QCOMPARE(running->state(), QProcess::Running);
    }

    // The lock is held by someone who never answers: the second launch still ends with status 0,
    // and says on standard error why it did nothing.
    // In the system's language when the user chose none (this launch has no running program to ask).
    void secondLaunchWhenTheFirstDoesNotAnswer_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("said");
        QTest::newRow("system in English") << "C.UTF-8"
                                           << "is already running, but it did not answer";
        QTest::newRow("system in Chinese") << "zh_CN.UTF-8"
                                           << "已在运行，但没有回应；本次启动到此结束";
    }
    void secondLaunchWhenTheFirstDoesNotAnswer()
    {
        QFETCH(QString, lang);
        QFETCH(QString, said);
        QLockFile lock(runtimeDir() + "/app.skein.desktop.lock");
        QVERIFY(lock.tryLock(0));
        QProcess *second = launch({"again"}, {}, lang);
        QVERIFY(second->waitForFinished(20000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        const QString err = QString::fromUtf8(second->readAllStandardError());
        QVERIFY2(err.contains(said), qPrintable(err));
    }

    // The lock is held for a moment by a launch that only asks a question (--status): a program
    // starting then becomes the instance once it is free, and another question is answered (by the
    // program, or "not running") rather than waiting for an answer that never comes.
    void lockHeldForAMomentByAQuestion()
    {
        QLockFile lock(runtimeDir() + "/app.skein.desktop.lock");
        QVERIFY(lock.tryLock(0));
        QProcess *program = launch();
        QProcess *question = launch({"--status"});
        QTest::qWait(700);
        lock.unlock();
        // The question hears either that nothing runs (the lock came free before the program took
        // it) or the program's answer (it took the lock and answered): never a wait for nobody.
        QVERIFY(question->waitForFinished(20000));
        const QByteArray err = question->readAllStandardError();
        const QByteArray out = question->readAllStandardOutput();
        if (question->exitCode() == 1)
            QVERIFY2(err.contains("is not running"), err.constData());
        else
            QVERIFY2(question->exitCode() == 0 && out.trimmed().startsWith('{'), (out + err).constData());
        QTRY_VERIFY_WITH_TIMEOUT(listening(), 15000);
        QCOMPARE(program->state(), QProcess::Running);
    }

    // Quit while local storage sits on a full disk: the start-up reached the server, the program
    // ends with 0, the stored file is as it was, and no stop step of the page ran after Quit.
    void quitWithAFullDisk()
    {
        const QString config = m_tmp->filePath("home/.config");
        QDir().mkpath(config);
        QProcess mount;
        mount.start("mount", {"-t", "tmpfs", "-o", "size=256k", "tmpfs", config});
        if (!mount.waitForFinished(10000) || mount.exitCode() != 0)
            QSKIP("cannot mount a tmpfs here (the tests need root)");
        const auto unmount = qScopeGuard([config] { QProcess::execute("umount", {"-l", config}); });
        QDir().mkpath(config + "/app.skein.desktop");
        const QString storage = config + "/app.skein.desktop/storage.json";
        const QByteArray seeded = "{\n  \"silenceStart\": \"false\",\n  \"language\": \"en\"\n}\n";
        {
            QFile f(storage);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(seeded);
        }
        {
            QFile filler(config + "/filler");
            QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            const QByteArray block(4096, 'f');
            while (filler.write(block) == block.size()) {
            }
            while (filler.write("f", 1) == 1) {
            }
        }

        QProcess trayer;
        QVERIFY(startTray(trayer));
        QProcess *app = launchFirst();
        QVERIFY(app);
        QTRY_VERIFY_WITH_TIMEOUT(windowVisible(), 15000);
        const auto servers = [app] {
            QProcess pgrep;
            pgrep.start("pgrep", {"-P", QString::number(app->processId()), "-f", "server"});
            pgrep.waitForFinished(5000);
            return pgrep.readAllStandardOutput().trimmed();
        };
        QTRY_VERIFY_WITH_TIMEOUT(!servers().isEmpty(), 20000); // the page's start-up got to the Home view

        QProcess geometry;
        geometry.start("xdotool", {"getdisplaygeometry"});
        QVERIFY(geometry.waitForFinished(5000));
        const QString x = QString::number(QString(geometry.readAll()).split(' ').value(0).toInt() - 12);
        QCOMPARE(xdotool({"mousemove", x, "12", "click", "--repeat", "2", "--delay", "80", "1"}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!windowVisible(), 10000); // hidden, as the tray leaves it
        QVERIFY(openTrayMenu(x));
        QVERIFY(QTest::qWaitFor([] { return clickMenuItem(false); }, 5000)); // Quit
        QVERIFY(app->waitForFinished(15000));
        QCOMPARE(app->exitStatus(), QProcess::NormalExit);
        QCOMPARE(app->exitCode(), 0);
        QFile f(storage);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), seeded);
        const QByteArray output = app->readAllStandardOutput() + app->readAllStandardError();
        QVERIFY2(!output.contains("[SD] Stopping"), output.constData());
        trayer.kill();
        trayer.waitForFinished(5000);
    }

    void trayMenuAndDoubleClick()
    {
        QProcess trayer;
        QVERIFY(startTray(trayer));
        QProcess *app = launchFirst();
        QVERIFY(app);
        QTRY_VERIFY_WITH_TIMEOUT(windowVisible(), 15000); // shown by the start, like the page does

        // The only icon in the tray sits at the right end of trayer's bar.
        QProcess geometry;
        geometry.start("xdotool", {"getdisplaygeometry"});
        QVERIFY(geometry.waitForFinished(5000));
        const int width = QString(geometry.readAll()).split(' ').value(0).toInt();
        QVERIFY(width > 0);
        const QString x = QString::number(width - 12);
        const auto onIcon = [&](const QStringList &click) {
            QCOMPARE(xdotool(QStringList{"mousemove", x, "12", "click"} + click), 0);
        };

        onIcon({"--repeat", "2", "--delay", "80", "1"});
        QTRY_VERIFY_WITH_TIMEOUT(!windowVisible(), 10000);
        QCOMPARE(app->state(), QProcess::Running); // hidden, still running
        onIcon({"--repeat", "2", "--delay", "80", "1"});
        QTRY_VERIFY_WITH_TIMEOUT(windowVisible(), 10000);
        onIcon({"--repeat", "2", "--delay", "80", "1"});
        QTRY_VERIFY_WITH_TIMEOUT(!windowVisible(), 10000);

        // The menu: Show, separator, Quit.
        QVERIFY(openTrayMenu(x));
        QVERIFY(QTest::qWaitFor([] { return clickMenuItem(true); }, 5000)); // Show
        QTRY_VERIFY_WITH_TIMEOUT(windowVisible(), 10000);
        onIcon({"--repeat", "2", "--delay", "80", "1"});
        QTRY_VERIFY_WITH_TIMEOUT(!windowVisible(), 10000);
        QVERIFY(openTrayMenu(x));
        QVERIFY(QTest::qWaitFor([] { return clickMenuItem(false); }, 5000)); // Quit
        QVERIFY(app->waitForFinished(10000));
        QCOMPARE(app->exitStatus(), QProcess::NormalExit);
        QCOMPARE(app->exitCode(), 0);
        trayer.kill();
        trayer.waitForFinished(5000);
    }
};

QTEST_GUILESS_MAIN(TestHostE2E)
#include "host_e2e.moc"
