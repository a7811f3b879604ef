#include "core/children.h"
#include "core/pageerror.h"
#include "logs/logmodel.h"
#include "server/serverstore.h"
#include "servertestenv.h"

#include <QCoroTask>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <signal.h>

using namespace skein;

// Qt Test runs the private slots in the order declared here, with initTestCase() before the rest.
// A slot ending in _data fills the table for the test it is named after, which then runs once per
// row. The class has no fields, so nothing passes between tests except what they leave in the
// process, such as environment variables.
class TestServerStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void adminTokenParsing_data();
    void adminTokenParsing();
    void adminTokenChecked_data();
    void adminTokenChecked();
    void adminTokenFromAServerThatHangsOrFloods_data();
    void adminTokenFromAServerThatHangsOrFloods();
    void settingsFromStorage_data();
    void settingsFromStorage();
    void settingsPersist();
    void logKeepsLast101();
    void proxyEnvironment_data();
    void proxyEnvironment();
    void stopEndsLikeQuit_data();
    void stopEndsLikeQuit();
    void stopWhileWritingKeepsTheDataWhole_data();
    void stopWhileWritingKeepsTheDataWhole();
    void restartOrder();
    void exitRightAfterSpawn_data();
    void exitRightAfterSpawn();
    void spawnFailureResetsStarting();
    void staleEndEventIgnored();
    void versionInfo();
    void adminTokenFromServer();
    void serverConfig();
};

void TestServerStore::initTestCase()
{
    // Moves the standard paths to test locations, so a run cannot touch the settings and data of
    // the user who starts it. It has to come before anything asks for such a path.
    QStandardPaths::setTestModeEnabled(true);
    // The proxy must come only from the setting, never from the environment the tests run in.
    for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"})
        qunsetenv(name);
}

void TestServerStore::adminTokenParsing_data()
{
    QTest::addColumn<QString>("stderrText");
    QTest::addColumn<QString>("token");
    QTest::newRow("quoted after other line") << "INFO loading\nAdmin token: \"abc123\"\n"
                                             << "abc123";
    QTest::newRow("bare") << "Admin token: abc123"
                          << "abc123";
    // The marker may stand anywhere in a line: the colour codes, the level and the bracketed part
    // before it are cut away, and the two trailing blanks are trimmed, which leaves tok-en_1.
    QTest::newRow("log prefix and colours before marker") << "\x1b[36mINFO\x1b[0m[2024] Admin token: tok-en_1  "
                                                          << "tok-en_1";
    // When the marker occurs twice, the text after the later one counts, so this gives new and not
    // old.
    QTest::newRow("last marker wins") << "Admin token: old\nAdmin token: new"
                                      << "new";
    // The parser alone cannot tell a token from a complaint: without a marker it returns the whole
    // text. Telling them apart is the job of checkedAdminToken(), tested below.
    QTest::newRow("no marker: whole text trimmed") << "  something else \n"
                                                   << "something else";
    // Of the two quotes on each side just the outer one goes, so ""x"" becomes "x" with its inner
    // quotes kept.
    QTest::newRow("only one quote each side removed") << "Admin token: \"\"x\"\""
                                                      << "\"x\"";
    // The quotes are removed independently of each other: an opening one goes even when no closing
    // one follows.
    QTest::newRow("leading quote only") << "Admin token: \"abc"
                                        << "abc";
    QTest::newRow("empty") << ""
                           << "";
}

void TestServerStore::adminTokenParsing()
{
    QFETCH(QString, stderrText);
    QFETCH(QString, token);
    QCOMPARE(parseAdminToken(stderrText), token);
}

