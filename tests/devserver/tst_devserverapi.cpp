// The administration API of the stand-in server: envelopes, auth, drivers, storages, bad requests.
#include "devserverfixture.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QtTest>

#include <csignal>

#include <set>

using namespace skeintest;

namespace {

// The field names that have label texts in the language tables.
const std::set<std::string> labelledFields = {
    "mount_path",    "order",          "remark",           "cache_expiration", "web_proxy",       "webdav_policy",
    "proxy_range",   "down_proxy_url", "down_proxy_sign",  "order_by",         "order_direction", "extract_folder",
    "disable_index", "enable_sign",    "root_folder_path", "address",          "username",        "password"};

} // namespace

// One server process and one temporary folder serve every test here, so storages created by one
// test are still listed in the next. Qt Test runs the slots in the order they are declared. Each
// test therefore uses mount paths of its own, since the server refuses a path that is already
// taken.
class TestDevServerApi : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void refusesMissingOrWrongToken_data();
    void refusesMissingOrWrongToken();
    void driverListDescribesEveryFieldKind();
    void createRefusesBadStorages_data();
    void createRefusesBadStorages();
    void createdStorageIsListedAndKept();
    void statusTellsWhatIsWrong();
    void malformedRequestsGetEnvelopes_data();
    void malformedRequestsGetEnvelopes();
    void webPageEscapesStorageText();
    void slowWriteEndsWholeOnRequest_data();
    void slowWriteEndsWholeOnRequest();
    void keptConnectionOutlivesStopAndContinue();

private:
    // Shared by all tests but slowWriteEndsWholeOnRequest, which ends its server with a signal and
    // so starts a separate one. createdStorageIsListedAndKept restarts this one, so port and token
    // are asked for at each use.
    DevServer m_server;
    // Holds the folder "a", a valid root for Local storages, and "plain-file", a root that must be
    // refused. It is deleted together with the test object.
    QTemporaryDir m_roots;
};

// Qt Test calls this before any test or data function and runs no test if it fails. That is why
// the data functions below may already use the server's token and the folder's contents.
void TestDevServerApi::initTestCase()
{
    QVERIFY2(m_server.start(), qPrintable(m_server.output()));
    QDir(m_roots.path()).mkpath("a");
    // Opening for writing is enough to create the file. It stays empty, since only its not being a
    // folder matters.
    QFile file(QDir(m_roots.path()).filePath("plain-file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
}

void TestDevServerApi::refusesMissingOrWrongToken_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("authorization"); // "-" sends no header
    // The near-miss values are derived from the real token, so each row differs from a valid
    // header in one way only.
    const QByteArray token = m_server.token().toUtf8();
    const QList<QPair<QByteArray, QByteArray>> routes = {
        {"GET", "/api/admin/driver/list"}, {"GET", "/api/admin/storage/list"}, {"POST", "/api/admin/storage/create"}};
    // Three routes with six header variants each give 18 rows.
    for (const auto &[method, path] : routes) {
        QTest::addRow("%s no header", path.constData()) << method << path << QByteArray("-");
        QTest::addRow("%s empty", path.constData()) << method << path << QByteArray("");
        QTest::addRow("%s wrong", path.constData()) << method << path << QByteArray("skein-0000");
        // The server takes the bare token as the header value, so even the right token is refused
        // behind a scheme word.
        QTest::addRow("%s with Bearer", path.constData()) << method << path << "Bearer " + token;
        // One character short here, one character more in the next row: a comparison that looked
        // only at a common prefix would let one of the two through.
        QTest::addRow("%s truncated", path.constData()) << method << path << token.chopped(1);
        QTest::addRow("%s longer", path.constData()) << method << path << token + "0";
    }
}

void TestDevServerApi::refusesMissingOrWrongToken()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, authorization);
    QList<QPair<QByteArray, QByteArray>> headers;
    // An absent header and an empty one are separate cases. The empty QByteArray still adds an
    // Authorization header with no value.
    if (authorization != "-")
        headers.append(qMakePair(QByteArray("Authorization"), authorization));
    // The POST body is a valid but empty object. With a good token it would be refused for its
    // missing mount path, so a 401 shows that the token is judged before the fields.
    const Json json = http(m_server.port(), method, path, headers, method == "POST" ? "{}" : "").json();
    // The code is read from the JSON envelope, not from the HTTP status line.
    QCOMPARE(json["code"], 401);
    QVERIFY(!json["message"].get<std::string>().empty());
    // Clients may look up "data" on a refusal too, so the key has to be there; its value is not
    // checked.
    QVERIFY(json.contains("data"));
}

