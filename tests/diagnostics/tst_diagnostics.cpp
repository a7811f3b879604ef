// The diagnostics archive from real parts: the stand-in server, Debian's rclone and a FUSE mount, with
// secrets planted everywhere one can live; the archive is unpacked with tar and searched. And the
// dialog that shows its files before the system's save dialog writes it.

#include "core/pageerror.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/redaction.h"
#include "diagnostics/tarball.h"
#include "locales/i18n.h"
#include "mounts/mountstate.h"
#include "mounts/mountstore.h"
#include "mounttestenv.h"
#include "server/serverstore.h"
#include "settings/preferences.h"
#include "shell/busybutton.h"
#include "shell/diagnosticsdialog.h"
#include "shell/toasts.h"
#include "testhost.h"

#include <QApplication>
#include <QDirIterator>
#include <QFileDialog>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>
#include <QTreeWidget>

#include <memory>

namespace skein::test {
using MountTestEnv = MountTestEnvOf<TestHost>;
} // namespace skein::test

using namespace skein;
using namespace skein::test;
using nlohmann::ordered_json;

namespace {
// In milliseconds: how long a real mount may take to show up in the system.
constexpr int mountTimeout = 30000;

// Returns what tar printed. After a crash or a non-zero exit code the text starts with "tar
// failed: ", and callers test for that prefix.
QString runTar(const QStringList &args)
{
    QProcess tar;
    // Error messages go into the same text, so a failed check can show them.
    tar.setProcessChannelMode(QProcess::MergedChannels);
    // Listed times in UTC, whatever the machine's zone.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    tar.setProcessEnvironment(env);
    tar.start(QStringLiteral("tar"), args);
    tar.waitForFinished(60000);
    const QString out = QString::fromUtf8(tar.readAll());
    return tar.exitStatus() == QProcess::NormalExit && tar.exitCode() == 0 ? out : QStringLiteral("tar failed: ") + out;
}

// Every file under \a root, by its path relative to it.
QMap<QString, QByteArray> unpacked(const QString &root)
{
    QMap<QString, QByteArray> files;
    // Hidden files are included, so an unexpected dot file would be counted and searched too.
    // Folders are walked but not listed.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly))
            files.insert(QDir(root).relativeFilePath(f.fileName()), f.readAll());
    }
    return files;
}

// A file that cannot be opened reads as empty, which callers cannot tell from a file that is
// empty.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failing QVERIFY marks the test as failed but returns only from this helper; the calling test
// goes on.
void appendTo(const QString &path, const QByteArray &text)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::Append));
    f.write(text);
}

// Runs the event loop until the coroutine has finished, which lets a plain test function use
// asynchronous calls in order.
template <typename T> T awaitValue(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

// Values that are not strings come back as their JSON text, so an unexpected null appears as
// "null" in a failed comparison instead of throwing.
QString str(const ordered_json &value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString::fromStdString(value.dump());
}
} // namespace

// The tests share no members. Each builds its own temporary folder, host and stores, so they can
// run alone or in any order.
class TestDiagnostics : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void archiveUnpacksWithTar();
    void refusedNames_data();
    void refusedNames();
    void archiveHoldsNoSecret();
    void dialogShowsFilesThenSaves();
    void dialogCancels();
};