// What `admin token` printed is a token only with its marker and a token's characters; anything
// else fails with what the server said, never becoming a token.
void TestServerStore::adminTokenChecked_data()
{
    QTest::addColumn<QString>("stderrText");
    QTest::addColumn<QString>("token"); // empty: refused
    QTest::addColumn<QString>("said");  // in the failure's text
    QTest::newRow("a token") << "INFO x\nAdmin token: skein-0123456789abcdef"
                             << "skein-0123456789abcdef"
                             << "";
    // The colour sequences around FATA are gone from the expected text, because the message is
    // meant to be shown to a person.
    QTest::newRow("no marker, a complaint")
        << "\x1b[31mFATA\x1b[0m[0000] failed to open the database: database is locked"
        << ""
        << "it said: FATA[0000] failed to open the database: database is locked";
    // With no output there is nothing to quote, so this failure has a wording of its own instead
    // of an empty "it said".
    QTest::newRow("nothing printed") << ""
                                     << ""
                                     << "the server printed no admin token";
    QTest::newRow("an empty token") << "Admin token: "
                                    << ""
                                    << "it said: Admin token:";
    // The marker is there, but blanks are not token characters. The expected text is just the
    // beginning of the complaint, as the test looks for it with contains().
    QTest::newRow("a token with blanks") << "Admin token: not a token at all"
                                         << ""
                                         << "it said: Admin token: not";
    // The parser accepts abc, as the rows above show. The minimum length is a rule of the check
    // alone.
    QTest::newRow("too short") << "Admin token: abc"
                               << ""
                               << "it said";
}
void TestServerStore::adminTokenChecked()
{
    QFETCH(QString, stderrText);
    QFETCH(QString, token);
    QFETCH(QString, said);
    // checkedAdminToken() is a plain call that throws on refusal. Inside a coroutine the exception
    // ends up in the task, and settle() turns it into checked.error, or a result into
    // checked.value. The lambda captures by reference and is a temporary, so the task must be
    // finished within this statement.
    const auto checked = test::settle([&]() -> QCoro::Task<QString> { co_return checkedAdminToken(stderrText); }());
    if (!token.isEmpty()) {
        // A token refused by mistake shows up here as an empty string in the comparison, instead
        // of an access to an empty optional.
        QCOMPARE(checked.value.value_or(QString()), token);
        return;
    }
    // QVERIFY leaves the function when it fails, so the next line can dereference the error.
    QVERIFY(checked.error);
    QVERIFY2(checked.error->contains(said), qPrintable(*checked.error));
}

// `admin token` run against a server program that misbehaves fails in bounded time and memory,
// with a text that says what happened.
void TestServerStore::adminTokenFromAServerThatHangsOrFloods_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("failure");
    // exec makes sleep take the place of the shell, so ending the child ends the sleep too and
    // leaves no grandchild behind.
    QTest::newRow("hangs") << QByteArray("exec sleep 60") << "did not end within 10 s";
    // yes never stops by itself, so the limit on the amount of output has to end it. Every line
    // carries the marker, which must not turn the flood into a token.
    QTest::newRow("floods") << QByteArray("exec yes 'Admin token: x'") << "printed more than 1024 K characters";
    // The failure has to carry the program's own complaint, not merely the fact that it exited
    // with 1.
    QTest::newRow("says it cannot") << QByteArray("echo 'FATA[0000] database is locked' >&2; exit 1")
                                    << "it said: FATA[0000] database is locked";
}
void TestServerStore::adminTokenFromAServerThatHangsOrFloods()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, failure);
    Fixture f;
    f.useScript(script);
    f.make();
    const auto token = test::settle(f.store->queryAdminToken());
    QVERIFY(token.error);
    QVERIFY2(token.error->contains(failure), qPrintable(*token.error));
    // Compared at once, without polling: by the time the failure is reported, the child that hung
    // or flooded must already be gone.
    QCOMPARE(f.host->liveChildCount(), 0);
}

void TestServerStore::settingsFromStorage_data()
{
    // An invalid QVariant means the key is not stored at all, which differs from a stored empty
    // text. The rows use both for the proxy, and both must read as no proxy.
    QTest::addColumn<QVariant>("silence"); // stored text, or none
    QTest::addColumn<QVariant>("proxy");
    QTest::addColumn<bool>("expectSilence");
    QTest::addColumn<QString>("expectProxy");
    QTest::newRow("missing keys") << QVariant() << QVariant() << false << "";
    QTest::newRow("true and a proxy") << QVariant("true") << QVariant("http://127.0.0.1:3128") << true
                                      << "http://127.0.0.1:3128";
    // Text that is neither true nor false reads as off and is not an error.
    QTest::newRow("other text is false") << QVariant("yes") << QVariant("") << false << "";
    QTest::newRow("false") << QVariant("false") << QVariant() << false << "";
}