// Checks that the driver list is varied enough to exercise a client's form builder. Flags are
// gathered over all drivers and judged at the end, so no single driver needs to show every kind of
// field.
void TestDevServerApi::driverListDescribesEveryFieldKind()
{
    const Json json = m_server.api("GET", "/admin/driver/list");
    QCOMPARE(json["code"], 200);
    QCOMPARE(json["message"], "success");
    const Json &drivers = json["data"];
    std::vector<std::string> names;
    for (const auto &[name, info] : drivers.items())
        names.push_back(name);
    // Zero or one name would count as sorted, so the order check below means something only with
    // several names.
    QVERIFY(names.size() >= 3);
    // A JSON type that sorts its keys would fail here. The names have to arrive in the order the
    // server wrote them.
    QVERIFY(!std::is_sorted(names.begin(), names.end())); // clients must keep this order
    QVERIFY(drivers.contains("Local"));

    std::set<std::string> types;
    bool required = false, readonly = false, help = false, options = false, capitalTrue = false, emptySelect = false,
         passwordField = false, alert = false;
    for (const auto &[name, info] : drivers.items()) {
        // A std::set because std::includes needs both ranges sorted. The check passes only if no
        // common field lies outside labelledFields, so a new common field on the server needs an
        // entry there as well.
        std::set<std::string> common;
        for (const Json &field : info["common"])
            common.insert(field["name"].get<std::string>());
        // Every common field has a label text, and the mount path is among them.
        QVERIFY(std::includes(labelledFields.begin(), labelledFields.end(), common.begin(), common.end()));
        QVERIFY(common.count("mount_path"));
        // Not every driver has to carry an alert. A missing key reads as empty text and leaves the
        // flag as it was.
        alert = alert || !info["config"].value("alert", "").empty();
        // Pointers, because an initializer list of Json values would copy both arrays for each
        // driver.
        for (const Json *list : {&info["common"], &info["additional"]}) {
            for (const Json &field : *list) {
                const std::string type = field["type"];
                types.insert(type);
                QVERIFY(field["required"].is_boolean());
                QVERIFY(field["readonly"].is_boolean());
                required = required || field["required"].get<bool>();
                readonly = readonly || field["readonly"].get<bool>();
                help = help || !field.value("help", "").empty();
                options = options || (type == "select" && !field.value("options", "").empty());
                // The default of a bool field is a text, and at least one has to be spelled with a
                // capital T, so that clients meet that spelling.
                capitalTrue = capitalTrue || (type == "bool" && field.value("default", "") == "True");
                // A default that is present but empty differs from no default at all. contains()
                // comes first because operator[] on a const object must not be given a missing
                // key.
                emptySelect = emptySelect || (type == "select" && field.contains("default") && field["default"] == "");
                passwordField = passwordField || field["name"].get<std::string>().find("password") != std::string::npos;
            }
        }
    }
    // Equality, not inclusion: a type that no driver uses any more fails, and so does a new type
    // that is not named here.
    QCOMPARE(types, (std::set<std::string>{"bool", "number", "float", "select", "text", "string"}));
    QVERIFY(required && readonly && help && options && capitalTrue && emptySelect && passwordField && alert);
}

