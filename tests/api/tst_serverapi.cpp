#include "apitestutil.h"
#include "lighthost.h"

#include "api/serverapi.h"
#include "api/storagestore.h"
#include "server/serverstore.h"
#include "settings/preferences.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace skein;
using namespace skein::test;
using Json = nlohmann::ordered_json;

class TestServerApi final : public QObject {
    Q_OBJECT

private:
    // Both folders live as long as the test object, so files in them outlast a single test; init()
    // clears away the one that would mislead the next.
    QTemporaryDir m_home;
    QTemporaryDir m_data;
    std::unique_ptr<LightHost> m_host;
    std::unique_ptr<Preferences> m_prefs;
    std::unique_ptr<ServerStore> m_server;

    // The value is itself an optional, because a call can succeed without any data in the answer.
    // Reading the data therefore takes two steps: first the outcome's error, then whether data is
    // there.
    Settled<std::optional<Json>> call(QCoro::Task<std::optional<Json>> task) { return settle(std::move(task)); }

private Q_SLOTS:
    // Qt Test calls this before every test and before every data row. The host comes first, since
    // both stores are built on it.
    void init()
    {
        QVERIFY(m_home.isValid() && m_data.isValid());
        // A config.json left by the previous test would name a port nobody holds any more, and the
        // test without a config relies on there being none.
        QFile::remove(m_data.filePath(QStringLiteral("config.json")));
        m_host = std::make_unique<LightHost>(
            LightPaths{QStringLiteral(SKEIN_BIN_DIR), m_data.path(), m_home.filePath(QStringLiteral("storage.json"))});
        m_prefs = std::make_unique<Preferences>(*m_host);
        m_server = std::make_unique<ServerStore>(*m_host, *m_prefs);
        // Must be the folder that the tests hand to writeConfig(), or the store would not find the
        // port written there.
        m_server->setDataDir(m_data.path());
        // Canned peers listen in this process: it stands for our running server.
        m_server->setPid(QCoreApplication::applicationPid());
    }
    void cleanup()
    {
        // The store was built on the host, so it goes before the host does.
        m_server.reset();
        m_host.reset();
    }

    void noConfigFailsBeforeAnythingRuns()
    {
        m_server->setPid(-1); // no server runs, so nothing is waited for either
        // The number picks the call, and each pass makes its own task, because call() takes the
        // task over and uses it up.
        for (auto task : {0, 1, 2}) {
            const auto outcome = call(task == 0   ? listDrivers(*m_server)
                                      : task == 1 ? listStorages(*m_server)
                                                  : createStorage(*m_server, Json{{"mount_path", "/a"}}));
            QVERIFY(outcome.error);
            // With the pid at -1 a later check would give "Error: the server is not running". A
            // text without that beginning shows that the missing config is noticed first.
            QVERIFY2(!outcome.error->isEmpty() && !outcome.error->startsWith(QLatin1String("Error")),
                     qPrintable(*outcome.error));
        }
        QVERIFY(m_host->processes.runs.isEmpty());
        QVERIFY(m_host->system.urls.isEmpty());
    }

    void stoppedServerFailsBeforeAnythingRuns()
    {
        m_server->setPid(-1);
        // Now the config is there and names a free port, so only the stopped server is left as a
        // reason to fail.
        writeConfig(m_data.path(), freePort());
        const auto outcome = call(listStorages(*m_server));
        QVERIFY(outcome.error);
        QCOMPARE(*outcome.error, QStringLiteral("Error: the server is not running"));
        QVERIFY(m_host->processes.runs.isEmpty());
        QVERIFY(m_host->system.urls.isEmpty());
    }