void TestServerStore::settingsFromStorage()
{
    QFETCH(QVariant, silence);
    QFETCH(QVariant, proxy);
    QFETCH(bool, expectSilence);
    QFETCH(QString, expectProxy);
    Fixture f;
    {
        // This host exists just to fill the storage. The inner block ends it before f.make() runs,
        // so the store under test reads what was left in the storage file and shares no live
        // object with the writer.
        test::LightHost seed(test::LightPaths{f.programDir, f.dataDir(), f.storageFile()});
        if (silence.isValid())
            seed.storageSet(QStringLiteral("silenceStart"), silence.toString());
        if (proxy.isValid())
            seed.storageSet(QStringLiteral("httpProxy"), proxy.toString());
    }
    f.make();
    QCOMPARE(f.store->preferences().silenceStart(), expectSilence);
    QCOMPARE(f.store->preferences().httpProxy(), expectProxy);
    // A new store has started nothing: -1 is the pid for no process, and the log is empty because
    // not even a start line was written.
    QCOMPARE(f.store->pid(), -1);
    QVERIFY(!f.store->starting());
    QVERIFY(f.store->versionInfo().isEmpty());
    QVERIFY(f.store->logs().isEmpty());
}

void TestServerStore::settingsPersist()
{
    Fixture f;
    f.make();
    // A spy counts from its construction, so both are set up before the first change.
    QSignalSpy silence(&f.store->preferences(), &Preferences::silenceStartChanged);
    QSignalSpy proxy(&f.store->preferences(), &Preferences::httpProxyChanged);
    f.store->preferences().setSilenceStart(true);
    f.store->preferences().setHttpProxy(QStringLiteral("http://proxy.local:8080"));
    QCOMPARE(silence.size(), 1);
    QCOMPARE(proxy.size(), 1);
    // The storage holds text, so the boolean is stored as the word true, the same word
    // settingsFromStorage() seeds.
    QCOMPARE(f.host->storageGet(QStringLiteral("silenceStart")), QStringLiteral("true"));

    // A new program run on the same storage sees them.
    f.store.reset();
    // The store is built on the host, so it has to be dropped first. make() then builds both anew.
    f.host.reset();
    f.make();
    QVERIFY(f.store->preferences().silenceStart());
    QCOMPARE(f.store->preferences().httpProxy(), QStringLiteral("http://proxy.local:8080"));

    f.store->preferences().setSilenceStart(false);
    f.store->preferences().setHttpProxy(QString());
    QCOMPARE(f.host->storageGet(QStringLiteral("silenceStart")), QStringLiteral("false"));
    QCOMPARE(f.host->storageGet(QStringLiteral("httpProxy")), QString()); // stored as an empty text
    // The namespace is needed: inside this class the plain name finds the test slot
    // proxyEnvironment() first. Without a proxy the function adds no variables, rather than
    // variables with an empty value.
    QVERIFY(skein::proxyEnvironment(f.store->preferences().httpProxy()).isEmpty());
}

void TestServerStore::logKeepsLast101()
{
    Fixture f;
    f.useScript("i=1; while [ $i -le 150 ]; do echo \"line $i\"; i=$((i+1)); done; exit 0");
    f.make();
    f.startRunning();
    QTRY_COMPARE_WITH_TIMEOUT(f.store->pid(), qint64(-1), 10000);
    const QStringList logs = f.store->logs();
    QCOMPARE(logs.size(), 101);
    // The list and the model are two views of one log and must be cut to the same length.
    QCOMPARE(f.store->logModel()->rowCount(), 101);
    QCOMPARE(logs.first(), QStringLiteral("line 51"));
    QCOMPARE(logs.at(99), QStringLiteral("line 150"));
    QCOMPARE(logs.last(), QStringLiteral("[SD] Command finished with code 0 and signal null"));
    QVERIFY(!logs.contains(QStringLiteral("[SD] Starting Skein..."))); // the oldest entries went first
}

