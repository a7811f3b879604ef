// The command-line contract of the stand-in server: what the desktop program runs and parses.
#include "devserverfixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <future>

using namespace skeintest;

// Runs the server executable as a child process and checks what a caller can see of it: exit
// codes, the text on each output stream and the files left in the data directory. The short
// commands run to completion through runSkein, each test on a temporary directory of its own, so
// state carries over just between runs that are given the same one. The server command is tried in
// three ways: through DevServer for a normal life from start to stop, as a bare QProcess when no
// configuration exists, and through runProgram when it has to give up by itself.
class TestDevServerCli : public QObject {
    Q_OBJECT

private slots:
    void refusesBadCommandLines_data();
    void refusesBadCommandLines();
    void version();
    void adminSetAndRandomPrintCredentials();
    void passwordIsStoredHashed();
    void tokenIsStableAndOwnerOnly();
    void concurrentCommandsKeepStateIntact();
    void cancel2fa();
    void serverRunsAndStopsCleanly();
    void serverCreatesConfigWithDefaultPort();
    void serverRefusesBadStart_data();
    void serverRefusesBadStart();
};

// Each row breaks one rule of the command line. version needs a data directory as well, which is
// why it appears without one and with an empty one.
void TestDevServerCli::refusesBadCommandLines_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("nothing") << QStringList{};
    QTest::newRow("unknown command") << QStringList{"serve", "--data=/tmp/x"};
    QTest::newRow("no data dir") << QStringList{"version"};
    QTest::newRow("empty data dir") << QStringList{"version", "--data="};
    QTest::newRow("admin alone") << QStringList{"admin", "--data=/tmp/x"};
    QTest::newRow("admin unknown") << QStringList{"admin", "reset", "--data=/tmp/x"};
    QTest::newRow("admin set without password") << QStringList{"admin", "set", "--data=/tmp/x"};
    QTest::newRow("extra word") << QStringList{"version", "now", "--data=/tmp/x"};
    QTest::newRow("unknown option") << QStringList{"server", "--data=/tmp/x", "--verbose"};
    QTest::newRow("log-std off server") << QStringList{"version", "--data=/tmp/x", "--log-std"};
    QTest::newRow("data twice") << QStringList{"version", "--data=/tmp/x", "--data=/tmp/y"};
}

void TestDevServerCli::refusesBadCommandLines()
{
    QFETCH(QStringList, args);
    const RunResult run = runSkein(args);
    // exitCode starts as -1, so a nonzero code alone would not prove that the program ended.
    QVERIFY(run.finished);
    QVERIFY(run.exitCode != 0);
    QVERIFY2(run.err.contains("usage:"), qPrintable(run.err));
    // The usage text belongs on the error stream; a caller that parses standard output must find
    // nothing there.
    QVERIFY(run.out.isEmpty());
}

void TestDevServerCli::version()
{
    QTemporaryDir dir;
    const RunResult run = runSkein({"version", "--data=" + dir.path()});
    QCOMPARE(run.exitCode, 0);
    // Trimming matters for the count: "a\n" would split into two pieces and pass as two lines.
    QVERIFY(run.out.trimmed().split('\n').size() >= 2);
    QVERIFY(run.out.contains("Version: v"));
}

void TestDevServerCli::adminSetAndRandomPrintCredentials()
{
    QTemporaryDir dir;
    const QString data = "--data=" + dir.path();
    // A password with blanks and a colon must come back whole.
    const QString chosen = QStringLiteral("s3cret pass: word");
    RunResult set = runSkein({"admin", "set", chosen, data});
    QCOMPARE(set.exitCode, 0);
    QCOMPARE(valueAfter(set.err, "username: "), QStringLiteral("admin"));
    // valueAfter takes the rest of the line, so the blanks and the colon inside the password must
    // not cut it short.
    QCOMPARE(valueAfter(set.err, "password: "), chosen);

    const RunResult first = runSkein({"admin", "random", data});
    const RunResult second = runSkein({"admin", "random", data});
    QCOMPARE(valueAfter(first.err, "username: "), QStringLiteral("admin"));
    const QString password = valueAfter(first.err, "password: ");
    QVERIFY(password.size() >= 8);
    // A blank would mean that further text follows the password on its line, which a caller would
    // take as part of it.
    QVERIFY(!password.contains(' '));
    QVERIFY(password != valueAfter(second.err, "password: "));

    // The empty argument is really passed, unlike the missing one that gets the usage text, and
    // needs a message of its own.
    const RunResult empty = runSkein({"admin", "set", "", data});
    QVERIFY(empty.exitCode != 0);
    QVERIFY(empty.err.contains("empty"));
}

