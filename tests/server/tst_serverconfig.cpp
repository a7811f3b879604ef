// The server's files and admin commands as the page reads them: the one port rule, checked at each
// of its three users, and the admin operations' command lines and output.

#include "apitestutil.h"
#include "lighthost.h"
#include "settle.h"

#include "api/serverapi.h"
#include "core/outsidejson.h"
#include "mounts/mountprocess.h"
#include "mounts/mountstore.h"
#include "server/adminops.h"
#include "server/serverstore.h"
#include "settings/preferences.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace skein;
using namespace skein::test;

// Drives a ServerStore on a light test host and checks what it reads, sends and writes. The table
// tests feed it one config.json or one piece of text per row, and compare the resulting errors,
// requests, files and command lines with the row's expectations. The port tests put a peer on a
// loopback port first and then write that port into config.json, so the peer can show what did or
// did not reach it. Each test function builds its own folder, host and store, so no state passes
// between functions or rows.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// The folder of path must already exist, since opening a file does not create it. A failed QVERIFY
// here records the failure but returns only from this helper, so the caller runs on. The text is
// flushed and the file closed when the QFile goes out of scope, so a reader started afterwards
// sees it whole.
void writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

} // namespace

// Each slot ending in _data fills the table for the slot of the same name without that ending;
// QTest runs the latter once per row, and QFETCH picks the row's values by column name.
class TestServerConfig : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // JSON from outside is bounded before it is parsed, and every kind of failure is a clear text:
    // config.json read by the store fails as a PageError, the program goes on.
    void outsideJson_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("problem"); // empty: parsed
        QTest::newRow("plain") << QByteArray(R"({"scheme": {"http_port": 5244}})") << "";
        QTest::newRow("deep") << QByteArray(50000, '[') + QByteArray(50000, ']') << "nested deeper than 128 levels";
        // The 500 brackets exceed the 128 levels, yet they are inside a string. The escaped quote
        // after them does not end that string, so the following bracket is text as well and the
        // real depth is 1.
        QTest::newRow("brackets inside a string are text")
            << QByteArray("{\"a\": \"") + QByteArray(500, '[') + QByteArray("\\\" ]\"}") << "";
        // Well-formed JSON, so only its size can fail it: 17 * 1024 * 1024 letters plus two quotes
        // make 17825794 bytes.
        QTest::newRow("huge") << QByteArray("\"") + QByteArray(17 * 1024 * 1024, 'x') + QByteArray("\"")
                              << "larger than 16 MB";
        // The syntax is valid, but the value is far beyond the largest double, about 1.8e308, so
        // this fails differently from the text that is cut short.
        QTest::newRow("a number out of range") << QByteArray(R"({"scheme": {"http_port": 5e555}})") << "out_of_range";
        QTest::newRow("cut short") << QByteArray(R"({"scheme": )") << "parse_error";
    }
    // Checks each text twice: directly through outsideJsonProblem, where the row's words must
    // appear in the result, then as config.json read by the store, where an error must be present
    // exactly when the row names a problem.
    void outsideJson()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, problem);
        // The view carries its length and copies nothing, which matters for the 17 MB row; text
        // outlives the call.
        const QString found = outsideJsonProblem(std::string_view(text.constData(), size_t(text.size())));
        QVERIFY2(problem.isEmpty() ? found.isEmpty() : found.contains(problem), qPrintable(found));

        QTemporaryDir root;
        LightHost host(root.path());
        Preferences prefs(host);
        ServerStore server(host, prefs);
        server.setDataDir(host.dataDir());
        writeText(host.dataDir() + QStringLiteral("/config.json"), text);
        const auto read = settle(server.readServerConfig());
        QCOMPARE(bool(read.error), !problem.isEmpty());
        if (read.error)
            QVERIFY2(read.error->startsWith(QStringLiteral("Error: config.json is not valid JSON: ")),
                     qPrintable(*read.error));
    }
    // One table for the port of config.json, against the API client, mount.conf and "Open in
    // browser". A value that breaks the rule fails each of them with the same clear error, before
    // any token is asked for or anything is sent, written or opened.
    void portRuleAtEveryUser_data()
    {
        QTest::addColumn<QByteArray>("config"); // PORT stands for a port a canned peer listens on
        QTest::addColumn<QString>("error");     // empty: the port is accepted
        QTest::addColumn<bool>("browserQuiet"); // "Open in browser" says nothing about this file
        const QString invalid = QStringLiteral("Error: config.json has no valid scheme.http_port");
        QTest::newRow("number") << QByteArray(R"({"scheme":{"http_port":PORT}})") << QString() << false;
        QTest::newRow("digits as text") << QByteArray(R"({"scheme":{"http_port":"PORT"}})") << QString() << false;
        QTest::newRow("absent") << QByteArray(R"({"scheme":{}})") << invalid << false;
        QTest::newRow("no scheme") << QByteArray(R"({"x":1})") << invalid << false;
        QTest::newRow("zero") << QByteArray(R"({"scheme":{"http_port":0}})") << invalid << false;
        // Forced into 16 bits, -1 would become 65535, which looks like a real port.
        QTest::newRow("negative") << QByteArray(R"({"scheme":{"http_port":-1}})") << invalid << false;
        // Cut to 16 bits, 70000 would become 70000 - 65536 = 4464, so the range has to be checked
        // before the value is narrowed.
        QTest::newRow("out of range") << QByteArray(R"({"scheme":{"http_port":70000}})") << invalid << false;
        // Rounding down would give 80, a valid port; a fraction must be refused, not converted.
        QTest::newRow("fraction") << QByteArray(R"({"scheme":{"http_port":80.5}})") << invalid << false;
        QTest::newRow("text") << QByteArray(R"({"scheme":{"http_port":"http"}})") << invalid << false;
        QTest::newRow("text with @") << QByteArray(R"({"scheme":{"http_port":"1@example.com:PORT"}})") << invalid
                                     << false;
        QTest::newRow("text with a path")
            << QByteArray("{\"scheme\":{\"http_port\":\"PORT/api/x?y=\"}}") << invalid << false;
        // The JSON escape decodes to a real line break, which in mount.conf would start a second
        // url line.
        QTest::newRow("line break") << QByteArray("{\"scheme\":{\"http_port\":\"PORT\\n  url = http://example.com\"}}")
                                    << invalid << false;
        QTest::newRow("not JSON") << QByteArray("{\"scheme\": ")
                                  << QStringLiteral("Error: config.json is not valid JSON") << true;
    }
    void portRuleAtEveryUser()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, error);
        QFETCH(bool, browserQuiet);
        QTemporaryDir root;
        const QString dataDir = root.filePath(QStringLiteral("data"));
        // Needed before writeText, which does not create folders.
        QDir().mkpath(dataDir);
        LightHost host(LightPaths{QStringLiteral(SKEIN_BIN_DIR), dataDir, root.filePath(QStringLiteral("s.json"))});
        Preferences serverPrefs(host);
        ServerStore server(host, serverPrefs);
        server.setDataDir(dataDir);
        CannedServer canned;
        server.setPid(QCoreApplication::applicationPid()); // the canned peer in this process stands for our server
        // The canned peer has to exist by now, because its port replaces PORT. Rows without PORT
        // are written unchanged.
        writeText(dataDir + QStringLiteral("/config.json"),
                  QByteArray(config).replace("PORT", QByteArray::number(canned.port())));
        const QString mountConf = dataDir + QStringLiteral("/mount.conf");

        // All three users run before anything is checked, so the counts below cover them together:
        // the one request expected on success comes from listing the storages, and the other two
        // calls add none.
        const auto api = settle(listStorages(server));
        const auto conf = settle(writeRcloneConfig(server));
        const auto browser = settle(openInBrowser(server)).error;

        if (error.isEmpty()) {
            QVERIFY2(!api.error, qPrintable(api.error.value_or(QString())));
            // Through the gate, which passed the call on to the port of config.json.
            QCOMPARE(canned.requests.size(), 1);
            // The API call and mount.conf both name the gate's port, while the browser is given
            // the port of config.json itself.
            const quint16 gatePort = host.system.gate.port();
            QCOMPARE(host.system.urls,
                     QStringList{QStringLiteral("http://127.0.0.1:%1/api/admin/storage/list").arg(gatePort)});
            QVERIFY2(!conf.error, qPrintable(conf.error.value_or(QString())));
            QFile written(mountConf);
            QVERIFY(written.open(QIODevice::ReadOnly));
            const QByteArray text = written.readAll();
            QVERIFY(text.contains("  url = http://127.0.0.1:" + QByteArray::number(gatePort) + "/dav\n"));
            // An exact count of lines, so any extra line in the file fails the test, even when the
            // expected url line is present.
            QCOMPARE(text.count('\n'), 4);
            QVERIFY(!browser);
            QCOMPARE(host.desktop.opened, QStringList{QStringLiteral("http://127.0.0.1:%1").arg(canned.port())});
            return;
        }
        for (const auto &failure : {api.error, conf.error}) {
            QVERIFY(failure);
            // Only the start is compared, because the row for broken JSON gives just the beginning
            // of its message.
            QVERIFY2(failure->startsWith(error), qPrintable(*failure));
            QVERIFY2(!failure->contains(QLatin1Char('\n')), qPrintable(*failure));
        }
        QVERIFY(host.processes.runs.isEmpty()); // no token was asked for
        QVERIFY(host.system.urls.isEmpty());
        QVERIFY(canned.requests.isEmpty());
        QVERIFY(!QFile::exists(mountConf));
        QVERIFY(host.desktop.opened.isEmpty());
        // Even without an error nothing was opened, as the check above has already shown for every
        // failing row.
        if (browserQuiet) {
            QVERIFY(!browser);
        } else {
            QVERIFY(browser);
            QVERIFY2(browser->startsWith(error), qPrintable(*browser));
        }
    }

    // Another program took the server's port before our server started: the server ends, the
    // store names the port, and neither an API call nor a mount sends anything to that program.
    void portTakenByAnotherProgram()
    {
        QTemporaryDir root;
        const QString dataDir = root.filePath(QStringLiteral("data"));
        QDir().mkpath(dataDir);
        LightHost host(LightPaths{QStringLiteral(SKEIN_BIN_DIR), dataDir, root.filePath(QStringLiteral("s.json"))});
        Preferences serverPrefs(host);
        ServerStore server(host, serverPrefs);
        server.setDataDir(dataDir);
        // Listening without a port number lets the system pick a free one, so the listener must be
        // up before config.json is written with its port.
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::LocalHost));
        QByteArray received;
        int connections = 0;
        connect(&squatter, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *socket = squatter.nextPendingConnection()) {
                ++connections;
                connect(socket, &QTcpSocket::readyRead, this, [&received, socket] { received += socket->readAll(); });
            }
        });
        writeConfig(dataDir, squatter.serverPort());
        // Created before the start, so that the change of portTaken cannot be missed; exactly one
        // signal is expected.
        QSignalSpy taken(&server, &ServerStore::portTakenChanged);

        // Starting reports no error although the port is occupied. The conflict shows later, when
        // the pid falls back to -1 and portTaken takes the port's number, hence the two waits.
        QVERIFY(!settle(server.startServer()).error);
        QTRY_COMPARE_WITH_TIMEOUT(server.pid(), qint64(-1), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(server.portTaken(), squatter.serverPort(), 20000);
        QCOMPARE(taken.size(), 1);

        const QString expected = QStringLiteral("Error: port %1 is used by another program").arg(squatter.serverPort());
        const auto api = settle(listStorages(server));
        QVERIFY(api.error);
        QCOMPARE(*api.error, expected);

        MountStore mounts(host, server);
        MountSettings values;
        values.src = QStringLiteral("/");
        values.dst = root.filePath(QStringLiteral("mnt"));
        QDir().mkpath(values.dst);
        // The refused mount must leave nothing behind: no entry in the list and no mount.conf.
        const auto mounted = settle(mounts.add(values));
        QVERIFY(mounted.error);
        QCOMPARE(*mounted.error, expected);
        QVERIFY(mounts.mounts().isEmpty());
        QVERIFY(!QFile::exists(dataDir + QStringLiteral("/mount.conf")));
        // Nor is the other program's page opened as the server's: the press says why.
        const auto browser = settle(openInBrowser(server));
        QVERIFY(browser.error);
        QCOMPARE(*browser.error, expected);
        QVERIFY(host.desktop.opened.isEmpty());

        // as_const keeps the loop from detaching the shared list.
        for (const QStringList &run : std::as_const(host.processes.runs))
            QVERIFY2(!run.contains(QStringLiteral("token")), qPrintable(run.join(' ')));
        QVERIFY(host.system.urls.isEmpty());
        QCOMPARE(connections, 0);
        QVERIFY(received.isEmpty());

        // Once the other program is gone, the server starts and the store forgets the conflict.
        squatter.close();
        QVERIFY(!settle(server.startServer()).error);
        // Zero stands for no conflict.
        QCOMPARE(server.portTaken(), quint16(0));
        const auto listed = settle(listStorages(server));
        QVERIFY2(!listed.error, qPrintable(listed.error.value_or(QString())));
        QVERIFY(!settle(server.stopServer()).error);
        // Waits for the process to be gone before the temporary folder holding its data is removed
        // at the end of the test.
        QTRY_COMPARE_WITH_TIMEOUT(server.pid(), qint64(-1), 20000);
    }

    void credentialsFromErrorStream_data()
    {
        QTest::addColumn<QString>("stderrText");
        // A type used as a column must be known to the meta-type system, which is why the optional
        // is declared at the top.
        QTest::addColumn<std::optional<QString>>("username");
        QTest::addColumn<std::optional<QString>>("password");
        // "user: x" is not taken for a user name, and the spaces around the password are dropped.
        QTest::newRow("both") << "INFO admin user: x\nusername: admin\npassword:  s3cret \n"
                              << std::optional<QString>("admin") << std::optional<QString>("s3cret");
        QTest::newRow("last line wins") << "password: a\nINFO password: b\n"
                                        << std::optional<QString>() << std::optional<QString>("b");
        QTest::newRow("last occurrence in a line")
            << "username: x username: root" << std::optional<QString>("root") << std::optional<QString>();
        // Each marker is searched for on its own and its value runs to the end of the line, so the
        // user name includes the text of the password marker.
        QTest::newRow("one line holds both")
            << "username: password: p" << std::optional<QString>("password: p") << std::optional<QString>("p");
        // A missing value is an empty optional, not an empty string.
        QTest::newRow("nothing") << "some other output" << std::optional<QString>() << std::optional<QString>();
    }
    void credentialsFromErrorStream()
    {
        QFETCH(QString, stderrText);
        QFETCH(std::optional<QString>, username);
        QFETCH(std::optional<QString>, password);
        const AdminCredentials found = parseAdminCredentials(stderrText);
        QCOMPARE(found.username, username);
        QCOMPARE(found.password, password);
    }

    void passwordArguments_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("args");
        QTest::newRow("empty: random") << "" << QStringList{"admin", "random", "--data=/d x"};
        QTest::newRow("set, untrimmed") << " pw " << QStringList{"admin", "set", " pw ", "--data=/d x"};
        QTest::newRow("spaces only") << "   " << QStringList{"admin", "set", "   ", "--data=/d x"};
        // The text stays an argument of its own after "set", even when it starts with dashes.
        QTest::newRow("looks like an option") << "--help" << QStringList{"admin", "set", "--help", "--data=/d x"};
    }
    void passwordArguments()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, args);
        QTemporaryDir root;
        LightHost host(LightPaths{QStringLiteral(SKEIN_BIN_DIR), root.path(), root.filePath(QStringLiteral("s"))});
        Preferences serverPrefs(host);
        ServerStore server(host, serverPrefs);
        // Differs from the host's own data folder, so the expected --data shows that the store's
        // setting is used; its space must not split the argument.
        server.setDataDir(QStringLiteral("/d x"));
        QCOMPARE(server.commandArguments(adminPasswordArguments(text)), args);
    }
};

// Supplies a QCoreApplication, enough for the sockets, timers and signals used here, without
// needing a display.
QTEST_GUILESS_MAIN(TestServerConfig)
#include "tst_serverconfig.moc"