void TestServerStore::proxyEnvironment_data()
{
    QTest::addColumn<QString>("proxy");
    QTest::newRow("none") << QString();
    QTest::newRow("plain") << QStringLiteral("http://127.0.0.1:3128");
    // The value reaches the child as an environment variable and is never read by a shell, so $x
    // is not expanded and the quotes, the blank and the semicolon stay as they are.
    QTest::newRow("shell characters pass unchanged") << QStringLiteral("http://u:p$x@h:1/'a b';\"c\"");
}

void TestServerStore::proxyEnvironment()
{
    QFETCH(QString, proxy);
    Fixture f;
    // The search ignores case, so an upper-case variant would be found as well, and sort gives a
    // fixed order, http_proxy before https_proxy. The arguments go to the error output, apart from
    // the variables.
    f.useScript("env | grep -i '_proxy=' | sort; echo args: \"$@\" >&2");
    f.make();
    // Must come before the start, since a process gets its environment when it is spawned.
    f.store->preferences().setHttpProxy(proxy);
    f.startRunning();
    QTRY_COMPARE_WITH_TIMEOUT(f.store->pid(), qint64(-1), 10000);
    const QStringList logs = f.store->logs();
    QStringList seen;
    for (const QString &line : logs)
        if (line.contains(QLatin1String("_proxy=")))
            seen << line;
    QStringList expected;
    if (!proxy.isEmpty())
        expected << QStringLiteral("http_proxy=") + proxy << QStringLiteral("https_proxy=") + proxy;
    // The whole lists are compared, so an extra variable fails the test too. With no proxy set the
    // child must see none, which holds because initTestCase() removed those of the test run.
    QCOMPARE(seen, expected);
    // The variables and the arguments arrive on two streams with no fixed order between them, so
    // this line is searched for and not expected at an index.
    QVERIFY(logs.contains(QStringLiteral("args: server --data=%1 --log-std").arg(f.dataDir())));
    // The proxy setting may carry credentials: never in our own lines (they also go to the diagnostic log).
    if (!proxy.isEmpty())
        for (const QString &line : ownLines(logs))
            QVERIFY(!line.contains(proxy));
}

// Stop, Restart and Quit end the server one way: asked to end (SIGTERM), given the host's grace
// time, killed only then; the end line says which it was.
void TestServerStore::stopEndsLikeQuit_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QByteArray>("script"); // empty: the stand-in server
    QTest::addColumn<QString>("endLine");
    const QString onRequest = QStringLiteral("[SD] Command finished with code 0 and signal null (ended on request)");
    // Ignored signals stay ignored across exec: the sleep never hears the request.
    const QByteArray deaf = "trap '' TERM; echo up; exec sleep 60";
    const QString killed = QStringLiteral("[SD] Command finished with code null and signal 9 (killed after 3 s)");
    // Three ways to end and two kinds of server give six rows. The expected end line depends on
    // how the server reacts, not on who asked. The rows that ignore the request each wait out the
    // grace time of 3 s.
    for (const QString &how : {QStringLiteral("stop"), QStringLiteral("restart"), QStringLiteral("quit")}) {
        QTest::addRow("%s, ends on request", qPrintable(how)) << how << QByteArray() << onRequest;
        QTest::addRow("%s, ignores the request", qPrintable(how)) << how << deaf << killed;
    }
}