void TestDevServerCli::passwordIsStoredHashed()
{
    QTemporaryDir dir;
    const QString password = QStringLiteral("Plain-Text-Marker-123");
    QCOMPARE(runSkein({"admin", "set", password, "--data=" + dir.path()}).exitCode, 0);
    // Hidden files and subfolders are included, since the password must not turn up in a log or a
    // dot file either.
    QDirIterator it(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
        QFile file(it.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(!file.readAll().contains(password.toUtf8()), qPrintable(file.fileName()));
        ++files;
    }
    // Without this count the test would pass on an empty directory, having compared nothing.
    QVERIFY(files > 0);
}

void TestDevServerCli::tokenIsStableAndOwnerOnly()
{
    QTemporaryDir dir;
    const QString data = "--data=" + dir.path();
    const RunResult first = runSkein({"admin", "token", data});
    QCOMPARE(first.exitCode, 0);
    const QString token = valueAfter(first.err, "Admin token: ");
    QVERIFY(token.size() >= 32);
    // Catches a token printed with quotes around it or with more text on the same line.
    QVERIFY(!token.contains(' ') && !token.contains('"'));
    // Setting a password must not change the token rclone and the API client use.
    QCOMPARE(runSkein({"admin", "random", data}).exitCode, 0);
    QCOMPARE(valueAfter(runSkein({"admin", "token", data}).err, "Admin token: "), token);
    QDirIterator it(dir.path(), QDir::Files | QDir::Hidden);
    while (it.hasNext()) {
        QFile file(it.next());
        file.open(QIODevice::ReadOnly);
        // Just the files that hold the token are judged. Mode 0600 leaves nothing after the mask
        // and passes; 0644 leaves ReadGroup and ReadOther and fails.
        if (file.readAll().contains(token.toUtf8()))
            QCOMPARE(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
                     QFileDevice::Permissions());
    }

    QTemporaryDir other;
    QVERIFY(valueAfter(runSkein({"admin", "token", "--data=" + other.path()}).err, "Admin token: ") != token);
}

// Starts 16 processes at once on an empty directory, so the first creation of the token and the
// password writes compete for the same state.
void TestDevServerCli::concurrentCommandsKeepStateIntact()
{
    QTemporaryDir dir;
    const QString data = "--data=" + dir.path();
    // Declared after dir on purpose: futures from std::async wait in their destructor, so even
    // when a check returns early the commands end before the directory is removed.
    std::vector<std::future<RunResult>> runs;
    for (int i = 0; i < 8; ++i) {
        // std::launch::async forces a thread for each run. The default policy may put the call off
        // until get(), and the commands would then run one after another.
        runs.push_back(std::async(std::launch::async, [data] { return runSkein({"admin", "token", data}); }));
        runs.push_back(std::async(std::launch::async, [data] { return runSkein({"admin", "random", data}); }));
    }
    QSet<QString> tokens;
    for (auto &run : runs) {
        RunResult result = run.get();
        QCOMPARE(result.exitCode, 0);
        if (result.err.contains("Admin token: "))
            tokens.insert(valueAfter(result.err, "Admin token: "));
    }
    // A set drops equal tokens, so one entry means that the runs agreed; zero entries would fail
    // as well.
    QCOMPARE(tokens.size(), 1);
    QFile state(QDir(dir.path()).filePath("data.json"));
    QVERIFY(state.open(QIODevice::ReadOnly));
    const Json json = Json::parse(state.readAll().toStdString(), nullptr, false);
    QVERIFY(json.is_object());
    QCOMPARE(QString::fromStdString(json["token"].get<std::string>()), *tokens.begin());
    // The hash from a random run has to stand beside the token, so neither kind of command may
    // write back a state that lacks the other's part.
    QVERIFY(json["admin"].contains("password_hash"));
}

void TestDevServerCli::cancel2fa()
{
    QTemporaryDir dir;
    const RunResult run = runSkein({"cancel2fa", "--data=" + dir.path()});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.err.trimmed().size() > 10);
}

