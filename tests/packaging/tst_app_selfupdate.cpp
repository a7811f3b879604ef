// A real self-update, as a user meets it: versions N and N+1 released with scripts/release and a key
// made for the tests, N installed per user with the release's install-user, N+1 served on loopback;
// in the running program "Check update" -> "Yes" relaunches it as N+1 from the same folder, and
// the files the user keeps beside it are untouched. A file written into a mount with a write cache
// a second before "Yes" reaches the server: the relaunch takes the program's clean way down, which
// waits for rclone's queued uploads.

#include "desktoplauncher.h"
#include "scopes.h"
#include "testhttpserver.h"
#include "updatermanifest.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>

#include <signal.h>
#include <sys/stat.h>

using namespace skein::e2e;

namespace {

const QString kId = QStringLiteral("app.skein.SkeinDesktop");
const QList<QColor> kPrimary{QColor("#2563eb"), QColor("#5b93ff")}; // light, dark

QString run(const QString &program, const QStringList &args, const QProcessEnvironment &env, int *status)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setProcessEnvironment(env);
    p.start(program, args);
    p.waitForFinished(180000);
    *status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAll());
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file under \a dir with its contents' hash, except those \a skip names.
QMap<QString, QByteArray> snapshot(const QString &dir)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(dir).relativeFilePath(path),
                     QCryptographicHash::hash(fileBytes(path), QCryptographicHash::Sha256).toHex());
    }
    return files;
}

QList<QRect> primaryPatches()
{
    const QImage shot = screenshot();
    QList<QRect> found;
    // Buttons only: the current tab's underline is of the same colour, and its width follows the focus.
    for (const QColor &c : kPrimary)
        for (const Patch &p : patches(shot, c, 150))
            if (p.rect.height() >= 12)
                found << p.rect;
    return found;
}

QList<qint64> programProcesses(const QString &program)
{
    QList<qint64> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (number && QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() == program)
            found << pid;
    }
    return found;
}

void killTree(qint64 pid)
{
    for (qint64 child : children(pid, QByteArray()))
        ::kill(static_cast<pid_t>(child), SIGKILL);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
}

} // namespace

class TestAppSelfUpdate : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    QProcessEnvironment m_env;

    QString release(const QString &program, const QString &out, const QString &notes = {})
    {
        int status = 0;
        const QString log =
            run(QStringLiteral(SKEIN_SOURCE_DIR "/scripts/release"),
                {"--build", QStringLiteral(SKEIN_BIN_DIR "/.."), "--program", program, "--key", SKEIN_UPDATE_TEST_KEY,
                 "--url", QStringLiteral("http://127.0.0.1:%1/").arg(SKEIN_UPDATE_TEST_PORT), "--out", out, "--notes",
                 notes},
                m_env, &status);
        return status == 0 ? QString() : log;
    }