void TestServerStore::stopEndsLikeQuit()
{
    QFETCH(QString, how);
    QFETCH(QByteArray, script);
    QFETCH(QString, endLine);
    Fixture f;
    if (!script.isEmpty())
        f.useScript(script);
    f.make();
    f.writeConfig();
    // Created before the start, so that the new pid is the first signal counted and the end the
    // second.
    QSignalSpy pids(f.store.get(), &ServerStore::pidChanged);
    f.startRunning();
    // Kept here because the store forgets the pid when the process ends, while the checks below
    // still need it.
    const qint64 pid = f.store->pid();
    QCOMPARE(pids.size(), 1);
    // Its first line: it runs and can hear the request.
    QTRY_VERIFY_WITH_TIMEOUT(f.store->logs().size() > 1, 10000);

    QStringList expected{QStringLiteral("[SD] Starting Skein...")};
    if (how == QLatin1String("stop")) {
        await(f.store->stopServer());
        expected << QStringLiteral("[SD] Stopping Skein...") << endLine;
    } else if (how == QLatin1String("restart")) {
        await(f.store->restartServer());
        // A restart writes its own line and then goes through the same stop and start as the
        // single operations, so their lines follow in that order.
        expected << QStringLiteral("[SD] Restarting Skein...") << QStringLiteral("[SD] Stopping Skein...") << endLine
                 << QStringLiteral("[SD] Starting Skein...");
    } else {
        await(f.store->endForExit());
        // Ending for the program's exit writes no line of its own; just the end line is added.
        expected << endLine;
    }
    // Done only once the old process is over: its end came before the operation resolved.
    QCOMPARE(ownLines(f.store->logs()), expected);
    // Signal 0 delivers nothing and merely asks whether the process exists. A child that has ended
    // but was not yet collected would still be found, so this also shows that it was reaped.
    QVERIFY(::kill(pid_t(pid), 0) != 0);
    if (script.isEmpty()) // the stand-in heard SIGTERM and shut down by itself
        QVERIFY(f.store->logs().filter(QStringLiteral("received SIGTERM, shutting down")).size() == 1);
    if (how == QLatin1String("restart")) {
        QVERIFY(f.store->pid() > 0 && f.store->pid() != pid);
        // Exactly one child: the new server runs and the old one is no longer counted.
        QCOMPARE(f.host->liveChildCount(), 1);
        return;
    }
    QCOMPARE(f.store->pid(), qint64(-1));
    // One signal for the start and one for the return to -1. Nothing in between may report a
    // change.
    QCOMPARE(pids.size(), 2);
    QCOMPARE(f.host->liveChildCount(), 0);

    // Nothing to end any more: a second stop only writes its line.
    await(f.store->stopServer());
    QCOMPARE(ownLines(f.store->logs()).last(), QStringLiteral("[SD] Stopping Skein..."));
}

// The stand-in writes its data file in place and slowly, as a database writes its pages: a stop in
// the middle of that write lets it finish, so the file is whole and holds what was written.
void TestServerStore::stopWhileWritingKeepsTheDataWhole_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("stop") << QStringLiteral("stop");
    QTest::newRow("restart") << QStringLiteral("restart");
    QTest::newRow("quit") << QStringLiteral("quit");
}