// Long paths take ustar's prefix field; contents of any kind come back byte for byte.
void TestDiagnostics::archiveUnpacksWithTar()
{
    QTemporaryDir dir;
    // 179 characters, more than the 100 that ustar's name field holds. Split at the last slash, 94
    // characters go into the prefix field and 84 into the name, which fits both.
    const QString longName = QStringLiteral("top/") + QString(90, u'a') + u'/' + QString(80, u'b') + ".log";
    // Every byte value three times, 768 bytes in all. That is one and a half tar blocks, so the
    // padding of the last block is tested as well.
    QByteArray binary;
    for (int i = 0; i < 256 * 3; ++i)
        binary.append(char(i % 256));
    // The sizes cover the block borders: an empty file has no data block, and 513 bytes go one
    // byte past the first block of 512. The names include nested folders and non-ASCII letters.
    const QList<ArchiveFile> files{{"top/summary.txt", "one\ntwo\n"},
                                   {"top/empty.log", {}},
                                   {"top/deep/er/binary.bin", binary},
                                   {longName, QByteArray(513, 'x')},
                                   {"top/中文.txt", "ünïcödé\n"}};
    // 2023-11-14 22:13:20 UTC, which the listing below shows to the minute.
    const QDateTime time = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    const QString archive = dir.filePath("a.tar.gz");
    {
        // The inner block closes the file, so that all bytes are on disk before tar opens it.
        QFile out(archive);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(tarGz(files, time));
    }
    const QString listing = runTar({"-tvzf", archive});
    QVERIFY2(!listing.startsWith("tar failed"), qPrintable(listing));
    // Eight bytes is the length of "one\ntwo\n". Owner and group are 0/0, so the archive does not
    // carry the ids of the user who made it.
    QVERIFY2(listing.contains(QRegularExpression("-rw-r--r-- 0/0 +8 2023-11-14 22:13 top/summary.txt\n")),
             qPrintable(listing));
    // Nested folders have entries of their own, with a mode that allows entering them.
    QVERIFY2(listing.contains(QRegularExpression("drwxr-xr-x 0/0 +0 2023-11-14 22:13 top/deep/er/\n")),
             qPrintable(listing));
    const QString into = dir.filePath("out");
    QDir().mkpath(into);
    const QString result = runTar({"-xzf", archive, "-C", into});
    QVERIFY2(!result.startsWith("tar failed"), qPrintable(result));
    const auto got = unpacked(into);
    // Catches extra and missing files. The lookup below returns empty contents for an absent name,
    // so it would not be enough by itself.
    QCOMPARE(got.size(), files.size());
    for (const ArchiveFile &file : files)
        QCOMPARE(got.value(file.name), file.contents);
}

// Names that would unpack outside the target folder, or that the format cannot hold.
void TestDiagnostics::refusedNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("absolute") << "/etc/passwd";
    // "top/.." is the target folder itself, and the second ".." leaves it.
    QTest::newRow("climbs out") << "top/../../x";
    QTest::newRow("empty part") << "top//x";
    QTest::newRow("empty") << "";
    // The only slash is at position 120, so the last part would need 120 characters in a field of
    // 100. The prefix would fit, which makes the length of the name part the reason for refusal.
    QTest::newRow("too long for ustar") << QString(120, u'c') + u'/' + QString(120, u'd');
}

void TestDiagnostics::refusedNames()
{
    QFETCH(QString, name);
    QVERIFY_THROWS_EXCEPTION(PageError, tarGz({{name, "x"}}, QDateTime::currentDateTimeUtc()));
}