private slots:
    void updatesItselfFromOurOwnReleases()
    {
        // The user's folders beside the program are theirs alone, as the updater requires.
        ::umask(022);
        const QString home = m_tmp.filePath("home");
        QDir().mkpath(home);
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert("HOME", home);
        m_env.remove("XDG_DATA_HOME");
        const QString now = QStringLiteral(SKEIN_VERSION), next = QStringLiteral(SKEIN_NEXT_VERSION);

        // Two releases, each the exact forms the updater reads.
        const QString rel = release(SKEIN_NOW_PROGRAM, m_tmp.filePath("now"));
        QVERIFY2(rel.isEmpty(), qPrintable(rel));
        // Release notes holding every control character, quotes and backslashes.
        QString releaseNotes = QStringLiteral("Fixes \"quoted\" things, a back\\slash, ünïcode ✓:");
        for (char16_t c = 0x01; c < 0x20; ++c)
            releaseNotes += QChar(c);
        releaseNotes += QChar(0x7f);
        const QString rel2 = release(SKEIN_NEXT_PROGRAM, m_tmp.filePath("next"), releaseNotes);
        QVERIFY2(rel2.isEmpty(), qPrintable(rel2));
        const QString folderNow = m_tmp.filePath("now/skein-desktop-" + now);
        QCOMPARE(fileBytes(folderNow + "/skein-desktop.version"), (now + "\n").toUtf8());
        QVERIFY(!QFileInfo::exists(folderNow + "/skein")); // no release presents the stand-in as the server
        QVERIFY(QFileInfo(folderNow + "/rclone").isExecutable());
        const QString package = "skein-desktop-" + next + "-linux-x86_64.tar.gz";
        const QByteArray manifest = fileBytes(m_tmp.filePath("next/latest.json"));
        const auto doc = nlohmann::json::parse(manifest.toStdString());
        QCOMPARE(QString::fromStdString(doc["version"]), next);
        const auto &entry = doc["platforms"]["linux-x86_64"];
        QCOMPARE(QString::fromStdString(entry["url"]),
                 QStringLiteral("http://127.0.0.1:%1/").arg(SKEIN_UPDATE_TEST_PORT) + package);
        const QByteArray archive = fileBytes(m_tmp.filePath("next/" + package));
        QCOMPARE(entry["size"].get<qint64>(), archive.size());
        QCOMPARE(QByteArray::fromBase64(QByteArray::fromStdString(entry["signature"])),
                 fileBytes(m_tmp.filePath("next/" + package + ".minisig")));
        // The program's own reader gets back exactly what was released.
        const skein::UpdateManifest read = skein::parseManifest(manifest, skein::updateTarget());
        QCOMPARE(read.notes, releaseNotes);
        QCOMPARE(read.version, next);
        QCOMPARE(read.url, QString::fromStdString(entry["url"]));
        QCOMPARE(read.signature, QString::fromStdString(entry["signature"]));
        QCOMPARE(read.size, std::optional<qint64>(archive.size()));

        // N installed per user, the stand-in placed as the server, and the user's own files beside it.
        int status = 0;
        const QString log = run(folderNow + "/install-user", {}, m_env, &status);
        QVERIFY2(status == 0, qPrintable(log));
        const QString opt = home + "/.local/opt/skein-desktop";
        const QString program = opt + "/skein-desktop";
        QVERIFY(QFileInfo(program).isExecutable());
        const QStringList installed =
            QString::fromUtf8(fileBytes(opt + "/skein-desktop.installed")).split('\n', Qt::SkipEmptyParts);
        QVERIFY(installed.contains("skein-desktop") && installed.contains("rclone") &&
                installed.contains("skein-desktop.version"));
        QCOMPARE(QFileInfo(home + "/.local/bin/skein-desktop").symLinkTarget(), program);
        QVERIFY(fileBytes(home + "/.local/share/applications/" + kId + ".desktop")
                    .contains("\nExec=\"" + program.toUtf8() + "\"\n"));
        QVERIFY(QFileInfo::exists(home + "/.local/share/icons/hicolor/512x512/apps/" + kId + ".png"));
        QVERIFY(QFile::copy(QStringLiteral(SKEIN_BIN_DIR "/skein"), opt + "/skein"));
        QFile::setPermissions(opt + "/skein", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir().mkpath(opt + "/mine");
        QFile notes(opt + "/notes.txt"), data(opt + "/mine/data.bin");
        QVERIFY(notes.open(QIODevice::WriteOnly) && notes.write("my notes\n") > 0);
        QVERIFY(data.open(QIODevice::WriteOnly) && data.write(QByteArray(4096, '\x5a')) > 0);
        notes.close();
        data.close();
        QMap<QString, QByteArray> mine = snapshot(opt);
        for (const QString &f : installed)
            mine.remove(f);
        mine.remove("skein-desktop.installed");
        QCOMPARE(mine.keys(), (QStringList{"mine/data.bin", "notes.txt", "skein"}));

        // N+1 served on loopback.
        TestHttpServer server(SKEIN_UPDATE_TEST_PORT);
        QVERIFY2(server.isListening(), "the update test port is taken");
        server.serve("/latest.json", manifest);
        server.serve("/" + package, archive);

        // An update cut short earlier left its staging folder there: the program clears it once it runs.
        const QString stale = opt + "/.skein-desktop-update-Xy12Zw";
        QVERIFY(QDir().mkpath(stale + "/tree/share"));
        QFile leftover(stale + "/package.tar.gz");
        QVERIFY(leftover.open(QIODevice::WriteOnly) && leftover.write(archive.left(4096)) > 0);
        leftover.close();

        // One mount with a write cache on a Local storage of the server. rclone holds a written file
        // back for 30 s, so it is still queued when the relaunch comes and only the clean way down
        // can wait for it.
        const QString storage = m_tmp.filePath("storage"), dst = m_tmp.filePath("mnt");
        QDir().mkpath(storage);
        QDir().mkpath(dst);
        const QString fusermount = skein::scopes::resolveProgram(skein::Program::Fusermount, QString());
        const auto unmount = qScopeGuard([fusermount, dst] { runTool(fusermount, {QStringLiteral("-uz"), dst}); });
        Launch app(opt, home);
        app.seed({{QStringLiteral("language"), QStringLiteral("en")},
                  {QStringLiteral("mount"),
                   Launch::mountRecord(dst, QStringLiteral("writes"), QStringLiteral("--vfs-write-back 30s"))}});
        app.useOwnPort();
        // The relaunched program inherits the output of the first: a file, not a pipe nobody reads.
        app.process().setStandardOutputFile(m_tmp.filePath("program.log"), QIODevice::Append);
        app.process().setStandardErrorFile(m_tmp.filePath("program.log"), QIODevice::Append);
        QVERIFY(app.start());
        QVERIFY2(app.waitForWindow(), fileBytes(m_tmp.filePath("program.log")).constData());
        QTRY_COMPARE_WITH_TIMEOUT(app.servers().size(), 1, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(stale), 30000);
        QVERIFY(QTest::qWaitFor([&] { return app.createLocalStorage(storage); }, 60000));
        QVERIFY(QTest::qWaitFor([&] { return app.mountState() == "mounted"; }, 60000));
        const QString window = visibleWindows(app.pid()).first();
        QByteArray geometry;
        runTool("xdotool", {"getwindowgeometry", "--shell", window}, &geometry);
        QPoint origin;
        for (const QByteArray &line : geometry.split('\n')) {
            if (line.startsWith("X="))
                origin.setX(line.mid(2).toInt());
            if (line.startsWith("Y="))
                origin.setY(line.mid(2).toInt());
        }

        // Settings, then "Check update" (the twin of the wide "Language" button beside it); the
        // dialog's "Yes" is the one new primary button.
        click(origin + QPoint(563, 55));
        QList<QRect> before;
        QRect language;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                before = primaryPatches();
                for (const QRect &r : before)
                    if (r.width() > 200)
                        language = r;
                return language.isValid();
            }(),
            30000);
        click(QPoint(language.right() + 12 + language.width() / 2, language.center().y()));
        QRect yes;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const QRect &r : primaryPatches())
                    if (!before.contains(r))
                        yes = r;
                return yes.isValid();
            }(),
            30000);
        {
            QFile late(dst + "/late.txt");
            QVERIFY(late.open(QIODevice::WriteOnly));
            QCOMPARE(late.write("written a second before the update"), 34);
        }
        QTest::qWait(1000); // the scenario: the update comes a second after the file was closed
        QVERIFY(!QFileInfo::exists(storage + "/late.txt")); // still in rclone's cache
        click(yes.center());
        QVERIFY(server.requests().contains("/latest.json"));

        // The program installs N+1 and relaunches it from the same folder.
        // (Waiting with the event loop running: this process serves the download.)
        QTRY_VERIFY_WITH_TIMEOUT(app.process().state() == QProcess::NotRunning, 120000);
        QCOMPARE(app.process().exitCode(), 0);
        // On the server before the old program was gone, not sent later from the new one's cache.
        QCOMPARE(fileBytes(storage + "/late.txt"), QByteArray("written a second before the update"));
        QVERIFY(server.requests().contains("/" + package));
        qint64 relaunched = 0;
        QTRY_VERIFY_WITH_TIMEOUT(!(programProcesses(program)).isEmpty(), 30000);
        relaunched = programProcesses(program).first();
        auto cleanup = qScopeGuard([relaunched] { killTree(relaunched); });
        QTRY_VERIFY2_WITH_TIMEOUT(!visibleWindows(relaunched).isEmpty(),
                                  fileBytes(m_tmp.filePath("program.log")).right(3000), 60000);
        QCOMPARE(run(program, {"--version"}, m_env, &status).trimmed(), "skein-desktop " + next);
        QCOMPARE(fileBytes(opt + "/skein-desktop.version"), (next + "\n").toUtf8());
        QCOMPARE(fileBytes(program), fileBytes(m_tmp.filePath("next/skein-desktop-" + next + "/skein-desktop")));

        // The user's files are exactly as they were.
        QMap<QString, QByteArray> after = snapshot(opt);
        for (auto it = mine.begin(); it != mine.end(); ++it)
            QCOMPARE(after.value(it.key()), it.value());
        QTRY_COMPARE_WITH_TIMEOUT(skein::e2e::children(relaunched, QByteArrayLiteral("server")).size(), 1, 60000);
    }
};

QTEST_GUILESS_MAIN(TestAppSelfUpdate)
#include "tst_app_selfupdate.moc"