void TestServerStore::stopWhileWritingKeepsTheDataWhole()
{
    QFETCH(QString, how);
    Fixture f;
    f.make();
    f.writeConfig();
    // `admin token` writes the data file too: here, before the slow writes, with an empty environment.
    const QString token = await(f.store->queryAdminToken());
    QVERIFY(!token.isEmpty());
    // Set just around the start: the child takes its environment when it is spawned. Removed right
    // after, it does not slow the server that the restart row starts later, nor those of other
    // tests.
    qputenv("SKEIN_STANDIN_SLOW_WRITE_MS", "400");
    f.startRunning();
    qunsetenv("SKEIN_STANDIN_SLOW_WRITE_MS");
    QTRY_VERIFY_WITH_TIMEOUT(!f.store->logs().filter(QStringLiteral("start HTTP server")).isEmpty(), 10000);

    const QTemporaryDir folder;
    const nlohmann::ordered_json addition{{"root_folder_path", folder.path().toStdString()}};
    // The addition is itself JSON, but sent as a string inside the body, so it is dumped first and
    // then escaped again when the body is dumped.
    const nlohmann::ordered_json body{{"mount_path", "/written"}, {"driver", "Local"}, {"addition", addition.dump()}};
    HttpRequest request;
    request.method = "POST";
    request.url = QStringLiteral("http://127.0.0.1:%1/api/admin/storage/create").arg(f.port);
    request.headers = {{"Authorization", token.toUtf8()}, {"Content-Type", "application/json"}};
    request.body = QByteArray::fromStdString(body.dump());
    // Begun but not waited for: the stop has to come while the server is still busy with this
    // request. The task is kept so that it can be brought to its end before the test returns.
    auto creation = test::settleTask(f.host->system.http(request));
    QTRY_VERIFY_WITH_TIMEOUT(!f.store->logs().filter(QStringLiteral("writing data.json slowly")).isEmpty(), 10000);
    // Guards the test itself. Had the slow write already ended, the stop would interrupt nothing
    // and the checks below would prove nothing.
    QVERIFY(f.store->logs().filter(QStringLiteral("data.json written")).isEmpty()); // still writing

    if (how == QLatin1String("stop"))
        await(f.store->stopServer());
    else if (how == QLatin1String("restart"))
        await(f.store->restartServer());
    else
        await(f.store->endForExit());
    QVERIFY(ownLines(f.store->logs())
                .contains(QStringLiteral("[SD] Command finished with code 0 and signal null (ended on request)")));
    // Exactly one such line: the write under way was completed, and it was not begun a second time
    // during the shutdown.
    QCOMPARE(f.store->logs().filter(QStringLiteral("data.json written")).size(), 1);
    QCoro::waitFor(std::move(creation)); // answered or cut off, it is over

    QFile file(f.dataDir() + QStringLiteral("/data.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The last argument turns exceptions off. Damaged text then gives a discarded value, which is
    // not an object, so the next check can fail with a readable message.
    const auto state = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
    QVERIFY2(state.is_object(), "data.json is damaged");
    // The token was written by the earlier command, the storage by the interrupted request. Both
    // must be there, so the slow write kept the older content as well as adding its own.
    QCOMPARE(state.value("token", std::string()), token.toStdString());
    QVERIFY(state["storages"].is_array() && state["storages"].size() == 1);
    QCOMPARE(state["storages"][0].value("mount_path", std::string()), std::string("/written"));
    if (how == QLatin1String("restart")) // the new server reads it
        QTRY_VERIFY_WITH_TIMEOUT(f.store->logs().last().contains(QLatin1String("start HTTP server")), 10000);
}

void TestServerStore::restartOrder()
{
    Fixture f;
    f.make();
    f.writeConfig();
    f.startRunning();
    const qint64 first = f.store->pid();
    // Listening, it ends itself on request (a request before it set up would end it by the signal).
    QTRY_VERIFY_WITH_TIMEOUT(!f.store->logs().filter(QStringLiteral("start HTTP server")).isEmpty(), 10000);
    // These spies start after the first spawn, so they count just what the restart does.
    QSignalSpy starting(f.store.get(), &ServerStore::startingChanged);
    QSignalSpy pids(f.store.get(), &ServerStore::pidChanged);

    await(f.store->restartServer());
    QVERIFY(f.store->pid() > 0);
    QVERIFY(f.store->pid() != first);
    QVERIFY(!f.store->starting());
    // The old server's end line stands before the second start line: the restart waits for the end
    // and does not let two servers overlap on one port and data folder.
    QCOMPARE(ownLines(f.store->logs()),
             (QStringList{QStringLiteral("[SD] Starting Skein..."), QStringLiteral("[SD] Restarting Skein..."),
                          QStringLiteral("[SD] Stopping Skein..."),
                          QStringLiteral("[SD] Command finished with code 0 and signal null (ended on request)"),
                          QStringLiteral("[SD] Starting Skein...")}));
    QCOMPARE(starting.size(), 2); // busy from the restart's start until the new spawn
    QCOMPARE(starting.at(0).at(0).toBool(), true);
    QCOMPARE(starting.at(1).at(0).toBool(), false);
    QCOMPARE(pids.size(), 2); // the old end, then the new process
    // The pid goes through -1 and does not jump from the old to the new one, so a listener sees
    // that the first server is gone.
    QCOMPARE(pids.at(0).at(0).toLongLong(), -1);
    QCOMPARE(pids.at(1).at(0).toLongLong(), f.store->pid());

    // The new server really serves: its output keeps arriving after the own start line.
    QTRY_VERIFY_WITH_TIMEOUT(!f.store->logs().last().startsWith(QLatin1String("[SD] ")), 10000);
    QCOMPARE(f.host->liveChildCount(), 1);
}

void TestServerStore::exitRightAfterSpawn_data()
{
    QTest::addColumn<QByteArray>("script"); // empty: the real stand-in with a broken config.json
    QTest::addColumn<QString>("endLine");
    // The end line stays empty because the exact exit code is not fixed for this row; the test
    // then merely demands that it is not a normal end.
    QTest::newRow("stand-in, bad config.json") << QByteArray() << QString();
    QTest::newRow("script exits 3") << QByteArray("echo bye; exit 3")
                                    << QStringLiteral("[SD] Command finished with code 3 and signal null");
}

void TestServerStore::exitRightAfterSpawn()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, endLine);
    Fixture f;
    if (!script.isEmpty())
        f.useScript(script);
    f.make();
    if (script.isEmpty())
        writeFile(f.dataDir() + QStringLiteral("/config.json"), "{not json");

    // Resolves without an error although the process dies at once: spawning succeeded, and the end
    // is a separate event that comes later. Compare spawnFailureResetsStarting(), where no process
    // comes about.
    await(f.store->startServer());
    // Both are awaited together, since an early end must clear the pid and must not leave the
    // store busy.
    QTRY_VERIFY_WITH_TIMEOUT(f.store->pid() == -1 && !f.store->starting(), 10000);
    const QStringList logs = f.store->logs();
    QVERIFY(logs.last().startsWith(QLatin1String("[SD] Command finished with code ")));
    if (!endLine.isEmpty()) {
        QCOMPARE(logs.last(), endLine);
        QVERIFY(logs.contains(QStringLiteral("bye")));
    } else {
        QVERIFY(!logs.last().endsWith(QLatin1String("code 0 and signal null")));
        // Three entries at least: the start line, something from the server and the end line.
        QVERIFY2(logs.size() >= 3, "the server's own message is in the log");
    }
    // Start is possible again: the references were forgotten.
    QCOMPARE(f.host->liveChildCount(), 0);
}