// Each row gives a raw request body and a part of the message expected for it. Every body but one
// meant for the check at hand is otherwise acceptable or stops at an earlier required field.
void TestDevServerApi::createRefusesBadStorages_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    const QByteArray root = QDir(m_roots.path()).filePath("a").toUtf8();
    // A fragment without outer braces, so rows can put other keys before it. With the root
    // /tmp/t/a it reads "driver": "Local", "addition": "{\"root_folder_path\": \"/tmp/t/a\"}",
    // which is JSON text inside a JSON string, hence the escaped quotes.
    const QByteArray local = R"("driver": "Local", "addition": "{\"root_folder_path\": \")" + root + R"(\"}")";
    QTest::newRow("no mount path") << "{" + local + "}"
                                   << "mount_path is required";
    QTest::newRow("empty mount path") << R"({"mount_path": "", )" + local + "}"
                                      << "mount_path is required";
    QTest::newRow("dot-dot mount path") << R"({"mount_path": "/a/../b", )" + local + "}"
                                        << "mount_path";
    // The storage created by the test function is "/taken". The trailing slash here must not make
    // it count as a different path.
    QTest::newRow("duplicate mount path") << R"({"mount_path": "/taken/", )" + local + "}"
                                          << "already used";
    QTest::newRow("no driver") << QByteArray(R"({"mount_path": "/x"})") << "driver is required";
    QTest::newRow("unknown driver") << QByteArray(R"({"mount_path": "/x", "driver": "Nope"})")
                                    << "no driver named Nope";
    // The inner object would be valid as such, but the API wants the driver options serialized
    // into one string.
    QTest::newRow("addition an object")
        << QByteArray(R"({"mount_path": "/x", "driver": "Local", "addition": {"root_folder_path": "/"}})")
        << "addition must be a JSON text";
    QTest::newRow("addition not JSON") << QByteArray(R"({"mount_path": "/x", "driver": "Local", "addition": "{no"})")
                                       << "addition is not a JSON text";
    QTest::newRow("Local without root") << QByteArray(R"({"mount_path": "/x", "driver": "Local", "addition": "{}"})")
                                        << "root_folder_path is required";
    QTest::newRow("Local root missing")
        << R"({"mount_path": "/x", "driver": "Local", "addition": "{\"root_folder_path\": \")" + root + R"(/gone\"}"})"
        << "does not exist";
    QTest::newRow("Local root a file")
        << R"({"mount_path": "/x", "driver": "Local", "addition": "{\"root_folder_path\": \")" +
               QDir(m_roots.path()).filePath("plain-file").toUtf8() + R"(\"}"})"
        << "not a folder";
    // The relative path "a" is refused for its form, whatever folder the server happens to run in.
    QTest::newRow("Local root relative")
        << QByteArray(R"({"mount_path": "/x", "driver": "Local", "addition": "{\"root_folder_path\": \"a\"}"})")
        << "absolute";
    QTest::newRow("order not a number") << R"({"mount_path": "/x", "order": "1", )" + local + "}"
                                        << "order must be an integer";
    QTest::newRow("bool field a text") << R"({"mount_path": "/x", "web_proxy": "yes", )" + local + "}"
                                       << "web_proxy must be a boolean";
    QTest::newRow("WebDAV without address")
        << QByteArray(R"({"mount_path": "/x", "driver": "WebDAV", "addition": "{\"username\": \"u\"}"})")
        << "address is required";
    // Well-formed JSON, so it passes the parser and has to be caught by the check for an object.
    QTest::newRow("body an array") << QByteArray("[]") << "JSON object";
}

// Makes sure "/taken" exists, sends the row's body, then checks both the message and that the
// number of storages is unchanged.
void TestDevServerApi::createRefusesBadStorages()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    const QByteArray root = QDir(m_roots.path()).filePath("a").toUtf8();
    Json taken = m_server.api("POST", "/admin/storage/create",
                              {{"mount_path", "/taken"},
                               {"driver", "Local"},
                               {"addition", Json{{"root_folder_path", root.toStdString()}}.dump()}});
    // This runs once per row against the same server. The first row creates the storage and later
    // rows get "already used"; both leave "/taken" in place.
    QVERIFY(taken["code"] == 200 || taken["message"].get<std::string>().find("already used") != std::string::npos);

    const int before = m_server.api("GET", "/admin/storage/list")["data"]["total"].get<int>();
    // Sent as raw bytes, because several bodies are deliberately not what a JSON object would
    // serialize to.
    const Json json = http(m_server.port(), "POST", "/api/admin/storage/create",
                           {{"Authorization", m_server.token().toUtf8()}, {"Content-Type", "application/json"}}, body)
                          .json();
    QVERIFY(json["code"] != 200);
    QVERIFY2(QString::fromStdString(json["message"].get<std::string>()).contains(message),
             json["message"].get<std::string>().c_str());
    // A refusal must leave nothing behind: a storage that was added before its check failed would
    // raise the total by one.
    QCOMPARE(m_server.api("GET", "/admin/storage/list")["data"]["total"].get<int>(), before);
}

