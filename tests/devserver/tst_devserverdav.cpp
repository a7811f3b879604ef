// The WebDAV share of the stand-in server, driven by Debian's rclone and by raw requests.
#include "devserverfixture.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QtTest>

using namespace skeintest;

// Checks the WebDAV share from two sides: rclone shows that an ordinary client can list, copy,
// move and delete, and hand-made requests cover ranges, broken uploads, missing tokens and paths
// that try to leave a storage. The start step builds the scene the tests rely on, with one folder
// served at two mount paths, a second folder behind a disabled storage, and symlinks that lead out
// of the first or stay inside it. Effects are mostly checked on the disk directly, not through the
// server. Later tests use inside/data.txt, so it has to keep its ten digits.
class TestDevServerDav : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void rcloneListsOnlyEnabledStorages();
    void rcloneUploadDownloadMoveDelete();
    void rangesAndHead();
    void interruptedUploadChangesNothing();
    void refusesWithoutBearerToken_data();
    void refusesWithoutBearerToken();
    void refusesPathEscapes_data();
    void refusesPathEscapes();
    void servesManyParallelRequests();

private:
    RunResult rclone(const QStringList &args);
    QString rootFile(const QString &name) const { return QDir(m_root.path()).filePath(name); }
    static void writeFile(const QString &path, const QByteArray &data);
    static QByteArray readFile(const QString &path);

    // One process serves the whole suite; its collected output is also read to learn when a
    // dropped upload has been noticed.
    DevServer m_server;
    QTemporaryDir m_root;    // served at /local
    QTemporaryDir m_outside; // never reachable
    // Set as the last step of initTestCase; rclone() depends on it.
    QString m_config;
};