// Canaries in every place a secret can live; none may reach the archive, and every part must.
void TestDiagnostics::archiveHoldsNoSecret()
{
    // The test makes a real mount, which needs the FUSE device.
    if (!QFile::exists(QStringLiteral("/dev/fuse")))
        QSKIP("no /dev/fuse here");
    MountTestEnv env;
    QVERIFY2(env.ok(), qPrintable(env.error()));
    DesktopHost &host = env.host();
    ServerStore &server = env.server();
    QStringList canaries;
    // Makes a marker such as CANARY-jwt-7f3a9 and records it in the same step, so no planted
    // secret can be missed by the search at the end. The place in its name tells which one leaked.
    const auto canary = [&canaries](const char *where) {
        canaries << QStringLiteral("CANARY-%1-7f3a9").arg(QLatin1String(where));
        return canaries.last();
    };

    // config.json, nested; one of its secrets also turns up without a key in the server's log.
    const QString configPath = env.path("data/config.json");
    // Starts from the existing file and adds to it, so the settings the server needs, such as its
    // port, stay as they are.
    ordered_json config = ordered_json::parse(readFile(configPath).toStdString());
    const int port = config["scheme"]["http_port"].get<int>();
    // Kept in a variable because it is planted twice: under its key here, and later in a log line
    // with nothing beside it to mark it as secret.
    const QString dbPassword = canary("dbpass");
    config["jwt_secret"] = canary("jwt").toStdString();
    // The user name is not secret and must survive, which shows that values are redacted one by
    // one and not whole sections.
    config["database"] = {{"user", "skein-db-user"}, {"password", dbPassword.toStdString()}};
    // Secrets inside an array of objects are reached only if the redaction walks lists as well as
    // objects.
    config["sso"]["providers"] = ordered_json::array(
        {ordered_json{{"client_id", "visible-client"}, {"client_secret", canary("sso").toStdString()}}});
    config["proxy"] = QStringLiteral("http://cfg:%1@127.0.0.1:1").arg(canary("cfgproxy")).toStdString();
    {
        QFile out(configPath);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(QByteArray::fromStdString(config.dump(2)));
    }

    // The in-memory server log, colour codes and all.
    server.addLog(QStringLiteral("GET /api/me Authorization: %1").arg(canary("apiheader")));
    // The second argument decides the "[SD]" mark that is expected in front of this line further
    // down.
    server.addLog(QStringLiteral("Admin token: \"%1\"").arg(canary("admintoken")), true);
    server.addLog(QStringLiteral("username: admin\npassword: %1").arg(canary("adminpass")));
    // The colour code stands between the key and its value, so the secret is recognised only if
    // such codes do not get in the way of the match.
    server.addLog(QStringLiteral("\x1b[33mtoken=\x1b[0m%1 sent").arg(canary("ansi")));
    // No key word comes before the password. It can be found only by its value, known from
    // config.json.
    server.addLog(QStringLiteral("connecting to the database with %1").arg(dbPassword));
    // The server's own log file.
    appendTo(env.path("data/log/log.log"), QStringLiteral("bearer_token = %1\nretry with Bearer %2\n")
                                               .arg(canary("logfile"), canary("logfilebearer"))
                                               .toUtf8());

    // Stored settings: the proxy with credentials, and a secret-named key of some later version.
    server.preferences().setHttpProxy(QStringLiteral("http://proxyuser:%1@127.0.0.1:3128").arg(canary("proxy")));
    // No setting of this name is used elsewhere in the test; its name alone has to mark it as
    // secret.
    host.storageSet(QStringLiteral("futureApiToken"), canary("stored"));
    // A stored mount record whose options hold secrets, and so does its log.
    MountState seeded;
    MountRecord record;
    record.id = QStringLiteral("seededRecord_0123456");
    record.settings.src = QStringLiteral("/local");
    record.settings.dst = env.newMountPoint(QStringLiteral("seeded"));
    // Two spellings of an option: the value after an equals sign and the value as the next word.
    record.settings.customArgs =
        QStringLiteral("--webdav-pass=%1 --webdav-bearer-token %2").arg(canary("argpass"), canary("argtoken"));
    seeded.mounts << record;
    // Stored before the MountStore is built, because the store has to know the record from the
    // start: it is looked up on the next line.
    host.storageSet(QStringLiteral("mount"), mountStateToStored(seeded));
    MountStore store(host, server);
    store.find(record.id)->addNote(QStringLiteral("Authorization: Bearer %1").arg(canary("mountlog")));
    store.find(record.id)->addNote(QStringLiteral("url=http://u:%1@127.0.0.1/dav").arg(canary("mountlogurl")));

    // A real mount: its mount.conf (the token gate's address, no secret), a mount table line, rclone's
    // own log.
    MountSettings settings;
    settings.src = QStringLiteral("/local");
    settings.dst = env.newMountPoint(QStringLiteral("real"));
    // An empty failure text means that the task succeeded. The mount itself may appear later,
    // hence the wait below.
    const QString failure = settle(store.add(settings)).failure();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QTRY_VERIFY_WITH_TIMEOUT(isMountPoint(settings.dst), mountTimeout);
    const QString token = awaitValue(server.queryAdminToken());
    // The configuration of a running mount must not contain the token in plain text. An empty
    // token would fail here, since every text contains an empty one.
    QVERIFY(!readFile(env.path("data/mount.conf")).contains(token.toUtf8()));
    // The real token joins the planted ones, so the search covers a secret that the program made
    // itself.
    canaries << token;

    // Three steps: gather the input, turn it into redacted files, pack them. The time in the input
    // serves for both the archive and the folder name, so the folder can be found again after
    // unpacking.
    const DiagnosticsInput input = awaitValue(gatherDiagnostics(host, &server, &store));
    const QList<ArchiveFile> files = diagnosticsFiles(input);
    QTemporaryDir dir;
    const QString archive = dir.filePath("diagnostics.tar.gz");
    {
        QFile out(archive);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(tarGz(files, input.time));
    }
    const QString result = runTar({"-xzf", archive, "-C", dir.path()});
    QVERIFY2(!result.startsWith("tar failed"), qPrintable(result));
    const QString top = diagnosticsFolder(input.time);
    const auto got = unpacked(dir.filePath(top));
    QCOMPARE(got.size(), files.size());

    // Every unpacked file is searched for every secret, not just the file in which it was planted.
    for (auto it = got.cbegin(); it != got.cend(); ++it)
        for (const QString &secret : std::as_const(canaries))
            QVERIFY2(!it.value().contains(secret.toUtf8()), qPrintable(secret + " in " + it.key()));

    const QString summary = QString::fromUtf8(got.value("summary.txt"));
    QVERIFY2(summary.contains("Program:         3.62.0"), qPrintable(summary));
    QVERIFY2(summary.contains("Qt:              " + QString::fromLatin1(qVersion())), qPrintable(summary));
    QVERIFY2(summary.contains("rclone:          rclone v1."), qPrintable(summary));
    QVERIFY2(summary.contains(QRegularExpression("Server:          \\S")), qPrintable(summary));
    QVERIFY2(summary.contains("FUSE:            /dev/fuse found"), qPrintable(summary));
    QVERIFY2(summary.contains(QRegularExpression("fusermount:      /\\S*fusermount")), qPrintable(summary));
    // Only the labels are compared, because the values depend on the machine. The last entry is
    // the exception: the seeded record and the real mount make two, of which one runs.
    for (const char *part : {"System:          ", "Desktop:         ", "Session type:    ", "Window system:   ",
                             "Tray:            ", "Notifications:   ", "Mounts:          2, 1 running"})
        QVERIFY2(summary.contains(QLatin1String(part)), part);

    // The mount table's own line for our mount, and none for the seeded record that is not mounted.
    const QString mounts = QString::fromUtf8(got.value("mounts.txt"));
    // Takes everything after the heading, so records listed above it do not count as table lines.
    const QStringList tableLines =
        mounts.section("mount table at their destinations:\n", 1).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(tableLines.size(), 1);
    // The spaces around the path make it match as a whole field: a mount at /x/real2 would not
    // pass for /x/real.
    QVERIFY2(tableLines.first().contains(" " + settings.dst + " ") &&
                 tableLines.first().contains(" - fuse.rclone skein:"),
             qPrintable(mounts));
    QVERIFY(mounts.contains(record.id + "  /local -> " + record.settings.dst + "  (not running)"));

    const QString serverLog = QString::fromUtf8(got.value("server.log"));
    QVERIFY(serverLog.contains("Authorization: <redacted>"));
    QVERIFY(serverLog.contains("[SD] Admin token: \"<redacted>\""));
    QVERIFY(serverLog.contains("token=<redacted> sent"));
    QVERIFY(serverLog.contains("connecting to the database with <redacted>"));
    const QString logFile = QString::fromUtf8(got.value("server-log-file.log"));
    QVERIFY(logFile.contains("bearer_token = <redacted>"));
    QVERIFY(logFile.contains("retry with Bearer <redacted>"));

    // Parsing succeeds only if the redaction left valid JSON, and the port has to be a number
    // still.
    const ordered_json savedConfig = ordered_json::parse(got.value("config.json").toStdString());
    QCOMPARE(savedConfig["scheme"]["http_port"].get<int>(), port);
    QCOMPARE(str(savedConfig["database"]["user"]), "skein-db-user");
    QCOMPARE(str(savedConfig["database"]["password"]), "<redacted>");
    QCOMPARE(str(savedConfig["jwt_secret"]), "<redacted>");
    QCOMPARE(str(savedConfig["sso"]["providers"][0]["client_id"]), "visible-client");
    QCOMPARE(str(savedConfig["sso"]["providers"][0]["client_secret"]), "<redacted>");
    // The whole part before the @ is replaced, user name included, while host and port stay
    // readable.
    QCOMPARE(str(savedConfig["proxy"]), "http://<redacted>@127.0.0.1:1");

    const QString conf = QString::fromUtf8(got.value("mount.conf"));
    QVERIFY2(conf.contains(QStringLiteral("url = http://127.0.0.1:%1/dav").arg(host.tokenGate().port())),
             qPrintable(conf));
    QVERIFY2(conf.contains("bearer_token_command = "), qPrintable(conf)); // a command, redacted as any token setting

    const ordered_json stored = ordered_json::parse(got.value("settings.json").toStdString());
    QCOMPARE(str(stored["httpProxy"]), "http://<redacted>@127.0.0.1:3128");
    QCOMPARE(str(stored["futureApiToken"]), "<redacted>");
    const auto &records = stored["mount"]["state"]["mounts"];
    QCOMPARE(records.size(), size_t(2));
    // Both option names remain, so a reader still sees which options were set.
    QCOMPARE(str(records[0]["customArgs"]), "--webdav-pass=<redacted> --webdav-bearer-token <redacted>");
    QCOMPARE(str(records[1]["dst"]), settings.dst);

    // One log per record, in the store's order.
    const QString seededLog = QString::fromUtf8(got.value("mount-logs/1-" + record.id + ".log"));
    // Compared in full: the log holds the two notes, each ended by a line break, and nothing else.
    QCOMPARE(seededLog, QStringLiteral("Authorization: Bearer <redacted>\nurl=http://<redacted>@127.0.0.1/dav\n"));
    // File numbers start at 1 while the list starts at 0, so the record at index 1 has its log in
    // a file beginning with "2-".
    const QString realId = store.mounts().at(1)->id();
    QVERIFY(got.value("mount-logs/2-" + realId + ".log").startsWith("start mounting...\n"));

    // Ends the real mount while the store and the environment are still alive; both are destroyed
    // when the function returns.
    QVERIFY(settle(store.mounts().at(1)->unmount()).failure().isEmpty());
}