// Creates a storage, restarts the server and finds the storage again by its id, so what is
// compared has outlived the process.
void TestDevServerApi::createdStorageIsListedAndKept()
{
    const std::string root = QDir(m_roots.path()).filePath("a").toStdString();
    // The shape the desktop program sends: common values on top, driver options as one JSON text.
    const Json created = m_server.api("POST", "/admin/storage/create",
                                      {{"mount_path", "/kept"},
                                       {"order", 3},
                                       {"remark", "my files"},
                                       {"web_proxy", false},
                                       {"driver", "Local"},
                                       {"addition", Json{{"root_folder_path", root}, {"thumb_quality", 0.5}}.dump()}});
    QCOMPARE(created["code"], 200);
    // The server assigns the id, so the test takes it from the reply instead of assuming a number.
    const Json id = created["data"]["id"];
    QVERIFY(id.is_number_integer());

    QVERIFY(m_server.stop());
    QVERIFY(m_server.start());
    const Json list = m_server.api("GET", "/admin/storage/list");
    QCOMPARE(list["code"], 200);
    QCOMPARE(list["data"]["total"].get<size_t>(), list["data"]["content"].size());
    // Points into list, which therefore has to stay alive as a named variable until the last
    // comparison.
    const Json *found = nullptr;
    for (const Json &storage : list["data"]["content"])
        if (storage["id"] == id)
            found = &storage;
    QVERIFY(found);
    QCOMPARE((*found)["mount_path"], "/kept");
    QCOMPARE((*found)["driver"], "Local");
    QCOMPARE((*found)["status"], "work");
    QCOMPARE((*found)["remark"], "my files");
    QCOMPARE((*found)["order"], 3);
    QCOMPARE((*found)["disabled"], false);
    // The driver options come back as a text that needs its own parse. 0.5 has an exact binary
    // form, so comparing for equality is sound.
    QCOMPARE(Json::parse((*found)["addition"].get<std::string>())["thumb_quality"], 0.5);
}

// The status has to follow the folder's present condition, not the one found when the storage was
// created.
void TestDevServerApi::statusTellsWhatIsWrong()
{
    // A folder of its own, since it is deleted halfway and the other tests still need m_roots.
    QTemporaryDir root;
    const Json created = m_server.api("POST", "/admin/storage/create",
                                      {{"mount_path", "/fragile"},
                                       {"driver", "Local"},
                                       {"addition", Json{{"root_folder_path", root.path().toStdString()}}.dump()}});
    QCOMPARE(created["code"], 200);
    const Json disabled = m_server.api("POST", "/admin/storage/create",
                                       {{"mount_path", "/off"},
                                        {"driver", "Local"},
                                        {"disabled", true},
                                        {"addition", Json{{"root_folder_path", root.path().toStdString()}}.dump()}});
    QCOMPARE(disabled["code"], 200);
    // Only after both storages exist: creating a Local storage whose root is missing is refused.
    QVERIFY(root.remove());
    for (const Json &storage : m_server.api("GET", "/admin/storage/list")["data"]["content"]) {
        if (storage["mount_path"] == "/fragile") {
            QVERIFY(storage["status"] != "work");
            QVERIFY(storage["status"].get<std::string>().find("root folder") != std::string::npos);
        }
        if (storage["mount_path"] == "/off")
            QCOMPARE(storage["disabled"], true);
    }
}