void TestDevServerDav::writeFile(const QString &path, const QByteArray &data)
{
    // The QFile is closed when the helper returns, so the data is written out before the caller
    // goes on. Opening with WriteOnly empties an existing file first.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// A file that cannot be opened gives an empty array, so callers compare with content that is not
// empty; a missing file then fails the check.
QByteArray TestDevServerDav::readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

RunResult TestDevServerDav::rclone(const QStringList &args)
{
    // Allows two minutes, twice the usual bound, since one call can move many files.
    return runProgram(rclonePath(), QStringList{"--config", m_config} + args, 120000);
}

void TestDevServerDav::initTestCase()
{
    QVERIFY2(m_server.start(), qPrintable(m_server.output()));
    // Returns just the code of the envelope, by value, so callers can compare it with 200
    // directly.
    const auto create = [this](const std::string &mountPath, const QString &root, bool disabled) {
        return m_server.api("POST", "/admin/storage/create",
                            {{"mount_path", mountPath},
                             {"driver", "Local"},
                             {"disabled", disabled},
                             {"addition", Json{{"root_folder_path", root.toStdString()}}.dump()}})["code"];
    };
    // hidden and secret.txt are exactly the two entries that refusesPathEscapes later expects to
    // find untouched here.
    QDir(m_outside.path()).mkpath("hidden");
    writeFile(QDir(m_outside.path()).filePath("secret.txt"), "outside secret");
    QCOMPARE(create("/local", m_root.path(), false), 200);
    // Shares the outside folder but is disabled, so secret.txt would be reachable at /off if the
    // flag were ignored.
    QCOMPARE(create("/off", m_outside.path(), true), 200);
    // No storage is mounted at /group itself, so the server has to show it as a folder made up
    // from the mount path.
    QCOMPARE(create("/group/inner", m_root.path(), false), 200);
    // The links to a folder and to a single file both lead outside; inner-link.txt below is the
    // counterpart that stays within the root.
    QVERIFY(QFile::link(m_outside.path(), rootFile("link-out")));
    QVERIFY(QFile::link(QDir(m_outside.path()).filePath("secret.txt"), rootFile("secret-link.txt")));
    QDir(m_root.path()).mkpath("inside");
    writeFile(rootFile("inside/data.txt"), "0123456789");
    QVERIFY(QFile::link(rootFile("inside/data.txt"), rootFile("inner-link.txt")));
    m_config = m_server.writeRcloneConfig();
}

void TestDevServerDav::rcloneListsOnlyEnabledStorages()
{
    const RunResult top = rclone({"lsf", "skein:"});
    QVERIFY2(top.exitCode == 0, qPrintable(top.err));
    // The exact list matters: a visible off/ fails, and so does a missing group/.
    QCOMPARE(top.out.split('\n', Qt::SkipEmptyParts), (QStringList{"group/", "local/"}));
    const RunResult local = rclone({"lsf", "skein:local"});
    QVERIFY2(local.exitCode == 0, qPrintable(local.err));
    const QStringList names = local.out.split('\n', Qt::SkipEmptyParts);
    QVERIFY(names.contains("inside/"));
    QVERIFY(names.contains("inner-link.txt")); // a symlink that stays inside is served
    QVERIFY(!names.contains("link-out/"));
    QVERIFY(!names.contains("secret-link.txt"));
    // Reads the same file through the nested mount path, which shows that the listed folder also
    // leads somewhere.
    QCOMPARE(rclone({"cat", "skein:group/inner/inside/data.txt"}).out, QStringLiteral("0123456789"));
}

void TestDevServerDav::rcloneUploadDownloadMoveDelete()
{
    QTemporaryDir work;
    // 3,145,745 bytes: the extra 17 keep the size off a round block boundary, so a lost or padded
    // last block would change the content. The array starts uninitialised and is filled by the
    // loop below.
    QByteArray payload(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    for (char &c : payload)
        c = static_cast<char>(QRandomGenerator::global()->generate());
    // The blank in the name has to survive the escaping in URLs on both sides.
    const QString source = QDir(work.path()).filePath("big file.bin");
    writeFile(source, payload);

    RunResult run = rclone({"mkdir", "skein:local/new folder"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY(QFileInfo(rootFile("new folder")).isDir());

    run = rclone({"copyto", source, "skein:local/new folder/big file.bin"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // Compared on the disk, so an error that upload and download share could not cancel out.
    QCOMPARE(readFile(rootFile("new folder/big file.bin")), payload);

    const QString back = QDir(work.path()).filePath("back.bin");
    run = rclone({"copyto", "skein:local/new folder/big file.bin", back});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(readFile(back), payload);

    // Moves between two folders of one storage. The # must travel escaped, because a plain one
    // would begin a URL fragment and cut the name to "moved ".
    run = rclone({"moveto", "skein:local/new folder/big file.bin", "skein:local/inside/moved #1.bin"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY(!QFile::exists(rootFile("new folder/big file.bin")));
    QCOMPARE(readFile(rootFile("inside/moved #1.bin")), payload);

    run = rclone({"deletefile", "skein:local/inside/moved #1.bin"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY(!QFile::exists(rootFile("inside/moved #1.bin")));
    // The folder is empty again after the move, as rclone's rmdir requires.
    run = rclone({"rmdir", "skein:local/new folder"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY(!QFile::exists(rootFile("new folder")));

    // Writes above the storages are refused, and rclone says so.
    QVERIFY(rclone({"mkdir", "skein:elsewhere"}).exitCode != 0);
}

void TestDevServerDav::rangesAndHead()
{
    struct Case {
        QByteArray range;
        int status;
        QByteArray body;
        QByteArray contentRange;
    };
    // The file has ten bytes, numbered 0 to 9. bytes=-3 means the last three, so it starts at 10 -
    // 3 = 7; bytes=5-100 is cut at 9; bytes=10- starts past the end and gets 416. Several ranges,
    // another unit or a number too large to hold make the server ignore the header and send the
    // whole file with 200.
    const Case cases[] = {
        {"bytes=2-5", 206, "2345", "bytes 2-5/10"}, {"bytes=7-", 206, "789", "bytes 7-9/10"},
        {"bytes=-3", 206, "789", "bytes 7-9/10"},   {"bytes=5-100", 206, "56789", "bytes 5-9/10"},
        {"bytes=10-", 416, "", "bytes */10"},       {"bytes=0-1,4-5", 200, "0123456789", ""},
        {"items=1-2", 200, "0123456789", ""},       {"bytes=99999999999999999999999-", 200, "0123456789", ""},
    };
    for (const Case &c : cases) {
        const HttpReply reply = m_server.dav("GET", "/dav/local/inside/data.txt", {{"Range", c.range}});
        QCOMPARE(reply.status, c.status);
        // The text of an error reply is left open, so the body is not compared for 416.
        if (c.status != 416)
            QCOMPARE(reply.body, c.body);
        // value() gives an empty array for a missing header, so the rows answered with 200 must
        // come without a Content-Range.
        QCOMPARE(reply.headers.value("content-range"), c.contentRange);
    }
    const HttpReply head = m_server.dav("HEAD", "/dav/local/inside/data.txt");
    QCOMPARE(head.status, 200);
    // HEAD has to report the length a GET would deliver, although no body follows.
    QCOMPARE(head.headers.value("content-length"), QByteArray("10"));
    QVERIFY(head.body.isEmpty());

    const HttpReply options = m_server.dav("OPTIONS", "/dav/");
    QCOMPARE(options.status, 200);
    // Class 1 means WebDAV without locking, which fits the 405 for LOCK at the end.
    QCOMPARE(options.headers.value("dav"), QByteArray("1"));
    // Depth 0 asks for the folder alone, so its own href is present and its child is not.
    const HttpReply depth0 = m_server.dav("PROPFIND", "/dav/local/inside/", {{"Depth", "0"}});
    QCOMPARE(depth0.status, 207);
    QVERIFY(depth0.body.contains("<D:href>/dav/local/inside/</D:href>"));
    QVERIFY(!depth0.body.contains("data.txt"));
    QCOMPARE(m_server.dav("PROPFIND", "/dav/local/", {{"Depth", "infinity"}}).status, 403);
    QCOMPARE(m_server.dav("LOCK", "/dav/local/inside/data.txt").status, 405);
}

void TestDevServerDav::interruptedUploadChangesNothing()
{
    writeFile(rootFile("keep.txt"), "original");
    // One name exists already and one does not: the first must keep its old content, the second
    // must not appear at all.
    for (const QByteArray &name : {QByteArray("keep.txt"), QByteArray("fresh.txt")}) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(m_server.port()));
        QVERIFY(socket.waitForConnected(10000));
        // Announces 100000 bytes but sends 12 before closing, so the server can tell that the
        // upload is incomplete.
        socket.write("PUT /dav/local/" + name + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                     m_server.token().toUtf8() + "\r\nContent-Length: 100000\r\n\r\npartial data");
        QVERIFY(socket.waitForBytesWritten(10000));
        socket.disconnectFromHost();
    }
    // The server notices the lost connection in its own time, so the test waits for both log
    // lines. Checking files earlier could pass before the uploads were even handled.
    QTRY_VERIFY_WITH_TIMEOUT(m_server.output().contains("upload to /dav/local/keep.txt dropped") &&
                                 m_server.output().contains("upload to /dav/local/fresh.txt dropped"),
                             30000);
    // The received part must be gone from the data directory too, not just kept out of the share.
    QVERIFY(QDir(QDir(m_server.dataDir()).filePath("temp")).isEmpty());
    // Checked through the server and then on the disk, as both views must still have the old
    // content.
    QCOMPARE(m_server.dav("GET", "/dav/local/keep.txt").body, QByteArray("original"));
    QCOMPARE(readFile(rootFile("keep.txt")), QByteArray("original"));
    QVERIFY(!QFile::exists(rootFile("fresh.txt")));
}

void TestDevServerDav::refusesWithoutBearerToken_data()
{
    QTest::addColumn<QByteArray>("authorization");
    QTest::newRow("none") << QByteArray();
    // The bare token is what the administration API takes; the share insists on the Bearer form.
    QTest::newRow("raw token") << m_server.token().toUtf8();
    QTest::newRow("wrong token") << QByteArray("Bearer skein-nope");
    QTest::newRow("basic") << QByteArray("Basic YWRtaW46YWRtaW4=");
}

void TestDevServerDav::refusesWithoutBearerToken()
{
    QFETCH(QByteArray, authorization);
    QList<QPair<QByteArray, QByteArray>> headers{{"Depth", "1"}};
    // The empty row stands for no header at all.
    if (!authorization.isEmpty())
        headers.append(qMakePair(QByteArray("Authorization"), authorization));
    QCOMPARE(http(m_server.port(), "PROPFIND", "/dav/local/", headers).status, 401);
    QCOMPARE(http(m_server.port(), "GET", "/dav/local/inside/data.txt", headers).status, 401);
    // A write is tried as well as reads, and the check below makes sure that the refusal came
    // before a file was created.
    QCOMPARE(http(m_server.port(), "PUT", "/dav/local/intruder.txt", headers, "x").status, 401);
    QVERIFY(!QFile::exists(rootFile("intruder.txt")));
}

// An empty destination means that the request has none. The rows try to leave the storage in the
// target, in the destination or through a symlink.
void TestDevServerDav::refusesPathEscapes_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("destination");
    const QByteArray none;
    // Without the dots this would name a real file of the disabled storage, so resolving the path
    // first must not help.
    QTest::newRow("dot-dot") << QByteArray("GET") << QByteArray("/dav/local/../off/secret.txt") << none;
    QTest::newRow("dot-dot to file system")
        << QByteArray("GET") << QByteArray("/dav/local/../../../etc/passwd") << none;
    QTest::newRow("encoded dot-dot") << QByteArray("GET") << QByteArray("/dav/local/%2e%2e/%2E%2E/etc/passwd") << none;
    // %2f is an escaped slash: decoded, the rest reads ../../etc/passwd, so the check for dot-dot
    // has to see the decoded path.
    QTest::newRow("encoded slash") << QByteArray("GET") << QByteArray("/dav/local/..%2f..%2fetc%2fpasswd") << none;
    QTest::newRow("encoded backslash") << QByteArray("GET") << QByteArray("/dav/local/..%5c..%5cetc%5cpasswd") << none;
    // A name cut at the NUL would be the existing data.txt, while a check of the ending would see
    // .png.
    QTest::newRow("encoded NUL") << QByteArray("GET") << QByteArray("/dav/local/inside/data.txt%00.png") << none;
    QTest::newRow("broken escape") << QByteArray("GET") << QByteArray("/dav/local/%zz") << none;
    QTest::newRow("symlink folder out") << QByteArray("GET") << QByteArray("/dav/local/link-out/secret.txt") << none;
    QTest::newRow("symlink file out") << QByteArray("GET") << QByteArray("/dav/local/secret-link.txt") << none;
    QTest::newRow("list through symlink") << QByteArray("PROPFIND") << QByteArray("/dav/local/link-out/") << none;
    QTest::newRow("upload through symlink")
        << QByteArray("PUT") << QByteArray("/dav/local/link-out/planted.txt") << none;
    QTest::newRow("mkcol through symlink") << QByteArray("MKCOL") << QByteArray("/dav/local/link-out/planted") << none;
    QTest::newRow("delete through symlink")
        << QByteArray("DELETE") << QByteArray("/dav/local/link-out/secret.txt") << none;
    QTest::newRow("move out by dot-dot") << QByteArray("MOVE") << QByteArray("/dav/local/inside/data.txt")
                                         << QByteArray("/dav/local/../../planted.txt");
    QTest::newRow("copy out by symlink") << QByteArray("COPY") << QByteArray("/dav/local/inside/data.txt")
                                         << QByteArray("/dav/local/link-out/planted.txt");
    // A Destination may be a full URL, so the path inside it must pass the same checks, %2e%2e
    // included.
    QTest::newRow("copy out by absolute URL") << QByteArray("COPY") << QByteArray("/dav/local/inside/data.txt")
                                              << QByteArray("http://127.0.0.1/dav/local/%2e%2e/planted.txt");
    QTest::newRow("copy out of /dav") << QByteArray("COPY") << QByteArray("/dav/local/inside/data.txt")
                                      << QByteArray("/api/planted.txt");
    // Here the destination is fine and the source leads out; a copy would bring the outside text
    // into the share.
    QTest::newRow("copy from symlink out")
        << QByteArray("COPY") << QByteArray("/dav/local/secret-link.txt") << QByteArray("/dav/local/inside/stolen.txt");
    QTest::newRow("disabled storage") << QByteArray("GET") << QByteArray("/dav/off/secret.txt") << none;
}

void TestDevServerDav::refusesPathEscapes()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, destination);
    QList<QPair<QByteArray, QByteArray>> headers{{"Depth", "1"}};
    if (!destination.isEmpty())
        headers.append(qMakePair(QByteArray("Destination"), destination));
    const HttpReply reply = m_server.dav(method, target, headers, method == "PUT" ? "planted" : "");
    // The rows fail for different reasons, so any 4xx will do. A 5xx would mean that the path got
    // far enough to cause an error in the server.
    QVERIFY2(reply.status >= 400 && reply.status < 500, QByteArray::number(reply.status).constData());
    QVERIFY(!reply.body.contains("outside secret"));
    // /etc/passwd normally has an entry that begins with root:, so its text would betray a
    // successful read.
    QVERIFY(!reply.body.contains("root:"));
    // Nothing appeared or vanished outside, nor was stolen inside.
    QCOMPARE(QDir(m_outside.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             (QStringList{"hidden", "secret.txt"}));
    // This is where a destination resolved one level above the root would put the file.
    QVERIFY(!QFile::exists(QDir(m_root.path()).filePath("../planted.txt")));
    QVERIFY(!QFile::exists(rootFile("inside/stolen.txt")));
    // After the MOVE row this also shows that a refused move leaves its source in place.
    QCOMPARE(readFile(rootFile("inside/data.txt")), QByteArray("0123456789"));
}

void TestDevServerDav::servesManyParallelRequests()
{
    // An idle keep-alive connection must not hold up anyone else.
    QTcpSocket idle;
    // Sends nothing and stays open until the last line, where it must still be connected.
    idle.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(m_server.port()));
    QVERIFY(idle.waitForConnected(10000));

    constexpr int clients = 48;
    constexpr int perClient = 4;
    const QByteArray auth = "Authorization: Bearer " + m_server.token().toUtf8() + "\r\n";
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    // Sized in advance because the handlers below write to received[i] by index while the sockets
    // run.
    std::vector<QByteArray> received(clients);
    for (int i = 0; i < clients; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(m_server.port()));
        QByteArray requests;
        for (int r = 0; r < perClient; ++r) {
            // The last request asks the server to close. That is how the wait below learns that a
            // client has all its replies; without it the connections would stay open.
            const bool last = r == perClient - 1;
            // Requests 0 and 2 are PROPFIND, 1 and 3 are GET, so a client expects two replies of
            // each kind.
            requests += (r % 2 ? QByteArray("GET /dav/local/inside/data.txt") : QByteArray("PROPFIND /dav/local/")) +
                        " HTTP/1.1\r\nHost: x\r\nDepth: 1\r\n" + auth + (last ? "Connection: close\r\n" : "") + "\r\n";
        }
        // Written before the connection is up; QTcpSocket buffers the data and sends it once
        // connected.
        socket->write(requests); // pipelined on one keep-alive connection
        // The raw pointer stays valid after the unique_ptr moves into the vector, and using the
        // socket as context ends the handler with it.
        QObject::connect(socket.get(), &QTcpSocket::readyRead, socket.get(),
                         [&received, i, s = socket.get()] { received[i] += s->readAll(); });
        sockets.push_back(std::move(socket));
    }
    // waitFor handles events between its checks, and these are what move the data for the 48
    // sockets.
    QVERIFY(waitFor(
        [&] {
            return std::all_of(sockets.begin(), sockets.end(),
                               [](const auto &s) { return s->state() == QAbstractSocket::UnconnectedState; });
        },
        60000));
    for (int i = 0; i < clients; ++i) {
        // Picks up bytes still buffered when the connection closed.
        received[i] += sockets[i]->readAll();
        // Status lines only: each multistatus body holds "HTTP/1.1 200 OK" too.
        QCOMPARE(received[i].count("HTTP/1.1 207 Multi-Status\r\n"), perClient / 2);
        QCOMPARE(received[i].count("HTTP/1.1 200 OK\r\n"), perClient / 2);
    }

    // rclone's own parallel transfers.
    QTemporaryDir many;
    for (int i = 0; i < 40; ++i)
        writeFile(QDir(many.path()).filePath(QStringLiteral("f%1.txt").arg(i)), QByteArray::number(i).repeated(1000));
    const RunResult run = rclone({"copy", many.path(), "skein:local/many", "--transfers", "16", "--checkers", "16"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(QDir(rootFile("many")).entryList(QDir::Files).size(), 40);
    // One file is compared in full, since the count alone would not reveal contents swapped
    // between parallel transfers.
    QCOMPARE(readFile(rootFile("many/f7.txt")), QByteArray("7").repeated(1000));
    QCOMPARE(idle.state(), QAbstractSocket::ConnectedState);
}

QTEST_GUILESS_MAIN(TestDevServerDav)
#include "tst_devserverdav.moc"