    // Another program takes the port while the token command runs: the token does not go there.
    void portTakenWhileTheTokenIsFetched()
    {
        // Held by pointer so that the hook below can destroy it, and free its port, in the middle
        // of the call.
        auto ours = std::make_unique<CannedServer>();
        const quint16 port = ours->port();
        writeConfig(m_data.path(), port);
        // The other program gets a data folder of its own with the same port in its config, which
        // makes it listen exactly where our server did.
        QTemporaryDir otherData;
        QVERIFY(otherData.isValid());
        writeConfig(otherData.path(), port);
        QProcess other;
        other.setProgram(QStringLiteral(SKEIN_BIN_DIR "/skein"));
        other.setArguments({QStringLiteral("server"), QStringLiteral("--data=") + otherData.path()});
        // Runs on an early return from a failed check too, and before the QProcess itself is
        // destroyed, as it is declared later. The wait lets the process end before its data folder
        // is removed.
        const auto stopOther = qScopeGuard([&other] {
            other.kill();
            other.waitForFinished(10000);
        });
        // The swap falls between fetching the token and sending it. The hook waits until the port
        // is listened on again, as otherwise the call could go on while nobody holds it.
        m_host->processes.afterRun = [&] {
            ours.reset(); // our server lets go of the port, and the stand-in server takes it
            other.start();
            QVERIFY(QTest::qWaitFor([port] { return listening(port); }, 20000));
        };

        const auto outcome = call(listStorages(*m_server));
        QVERIFY(outcome.error);
        QCOMPARE(*outcome.error, QStringLiteral("Error: port %1 is used by another program").arg(port));
        QCOMPARE(m_host->processes.runs.size(), 1); // the token command ran
        QVERIFY(m_host->system.urls.isEmpty());     // and its token was not sent
    }