// The expected code is the one in the envelope. Each row has to fail for its own reason, so the
// test function sends a valid token with all of them.
void TestDevServerApi::malformedRequestsGetEnvelopes_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("code");
    QTest::newRow("bad JSON") << QByteArray("POST") << QByteArray("/api/admin/storage/create")
                              << QByteArray("{\"mount_path\": ") << 400;
    // 2,097,152 blanks. Blanks alone are not JSON either, so 413 instead of 400 shows that the
    // size is judged before the content.
    QTest::newRow("oversized body") << QByteArray("POST") << QByteArray("/api/admin/storage/create")
                                    << QByteArray(2 * 1024 * 1024, ' ') << 413;
    QTest::newRow("unknown route") << QByteArray("GET") << QByteArray("/api/admin/nothing") << QByteArray() << 404;
    // The bare prefix is answered as an API call with an envelope, not with the web page that "/"
    // returns.
    QTest::newRow("api root") << QByteArray("GET") << QByteArray("/api") << QByteArray() << 404;
    // The path exists for POST, so the answer is 405 and not 404.
    QTest::newRow("wrong method") << QByteArray("GET") << QByteArray("/api/admin/storage/create") << QByteArray()
                                  << 405;
    // The length is given explicitly because the first byte is zero and would otherwise end the
    // text at once.
    QTest::newRow("binary body") << QByteArray("POST") << QByteArray("/api/admin/storage/create")
                                 << QByteArray("\x00\xff\xfe", 3) << 400;
}

void TestDevServerApi::malformedRequestsGetEnvelopes()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(int, code);
    const HttpReply reply = http(m_server.port(), method, path, {{"Authorization", m_server.token().toUtf8()}}, body);
    const Json json = reply.json();
    // Shows the raw body on failure, which is more useful than an exception from looking up a key
    // in something that is no object.
    QVERIFY2(json.is_object(), reply.body.constData());
    QCOMPARE(json["code"].get<int>(), code);
    QVERIFY(!json["message"].get<std::string>().empty());

    // The server keeps serving: an unparsable request line, then a good call.
    QCOMPARE(rawHttp(m_server.port(), "\x01\x02 garbage\r\n\r\n").status, 400);
    QCOMPARE(m_server.api("GET", "/admin/storage/list")["code"], 200);
    // A server that had crashed or ended on the garbage line would no longer be in this state.
    QCOMPARE(m_server.process().state(), QProcess::Running);
}

void TestDevServerApi::webPageEscapesStorageText()
{
    const Json created = m_server.api(
        "POST", "/admin/storage/create",
        {{"mount_path", "/page"},
         {"remark", "<script>alert(1)</script>"},
         {"driver", "Local"},
         {"addition", Json{{"root_folder_path", QDir(m_roots.path()).filePath("a").toStdString()}}.dump()}});
    QCOMPARE(created["code"], 200);
    // No Authorization header: the page is served without the token.
    const HttpReply page = http(m_server.port(), "GET", "/");
    QCOMPARE(page.status, 200);
    QVERIFY(page.headers["content-type"].startsWith("text/html"));
    QVERIFY(page.body.contains("&lt;script&gt;alert(1)&lt;/script&gt;"));
    // Looks at the whole page, so the page's own markup may not contain a plain script tag either.
    QVERIFY(!page.body.contains("<script>"));
    QVERIFY(page.body.contains("/page"));
    QVERIFY(page.body.contains("v3."));
}

// The test setting SKEIN_STANDIN_SLOW_WRITE_MS makes a data file write last: a request to end lets it
// finish, a kill in the middle leaves the file damaged, as a database's would be.
void TestDevServerApi::slowWriteEndsWholeOnRequest_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("whole");
    QTest::newRow("SIGTERM") << int(SIGTERM) << true;
    QTest::newRow("SIGKILL") << int(SIGKILL) << false;
}