void TestDevServerCli::serverRunsAndStopsCleanly()
{
    DevServer server;
    {
        QFile config(QDir(server.dataDir()).filePath("config.json"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        // Written before start(), which leaves an existing file alone. The keys besides http_port
        // are there to show that they survive; the later checks need server.port() to equal the
        // port given here. The block closes the file before the server reads it.
        config.write(QByteArray(R"({"site_url": "kept", "scheme": {"http_port": )") + QByteArray::number(freePort()) +
                     R"(, "https_port": -1}, "log": {"max_size": 5}})");
    }
    QVERIFY2(server.start(), qPrintable(server.output()));
    // Coloured level words and the address, as the log view renders them.
    QVERIFY(server.output().contains("\x1b[36mINFO\x1b[0m"));
    QVERIFY(server.output().contains(QStringLiteral("http://127.0.0.1:%1").arg(server.port())));
    const HttpReply page = http(server.port(), "GET", "/");
    QCOMPARE(page.status, 200);
    QVERIFY(page.body.contains("<html"));

    QVERIFY(server.stop());
    // Read after the stop, so changes made at shutdown would be seen too.
    QFile config(QDir(server.dataDir()).filePath("config.json"));
    QVERIFY(config.open(QIODevice::ReadOnly));
    const Json json = Json::parse(config.readAll().toStdString());
    QCOMPARE(json["site_url"], "kept");
    QCOMPARE(json["log"]["max_size"], 5);
    QCOMPARE(json["scheme"]["https_port"], -1);
    QCOMPARE(json["scheme"]["http_port"].get<int>(), server.port());

    const QStringList logs = QDir(QDir(server.dataDir()).filePath("log")).entryList(QDir::Files);
    QCOMPARE(logs.size(), 1);
    QFile log(QDir(server.dataDir()).filePath("log/" + logs.first()));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    // The log file must be written even though the server is also told to log to its standard
    // stream.
    QVERIFY(text.contains("start HTTP server"));
    QVERIFY(text.contains("server stopped"));
}

void TestDevServerCli::serverCreatesConfigWithDefaultPort()
{
    QTemporaryDir dir;
    // DevServer would write a config.json first, so this test starts the process itself on an
    // empty directory.
    QProcess process;
    process.start(skeinPath(), {"server", "--data=" + dir.path(), "--log-std"});
    const QString config = QDir(dir.path()).filePath("config.json");
    // The default port may be taken on this machine: then the server ends, but only after writing the file.
    QVERIFY(waitFor([&] { return QFile::exists(config); }));
    process.terminate();
    QVERIFY(process.waitForFinished(15000));
    // Read after the process has ended, because the wait above is over as soon as the file exists,
    // perhaps before its content is complete.
    QFile file(config);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const Json json = Json::parse(file.readAll().toStdString(), nullptr, false);
    QVERIFY(json["scheme"]["http_port"].is_number_integer());
    QCOMPARE(json["scheme"]["http_port"].get<int>(), 5244);
}

void TestDevServerCli::serverRefusesBadStart_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not JSON") << QByteArray("{\"scheme\": {\"http_port\": 80") << "not valid JSON";
    QTest::newRow("not an object") << QByteArray("[1, 2]") << "JSON object";
    QTest::newRow("scheme not an object") << QByteArray(R"({"scheme": 5})") << "scheme";
    QTest::newRow("port a text") << QByteArray(R"({"scheme": {"http_port": "80"}})") << "http_port";
    QTest::newRow("port out of range") << QByteArray(R"({"scheme": {"http_port": 70000}})") << "http_port";
    // BUSY is a marker and not a configuration; the test replaces it with one that names an
    // occupied port.
    QTest::newRow("port in use") << QByteArray("BUSY") << "cannot listen";
}

void TestDevServerCli::serverRefusesBadStart()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    // Declared outside the branch so that it keeps the port occupied until the server has given
    // up.
    QTcpServer busy;
    if (config == "BUSY") {
        // Port 0 lets the system choose a free one, which serverPort() then reports.
        QVERIFY(busy.listen(QHostAddress::LocalHost, 0));
        config = R"({"scheme": {"http_port": )" + QByteArray::number(busy.serverPort()) + "}}";
    }
    const QString path = QDir(dir.path()).filePath("config.json");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(config);
    }
    const RunResult run = runProgram(skeinPath(), {"server", "--data=" + dir.path(), "--log-std"}, 15000);
    // A server that accepts the bad file would keep running, so hitting the 15 second bound is the
    // failure looked for here.
    QVERIFY2(run.finished, "the server must end at once");
    QVERIFY(run.exitCode != 0);
    QVERIFY2((run.out + run.err).contains(reason), qPrintable(run.out + run.err));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), config); // a bad file is left for the user to fix, never replaced
}

QTEST_GUILESS_MAIN(TestDevServerCli)
#include "tst_devservercli.moc"