void TestServerStore::spawnFailureResetsStarting()
{
    Fixture f;
    // A program folder without a server program in it, so the spawn itself fails.
    f.programDir = f.root.filePath(QStringLiteral("empty"));
    QDir().mkpath(f.programDir);
    f.make();
    QSignalSpy starting(f.store.get(), &ServerStore::startingChanged);
    QVERIFY_THROWS_EXCEPTION(HostError, await(f.store->startServer()));
    QVERIFY(!f.store->starting());
    // Busy was switched on and off again even though the operation threw. Left on, it would show a
    // start that never finishes.
    QCOMPARE(starting.size(), 2);
    QCOMPARE(f.store->pid(), -1);
    // No process existed, so no end line may be written; the start line stands alone.
    QCOMPARE(f.store->logs(), QStringList{QStringLiteral("[SD] Starting Skein...")});
    QCoreApplication::processEvents(); // let any queued event through: none may follow
    QCOMPARE(f.store->logs().size(), 1);
}

void TestServerStore::staleEndEventIgnored()
{
    Fixture f;
    f.useScript("echo up; exec sleep 60");
    f.make();
    f.startRunning();
    // Remembered because the store will know just the second process after the next start.
    const qint64 old = f.store->pid();
    // A second start replaces the references while the first process still runs.
    f.startRunning();
    const qint64 current = f.store->pid();
    QVERIFY(current != old);

    ::kill(pid_t(old), SIGKILL);
    // The line has no addition in brackets, unlike after a stop: the store did not ask for this
    // end, and the log shows the difference.
    QTRY_COMPARE_WITH_TIMEOUT(ownLines(f.store->logs()).last(),
                              QStringLiteral("[SD] Command finished with code null and signal 9"), 10000);
    QCOMPARE(f.store->pid(), current); // the late end of the replaced process left the new one alone

    await(f.store->stopServer()); // and the handle still reaches the new process
    QTRY_COMPARE_WITH_TIMEOUT(f.store->pid(), qint64(-1), 10000);
    QCOMPARE(f.host->liveChildCount(), 0);
}