// What the user sees: the files with their sizes, then the system's save dialog; the archive saved
// is the one listed.
void TestDiagnostics::dialogShowsFilesThenSaves()
{
    QTemporaryDir dir;
    DesktopHost host(HostPaths{QStringLiteral(SKEIN_BIN_DIR), dir.filePath("data"), dir.filePath("storage.json")});
    QDir().mkpath(host.dataDir());
    Preferences prefs(host);
    I18n i18n(host, prefs);
    // Set explicitly because the title, the size format and the toast are compared in English.
    i18n.setLanguage(QStringLiteral("en"));
    Preferences serverPrefs(host);
    ServerStore server(host, serverPrefs);
    server.setDataDir(host.dataDir());
    // Planted so that the saved archive can be searched for it at the end.
    server.addLog(QStringLiteral("password: hunter2222"));
    QWidget window;
    window.resize(800, 744);
    auto *toasts = new Toasts(&window);
    host.setMainWindow(&window);
    window.show();

    DiagnosticsDialog *dialog = DiagnosticsDialog::openOver(PageContext{host, i18n, server, nullptr, toasts}, &window);
    QVERIFY(dialog->isOpen());
    QCOMPARE(dialog->title(), QStringLiteral("Save diagnostics"));
    // Gathering runs after the dialog has opened. Until it is done the save button is busy and
    // there are no files to list.
    QVERIFY(dialog->saveButton()->isBusy());
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->files().isEmpty(), 20000);
    QVERIFY(!dialog->saveButton()->isBusy());
    QCOMPARE(dialog->fileList()->topLevelItemCount(), dialog->files().size());
    for (int i = 0; i < dialog->files().size(); ++i) {
        const QTreeWidgetItem *row = dialog->fileList()->topLevelItem(i);
        // The stored name has the archive's top folder in front, and the row shows only what
        // follows it: a name ending in "/summary.txt" is listed as "summary.txt".
        QVERIFY(dialog->files().at(i).name.startsWith("skein-diagnostics-"));
        QVERIFY(dialog->files().at(i).name.endsWith(u'/' + row->text(0)));
        // One decimal, with units that are powers of 1024: 1536 bytes would be shown as 1.5 kB.
        QCOMPARE(row->text(1),
                 QLocale(QStringLiteral("en"))
                     .formattedDataSize(dialog->files().at(i).contents.size(), 1, QLocale::DataSizeTraditionalFormat));
    }
    QStringList names;
    for (int i = 0; i < dialog->fileList()->topLevelItemCount(); ++i)
        names << dialog->fileList()->topLevelItem(i)->text(0);
    // The order is part of the check. The page context has no mount store, so no mount logs are
    // listed, while the other seven names are.
    QCOMPARE(names, (QStringList{"summary.txt", "mounts.txt", "server.log", "server-log-file.log", "config.json",
                                 "mount.conf", "settings.json"}));

    // Connected before the click, so the signal cannot be missed.
    QSignalSpy saved(dialog, &DiagnosticsDialog::saved);
    dialog->saveButton()->click();
    QFileDialog *files = nullptr;
    // The lambda is called again on each poll. It also leaves the dialog it found in files, which
    // is used right after the wait.
    QTRY_VERIFY([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if ((files = qobject_cast<QFileDialog *>(w)) && w->isVisible())
                return true;
        return false;
    }());
    QCOMPARE(files->windowTitle(), QStringLiteral("Save diagnostics"));
    QCOMPARE(QFileInfo(files->selectedFiles().value(0)).fileName(), dialog->archiveName());
    QVERIFY(dialog->archiveName().endsWith(".tar.gz"));
    const QString target = dir.filePath("sent.tar.gz");
    // A different name from the suggested one, to show that the user's choice decides where the
    // archive goes.
    files->selectFile(target);
    static_cast<QDialog *>(files)->accept(); // QFileDialog hides its accept()
    // Writing finishes after accept() has returned, so the signal and the toast are both waited
    // for.
    QTRY_COMPARE(saved.size(), 1);
    QCOMPARE(saved.first().first().toString(), target);
    QTRY_VERIFY(!toasts->toasts().isEmpty());
    QCOMPARE(toasts->toasts().last()->text(), "Diagnostics saved to " + target);

    const QString listing = runTar({"-tzf", target});
    QVERIFY2(listing.contains("/summary.txt\n") && listing.contains("/settings.json\n"), qPrintable(listing));
    QVERIFY(!readFile(target).isEmpty());
    const QString into = dir.filePath("out");
    QDir().mkpath(into);
    // Unpacked in full, because the archive is compressed and searching its bytes directly would
    // prove nothing.
    QVERIFY(!runTar({"-xzf", target, "-C", into}).startsWith("tar failed"));
    for (const QByteArray &contents : unpacked(into))
        QVERIFY(!contents.contains("hunter2222"));
    // Saved: the dialog is gone.
    QTRY_VERIFY(window.findChildren<DiagnosticsDialog *>().isEmpty());
}