// Sends the end signal while data.json is half written, then reads the file from disk once the
// process is gone.
void TestDevServerApi::slowWriteEndsWholeOnRequest()
{
    QFETCH(int, signal);
    QFETCH(bool, whole);
    DevServer server;
    // A child process takes its environment at start, so the variable is needed only around
    // start(). It is unset before the result is checked, because a failing QVERIFY returns and
    // would leave later servers slow.
    qputenv("SKEIN_STANDIN_SLOW_WRITE_MS", "300");
    const bool started = server.start();
    qunsetenv("SKEIN_STANDIN_SLOW_WRITE_MS");
    QVERIFY2(started, qPrintable(server.output()));
    // Confirms that the setting took effect. Without the slow write there would be no middle for
    // the signal to hit.
    QVERIFY(server.output().contains("written slowly and in place"));

    const Json addition{{"root_folder_path", m_roots.path().toStdString()}};
    const QByteArray body = QByteArray::fromStdString(
        Json{{"mount_path", "/slow"}, {"driver", "Local"}, {"addition", addition.dump()}}.dump());
    // A plain socket, because the test must not wait for the reply: the signal has to arrive
    // before the request is finished.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(server.port()));
    QVERIFY(client.waitForConnected(10000));
    client.write(
        "POST /api/admin/storage/create HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + server.token().toUtf8() +
        "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body);
    QVERIFY(client.waitForBytesWritten(10000));
    QVERIFY2(waitFor([&] { return server.output().contains("writing data.json slowly"); }),
             qPrintable(server.output()));
    // The write has begun but not ended, so the signal sent next falls inside it.
    QVERIFY(!server.output().contains("data.json written"));

    ::kill(pid_t(server.process().processId()), signal);
    QVERIFY(waitFor([&] { return server.process().state() == QProcess::NotRunning; }, 15000));
    QFile file(QDir(server.dataDir()).filePath("data.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // With exceptions turned off, damaged text gives a discarded value, for which is_object() is
    // false. One comparison thus serves both rows.
    const Json state = Json::parse(file.readAll().toStdString(), nullptr, false);
    QCOMPARE(state.is_object(), whole);
    // After SIGKILL the process had no chance to finish or report, so the checks below apply to
    // SIGTERM only.
    if (!whole)
        return;
    // A normal exit with code 0 shows that the server handled the signal itself instead of being
    // ended by it.
    QCOMPARE(server.process().exitCode(), 0);
    QVERIFY(server.output().contains("data.json written"));
    QCOMPARE(state["storages"].size(), std::size_t(1));
    QCOMPARE(state["storages"][0].value("mount_path", ""), std::string("/slow"));
}

// Stopped and continued (a debugger, a test pausing the server): a connection kept between requests
// is still read as before, and nothing answers a request that was never sent.
void TestDevServerApi::keptConnectionOutlivesStopAndContinue()
{
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(m_server.port()));
    QVERIFY(client.waitForConnected(10000));
    // HTTP/1.1 without "Connection: close" keeps the connection open, so the same bytes can be
    // sent twice on one socket.
    const QByteArray request =
        "GET /api/admin/storage/list HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + m_server.token().toUtf8() +
        "\r\n\r\n";
    // One whole answer: its head, then as many bytes as it says.
    const auto answer = [&client] {
        // Byte by byte up to the blank line, so that no part of the body is taken along with the
        // head. If nothing arrives for 10 seconds, the loop ends and the caller sees what came so
        // far.
        QByteArray text;
        while (!text.contains("\r\n\r\n") && (client.bytesAvailable() > 0 || client.waitForReadyRead(10000)))
            text += client.read(1);
        // The header name is 15 characters long with its colon. If it starts at 20 and the line is
        // "Content-Length: 42", the line ends at 38 and mid(35, 3) gives " 42", trimmed to 42.
        // Without the header the length is 0 and no body is read.
        const qsizetype at = text.toLower().indexOf("content-length:");
        const qsizetype length =
            at < 0 ? 0 : text.mid(at + 15, text.indexOf('\r', at) - at - 15).trimmed().toLongLong();
        QByteArray body;
        // Asks for no more than the remaining bytes, so the start of a further answer would stay
        // in the socket.
        while (body.size() < length && (client.bytesAvailable() > 0 || client.waitForReadyRead(10000)))
            body += client.read(length - body.size());
        return text + body;
    };
    client.write(request);
    // The first answer is now read completely. Anything the server sent unasked during the pause
    // would therefore be read first by the second answer() and fail its check.
    QVERIFY(answer().startsWith("HTTP/1.1 200"));

    const pid_t pid = pid_t(m_server.process().processId());
    ::kill(pid, SIGSTOP);
    // The stop takes effect some time after the signal is sent, and a SIGCONT would cancel one
    // still pending. The state letter follows the bracketed program name in the stat file, as in
    // "1234 (name) T 1", where T means stopped.
    QVERIFY(waitFor([pid] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        return stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") T ");
    }));
    ::kill(pid, SIGCONT);
    client.write(request);
    const QByteArray second = answer();
    QVERIFY2(second.startsWith("HTTP/1.1 200"), second.left(200).constData());
}

// No GUI application object is created, so the test runs without a display.
QTEST_GUILESS_MAIN(TestDevServerApi)
#include "tst_devserverapi.moc"