void TestServerStore::versionInfo()
{
    Fixture f;
    f.make();
    QSignalSpy changed(f.store.get(), &ServerStore::versionInfoChanged);
    const QString server = await(f.store->queryServerVersion());
    QVERIFY(!server.trimmed().isEmpty());
    // checkVersion() reports failure through its result, whereas a failed startServer() throws, so
    // the broken case below needs no exception check.
    QVERIFY(await(f.store->checkVersion()).ok());
    QCOMPARE(changed.size(), 1);
    QCOMPARE(f.store->versionInfo(),
             server + QStringLiteral("\nAppVersion: 3.62.0\nHostVersion: ") + f.host->system.hostVersion());
    const QStringList lines = f.store->versionInfo().split(QLatin1Char('\n'));
    // The server's own text may span several lines, so the two added lines are counted from the
    // end.
    QCOMPARE(lines.at(lines.size() - 2), QStringLiteral("AppVersion: 3.62.0"));
    QVERIFY(lines.last().startsWith(QLatin1String("HostVersion: ")));

    // A failure leaves the text as it was.
    Fixture broken;
    broken.programDir = broken.root.filePath(QStringLiteral("empty"));
    broken.make();
    QVERIFY(!await(broken.store->checkVersion()).ok());
    QVERIFY(broken.store->versionInfo().isEmpty());
}

void TestServerStore::adminTokenFromServer()
{
    Fixture f;
    f.make();
    const QString token = await(f.store->queryAdminToken());
    QVERIFY(!token.isEmpty());
    QVERIFY(!token.contains(QLatin1Char('"')));
    QVERIFY(!token.contains(QLatin1String("Admin token")));
    QCOMPARE(token, token.trimmed());
    // Asking again must not create a new token, or a token already handed out would stop working.
    QCOMPARE(await(f.store->queryAdminToken()), token); // stable for the same data folder
    // The raw error output does hold the marker the parser cuts at.
    const ProcessOutput raw = await(f.store->runServerCommand({QStringLiteral("cancel2fa")}));
    QVERIFY(!raw.stderrText.isEmpty());
}

void TestServerStore::serverConfig()
{
    Fixture f;
    f.make();
    // A missing file and a damaged one fail differently: HostError here, PageError with a text for
    // the user below.
    QVERIFY_THROWS_EXCEPTION(HostError, await(f.store->readServerConfig())); // not written yet

    f.writeConfig();
    f.startRunning();
    const auto config = await(f.store->readServerConfig());
    QCOMPARE(config["scheme"]["http_port"].get<int>(), f.port);

    // Cut off in the middle, as after an incomplete write. The server started above keeps running
    // and is not involved, since the file is read afresh on each call.
    writeFile(f.dataDir() + QStringLiteral("/config.json"), "{\"scheme\": ");
    try {
        await(f.store->readServerConfig());
        QFAIL("broken config.json was accepted");
    } catch (const PageError &e) {
        // Just the beginning is compared; what follows may depend on the JSON parser's own
        // wording.
        QVERIFY(errorDisplayText(e).startsWith(QLatin1String("Error: config.json is not valid JSON")));
    }
}

// Runs with a QCoreApplication, which supplies the event loop for processes and timers without
// needing a display. The moc file is included because a class with Q_OBJECT is defined in this
// source file.
QTEST_GUILESS_MAIN(TestServerStore)
#include "tst_serverstore.moc"