// Cancelling after the files are listed must destroy the dialog without opening the system's save
// dialog. The texts are checked in Chinese here.
void TestDiagnostics::dialogCancels()
{
    QTemporaryDir dir;
    DesktopHost host(HostPaths{QStringLiteral(SKEIN_BIN_DIR), dir.filePath("data"), dir.filePath("storage.json")});
    Preferences prefs(host);
    I18n i18n(host, prefs);
    i18n.setLanguage(QStringLiteral("zh-CN"));
    Preferences serverPrefs(host);
    ServerStore server(host, serverPrefs);
    QWidget window;
    window.resize(800, 744);
    window.show();
    DiagnosticsDialog *dialog = DiagnosticsDialog::openOver(PageContext{host, i18n, server, nullptr, nullptr}, &window);
    QCOMPARE(dialog->title(), QStringLiteral("保存诊断信息"));
    QCOMPARE(dialog->cancelButton()->text(), QStringLiteral("取消"));
    // Waits for the gathering to finish, so what is tested is cancelling a filled list and not an
    // unfinished one.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->files().isEmpty(), 20000);
    // Becomes null when the dialog is deleted. The plain pointer would keep its old value and
    // could not show that.
    QPointer<DiagnosticsDialog> watched(dialog);
    dialog->cancelButton()->click();
    QTRY_VERIFY(!watched);
    // Other top-level widgets may exist; only a visible file dialog counts as a failure.
    for (QWidget *w : QApplication::topLevelWidgets())
        QVERIFY(!qobject_cast<QFileDialog *>(w) || !w->isVisible());
}

// The dialogs are widgets and need a QApplication, which this macro creates before running the
// tests.
QTEST_MAIN(TestDiagnostics)
#include "tst_diagnostics.moc"