    // A peer that accepts and never answers: the call ends with a clear error within its time-out,
    // nothing stays loading, and a later reload works.
    void silentPeerTimesOut()
    {
        // A bare listener: the connection is accepted, so the failure can only come from the
        // missing answer and not from a refused connect.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        // The sockets stay open until the listener, their parent, is destroyed. That the list is
        // not empty at the end proves the request got as far as the peer.
        QList<QTcpSocket *> held;
        connect(&silent, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *socket = silent.nextPendingConnection())
                held << socket;
        });
        writeConfig(m_data.path(), silent.serverPort());
        StorageStore store(*m_server);
        QElapsedTimer timer;
        timer.start();
        const auto failure = settle(store.loadStorageData()).error;
        QVERIFY(failure);
        // The port in the text is the gate's, not the one in config.json, because requests go to
        // the gate.
        QVERIFY2(
            failure->startsWith(QStringLiteral("no answer from 127.0.0.1:%1 within").arg(m_host->system.gate.port())),
            qPrintable(*failure));
        // A load makes two requests, so even two full time-outs one after the other stay below
        // this bound.
        QVERIFY2(timer.elapsed() < 3 * apiTransferTimeoutMs, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!held.isEmpty());
        QVERIFY(!store.loading());

        // The same store has to pick up the new port from the rewritten config.json and recover
        // without being built again.
        CannedServer canned;
        canned.answer(200, R"({"code":200,"data":{}})");
        writeConfig(m_data.path(), canned.port());
        QVERIFY(!settle(store.loadStorageData()).error);
        QVERIFY(store.loadedOnce() && !store.loading());
    }

    void requestAsTheServerReceivesIt()
    {
        CannedServer canned;
        writeConfig(m_data.path(), canned.port());
        // Fetched here only as the value to compare the header with. An empty token would also
        // match a missing header, hence the check.
        const QString token = settle(m_server->queryAdminToken()).value.value_or(QString());
        QVERIFY(!token.isEmpty());

        QVERIFY(!call(listDrivers(*m_server)).error);
        // The ordered Json keeps the keys as written, and the body is compared byte for byte:
        // sorted keys would put "cache" first, and 0 must not turn into 0.0.
        const Json storage = {{"mount_path", "/m"}, {"order", 0}, {"cache", 1.5}, {"web", true}};
        QVERIFY(!call(createStorage(*m_server, storage)).error);

        QCOMPARE(canned.requests.size(), 2);
        const ReceivedRequest &get = canned.requests[0];
        QCOMPARE(get.method, QByteArray("GET"));
        QCOMPARE(get.path, QByteArray("/api/admin/driver/list"));
        QCOMPARE(get.header("Authorization"), token.toUtf8()); // raw, no "Bearer"
        QVERIFY(get.header("Content-Type").isEmpty());
        QVERIFY(get.body.isEmpty());
        const ReceivedRequest &post = canned.requests[1];
        QCOMPARE(post.method, QByteArray("POST"));
        QCOMPARE(post.path, QByteArray("/api/admin/storage/create"));
        QCOMPARE(post.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(post.body, QByteArray(R"({"mount_path":"/m","order":0,"cache":1.5,"web":true})"));
    }

    void envelopes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // The data's dump, "absent", or "!" + the failure text ({port}: the token gate's port).
        QTest::addColumn<QString>("result");
        // This row and the next differ in the HTTP status alone and expect the same text: the code
        // inside the body decides. The row after them shows the reverse, a success on HTTP 500.
        QTest::newRow("code 401 on HTTP 200")
            << 200 << QByteArray(R"({"code":401,"message":"token is invalid"})") << "!Error: token is invalid";
        QTest::newRow("code 401 on HTTP 401")
            << 401 << QByteArray(R"({"code":401,"message":"token is invalid"})") << "!Error: token is invalid";
        QTest::newRow("code 200 on HTTP 500") << 500 << QByteArray(R"({"code":200,"data":[1]})") << "[1]";
        // Missing data and data that is null are kept apart: "absent" is an empty inner optional,
        // "null" a Json value.
        QTest::newRow("code 200 without data") << 200 << QByteArray(R"({"code":200,"message":"success"})") << "absent";
        QTest::newRow("code 200, data null") << 200 << QByteArray(R"({"code":200,"data":null})") << "null";
        // The code is compared as a number, so 200.0 counts as 200. The data also shows that key
        // order survives, with b before a.
        QTest::newRow("code 200.0") << 200 << QByteArray(R"({"code":200.0,"data":{"b":1,"a":2}})")
                                    << R"({"b":1,"a":2})";
        QTest::newRow("not JSON, success status")
            << 200 << QByteArray("<html>hi</html>") << "!Error: the server's answer is not JSON";
        QTest::newRow("empty body, success status") << 200 << QByteArray() << "!Error: the server's answer is not JSON";
        // A body that is not JSON gets its own text on a success status only; here the bare
        // "Error" is left.
        QTest::newRow("not JSON, error status") << 502 << QByteArray("Bad gateway") << "!Error";
        // Without a code the message "x" is not used. In the row with the code as text, the code
        // fails too but its message is shown.
        QTest::newRow("no code") << 200 << QByteArray(R"({"message":"x","data":{}})") << "!Error";
        QTest::newRow("not an object") << 200 << QByteArray("[200]") << "!Error";
        QTest::newRow("code as text") << 200 << QByteArray(R"({"code":"200","message":"bad code"})")
                                      << "!Error: bad code";
        QTest::newRow("message not text") << 500 << QByteArray(R"({"code":500,"message":{"x":1}})") << "!Error";
        QTest::newRow("invalid UTF-8") << 200 << QByteArray("{\"code\":200,\"data\":\"\xff\xfe\"}")
                                       << "!Error: the server's answer is not JSON";
        // The letters alone fill the cap, and the 22 bytes of JSON around them push the body over
        // it.
        QByteArray huge = "{\"code\":200,\"data\":\"";
        huge += QByteArray(maxApiAnswerBytes, 'x') + "\"}";
        // The host stops reading at the cap; its text is shown as it is.
        QTest::newRow("huge body")
            << 200 << huge
            << QStringLiteral("!the answer from 127.0.0.1:{port} is larger than %1 bytes").arg(maxApiAnswerBytes);
    }
    void envelopes()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, result);
        CannedServer canned;
        canned.answer(status, body);
        writeConfig(m_data.path(), canned.port());
        const auto outcome = call(callServerApi(*m_server, QStringLiteral("/admin/storage/list")));
        // The bare "Error" is compared in full, because as a mere beginning it would match every
        // longer error text as well.
        if (result.startsWith(QLatin1Char('!'))) {
            QVERIFY2(outcome.error, "the call succeeded");
            if (result == QLatin1String("!Error"))
                QCOMPARE(*outcome.error, QStringLiteral("Error"));
            else
                QVERIFY2(outcome.error->startsWith(result.mid(1).replace(QStringLiteral("{port}"),
                                                                         QString::number(m_host->system.gate.port()))),
                         qPrintable(*outcome.error));
        } else {
            QVERIFY2(!outcome.error, qPrintable(outcome.error.value_or(QString())));
            const std::optional<Json> &data = *outcome.value;
            QCOMPARE(data ? QString::fromStdString(data->dump()) : QStringLiteral("absent"), result);
        }
    }

    void malformedListsLeaveTheStoreUntouched_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("error");
        // The rows go wrong one level deeper each time: the map, a driver's entry, a field in a
        // list. Keys of the map are driver names, so "content" is read as a driver whose entry is
        // 5.
        QTest::newRow("driver map is a list") << QByteArray("[]") << "Error: the server sent an invalid driver list";
        QTest::newRow("content is a number")
            << QByteArray(R"({"content":5})") << "Error: the server sent an invalid driver list: content";
        QTest::newRow("fields of wrong type") << QByteArray(R"({"Local":{"common":[{"name":1}]}})")
                                              << "Error: the server sent an invalid driver list: Local.common";
    }
    void malformedListsLeaveTheStoreUntouched()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, error);
        CannedServer canned;
        // Both requests of a load get this same body; the expected texts are those of the driver
        // list.
        canned.answer(200, R"({"code":200,"data":)" + data + "}");
        writeConfig(m_data.path(), canned.port());
        StorageStore store(*m_server);
        // Has to exist before the load starts, or the first of the two changes would be missed.
        QSignalSpy loading(&store, &StorageStore::loadingChanged);
        const auto failure = settle(store.loadStorageData()).error;
        QVERIFY(failure);
        QVERIFY2(failure->startsWith(error), qPrintable(*failure));
        QVERIFY(!store.loadedOnce() && !store.loading());
        QVERIFY(store.drivers().empty() && store.storages().isEmpty());
        QCOMPARE(loading.size(), 2); // set, then cleared
        QCOMPARE(canned.requests.size(), 2);
    }

    void againstTheStandInServer()
    {
        const quint16 port = freePort();
        writeConfig(m_data.path(), port);
        // The pid from init() would pass for a server already running, so it is cleared before the
        // start.
        m_server->setPid(-1);
        QVERIFY(!settle(m_server->startServer()).error);

        const auto drivers = call(listDrivers(*m_server));
        QVERIFY2(!drivers.error, qPrintable(drivers.error.value_or(QString())));
        QStringList names;
        for (const auto &[name, info] : parseDriverMap(*drivers.value))
            names.append(name);
        QCOMPARE(names, (QStringList{"Local", "WebDAV", "FTP", "Alias"})); // the server's order, not sorted

        // The "addition" value is JSON written as text inside the JSON, not a nested object.
        const Json storage = {{"mount_path", "/api-test"},
                              {"order", 0},
                              {"remark", ""},
                              {"driver", "Local"},
                              {"addition", R"({"root_folder_path":"/tmp"})"}};
        const auto created = call(createStorage(*m_server, storage));
        QVERIFY2(!created.error, qPrintable(created.error.value_or(QString())));
        const auto listed = call(listStorages(*m_server));
        QVERIFY2(!listed.error, qPrintable(listed.error.value_or(QString())));
        const QList<StorageEntry> entries = parseStorageList(*listed.value);
        QVERIFY(std::any_of(entries.begin(), entries.end(),
                            [](const StorageEntry &e) { return e.mountPath == QLatin1String("/api-test"); }));

        // config.json naming a port another program holds: the token is not sent there.
        CannedServer canned;
        // The real server still runs, but the port now named belongs to this process, so the pid
        // and the port no longer match.
        writeConfig(m_data.path(), canned.port());
        const auto elsewhere = call(listStorages(*m_server));
        QVERIFY(elsewhere.error);
        QCOMPARE(*elsewhere.error, QStringLiteral("Error: port %1 is used by another program").arg(canned.port()));
        QVERIFY(canned.requests.isEmpty());

        // Names the server's own port again, so that the stop and the last call concern that
        // server.
        writeConfig(m_data.path(), port);
        QVERIFY(!settle(m_server->stopServer()).error);
        // The pid may drop to -1 a little after the stop returns, and the text expected below
        // depends on it.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->pid(), qint64(-1), 20000);
        const auto stopped = call(listStorages(*m_server));
        QVERIFY(stopped.error);
        QCOMPARE(*stopped.error, QStringLiteral("Error: the server is not running"));
    }
};

QTEST_GUILESS_MAIN(TestServerApi)
#include "tst_serverapi.moc"
