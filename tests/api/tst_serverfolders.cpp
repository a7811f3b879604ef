// The server's folders for the source picker: paths, the PROPFIND answer, and walks through the
// stand-in server's share through the token gate, with the server stopped, hanging or answering
// nonsense on the way.

#include "apitestutil.h"
#include "lighthost.h"
#include "mounttestenv.h"

#include "api/davlisting.h"
#include "api/serverfolderbrowser.h"
#include "core/pageerror.h"
#include "server/serverstore.h"
#include "settings/preferences.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace skein;
using namespace skein::test;

namespace {

// Joins ready-made entries into one WebDAV answer. The closing tag comes last, which the row with
// broken XML uses: cutting 5 bytes leaves "</D:multist". An empty list still gives a well-formed
// document.
QByteArray multistatus(const QList<QByteArray> &responses)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">";
    for (const QByteArray &r : responses)
        xml += r;
    return xml + "</D:multistatus>";
}

// The collection element inside resourcetype is what marks a folder. The href goes in as it is, so
// the caller chooses between percent-encoded and raw characters and must avoid those special to
// XML, such as an ampersand.
QByteArray folderEntry(const QByteArray &href)
{
    return "<D:response><D:href>" + href +
           "</D:href><D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype></D:prop>"
           "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}

// The same shape with an empty resourcetype, which makes the entry a file.
QByteArray fileEntry(const QByteArray &href)
{
    return "<D:response><D:href>" + href +
           "</D:href><D:propstat><D:prop><D:resourcetype/></D:prop></D:propstat>"
           "</D:response>";
}

// What the browser shows, as the picker reads it.
QString failureText(const ServerFolderBrowser &browser)
{
    // Empty when nothing failed, so it can serve as the message of a check in either case.
    return browser.failure() ? errorDisplayText(browser.failure()) : QString();
}

// Drops the settled outcome, because the browser keeps its own failure and the tests read it from
// there.
void await(QCoro::Task<> task)
{
    settle(std::move(task));
}

} // namespace

// Unlike a fixture shared by all tests, each test that needs a host builds its own, with its own
// temporary folders, so there is no state to reset between data rows.
class TestServerFolders final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Three forms are expected of each path. The normal one starts with a slash and ends in one
    // only at the top, the parent is in normal form too, and the request path lies under /dav, is
    // percent-encoded and always ends in a slash.
    void paths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("normal");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QByteArray>("dav");
        // The top is its own parent, so going up from it stays there.
        QTest::newRow("empty is the top") << ""
                                          << "/"
                                          << "/" << QByteArray("/dav/");
        QTest::newRow("the top") << "/"
                                 << "/"
                                 << "/" << QByteArray("/dav/");
        QTest::newRow("a storage") << "/local/"
                                   << "/local"
                                   << "/" << QByteArray("/dav/local/");
        QTest::newRow("without a leading slash") << "local/a"
                                                 << "/local/a"
                                                 << "/local" << QByteArray("/dav/local/a/");
        QTest::newRow("doubled slashes") << "//a//b/"
                                         << "/a/b"
                                         << "/a" << QByteArray("/dav/a/b/");
        // Worked through from the left: a, then "." is skipped, b is taken back by "..", and c
        // follows, which leaves /a/c.
        QTest::newRow("dot segments") << "/a/./b/../c"
                                      << "/a/c"
                                      << "/a" << QByteArray("/dav/a/c/");
        // A ".." at the top is dropped, not kept, so no path can leave the share: both are gone
        // and /etc remains, a folder inside it.
        QTest::newRow("never above the top") << "/../../etc"
                                             << "/etc"
                                             << "/" << QByteArray("/dav/etc/");
        // Each byte of the UTF-8 form is encoded by itself, three for each of these Chinese
        // characters, while the normal form keeps the plain text.
        QTest::newRow("spaces and Chinese") << "/my files/文件"
                                            << "/my files/文件"
                                            << "/my files" << QByteArray("/dav/my%20files/%E6%96%87%E4%BB%B6/");
        // Left raw, "#" and "?" would end the path part of an address, and "%" would be taken for
        // the start of an encoded byte.
        QTest::newRow("characters of addresses") << "/a#b/c?d/e%f"
                                                 << "/a#b/c?d/e%f"
                                                 << "/a#b/c?d" << QByteArray("/dav/a%23b/c%3Fd/e%25f/");
    }

    void paths()
    {
        QFETCH(QString, path);
        QFETCH(QString, normal);
        QFETCH(QString, parent);
        QFETCH(QByteArray, dav);
        QCOMPARE(normalServerPath(path), normal);
        QCOMPARE(parentServerPath(path), parent);
        QCOMPARE(davFolderPath(path), dav);
        // A name with a space and a Chinese character is appended and taken off again. For
        // "local/a" the child is "/local/a/子 x" and its parent "/local/a", so the result is the
        // normal form even when the path given was not.
        const QString name = QStringLiteral("子 x");
        QCOMPARE(parentServerPath(childServerPath(path, name)), normal);
    }

    void listings_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QStringList>("folders");
        // Empty where parsing must succeed; otherwise a piece of the expected reason.
        QTest::addColumn<QString>("problem");
        // A listing names the folder asked for along with its children, so this entry stands in
        // many rows and must never show up in the result.
        const QByteArray self = folderEntry("/dav/local/");
        QTest::newRow("folders sorted, files and the folder itself left out")
            << "/local"
            << multistatus({self, folderEntry("/dav/local/beta/"), fileEntry("/dav/local/readme.txt"),
                            folderEntry("/dav/local/Alpha/"), folderEntry("/dav/local/alpha/")})
            << QStringList{"Alpha", "alpha", "beta"} << "";
        QTest::newRow("encoded names") << "/local"
                                       << multistatus({self,
                                                       folderEntry("/dav/local/my%20%E6%96%87%E4%BB%B6%E5%A4%B9/"),
                                                       folderEntry("/dav/local/100%25/")})
                                       << QStringList{"100%", "my 文件夹"} << "";
        // The scheme, host and port of a full address are ignored. The folder has to match whether
        // its space is written as %20 or raw, and the last two entries count as folders without a
        // trailing slash.
        QTest::newRow("full addresses, raw characters, no trailing slash")
            << "/local/a b"
            << multistatus({folderEntry("http://127.0.0.1:5244/dav/local/a%20b/"),
                            folderEntry("http://127.0.0.1:5244/dav/local/a%20b/c"),
                            folderEntry("/dav/local/a b/子目录")})
            << QStringList{"c", "子目录"} << "";
        // Only "ok" is a direct child, and it is listed once although it comes twice. The others
        // fail in turn: two levels down, another folder, a prefix that merely begins like /dav, a
        // name that holds a slash once decoded, and one that decodes to "..".
        QTest::newRow("entries elsewhere and names no folder can have")
            << "/local"
            << multistatus({self, folderEntry("/dav/local/a/deeper/"), folderEntry("/dav/other/"),
                            folderEntry("/davx/local/b/"), folderEntry("/dav/local/c%2Fd/"),
                            folderEntry("/dav/local/%2E%2E/"), folderEntry("/dav/local/ok/"),
                            folderEntry("/dav/local/ok/")})
            << QStringList{"ok"} << "";
        // Here the folder itself is /dav/, so the storages are the direct children.
        QTest::newRow("the top of the share")
            << "/" << multistatus({folderEntry("/dav/"), folderEntry("/dav/local/"), folderEntry("/dav/team/")})
            << QStringList{"local", "team"} << "";
        // Elements are recognised by namespace and not by prefix: first DAV: is the default, then
        // it is bound to lp within the same document. These entries have no status element either,
        // and still count.
        QTest::newRow("any prefix of the DAV namespace")
            << "/x"
            << QByteArray("<multistatus xmlns=\"DAV:\"><response><href>/dav/x/y/</href><propstat><prop>"
                          "<resourcetype><collection/></resourcetype></prop></propstat></response>"
                          "<lp:response xmlns:lp=\"DAV:\"><lp:href>/dav/x/z/</lp:href><lp:propstat><lp:prop>"
                          "<lp:resourcetype><lp:collection/></lp:resourcetype></lp:prop></lp:propstat>"
                          "</lp:response></multistatus>")
            << QStringList{"y", "z"} << "";
        // The element's local name fits but its namespace is urn:other, so the entry is left out
        // without making the listing fail.
        QTest::newRow("a collection of another namespace is no folder")
            << "/x"
            << QByteArray("<D:multistatus xmlns:D=\"DAV:\" xmlns:o=\"urn:other\"><D:response><D:href>/dav/x/y/"
                          "</D:href><D:propstat><D:prop><D:resourcetype><o:collection/></D:resourcetype></D:prop>"
                          "</D:propstat></D:response></D:multistatus>")
            << QStringList{} << "";
        // A list with nothing in it is a success, unlike the rows below, where there is no list at
        // all.
        QTest::newRow("an empty folder") << "/local" << multistatus({self}) << QStringList{} << "";
        // Well-formed, so the XML reader has no complaint; the root element gives it away.
        QTest::newRow("another document")
            << "/local" << QByteArray("<html><body>login</body></html>") << QStringList{} << "not a WebDAV listing";
        QTest::newRow("broken XML") << "/local" << multistatus({self}).chopped(5) << QStringList{}
                                    << "not readable XML";
        QTest::newRow("nothing") << "/local" << QByteArray() << QStringList{} << "not readable XML";
        // Spaces after the root element are legal XML, so the size alone can be the reason to
        // refuse this one.
        QTest::newRow("too large") << "/local" << multistatus({self}) + QByteArray(maxFolderListingBytes, ' ')
                                   << QStringList{} << "larger than";
        // Each entity ten of the one before: a whole gigabyte once expanded.
        QByteArray bomb = "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY e0 \"aaaaaaaaaa\">";
        // Each pass defines one entity as ten references to the last. For i = 1, e1 is "&e0;" ten
        // times, which makes 100 letters; e8 would come to 10 to the power of 9.
        for (int i = 1; i <= 8; ++i) {
            const QByteArray previous = "&e" + QByteArray::number(i - 1) + ';';
            bomb += "<!ENTITY e" + QByteArray::number(i) + " \"" + previous.repeated(10) + "\">";
        }
        // The document itself takes less than a kilobyte, so a bound on the bytes received does
        // not stop it. The reason expected is therefore that of unreadable XML.
        bomb += "]><D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>&e8;</D:href></D:response></D:multistatus>";
        QTest::newRow("entities that grow without end") << "/local" << bomb << QStringList{} << "not readable XML";
    }

    void listings()
    {
        QFETCH(QString, folder);
        QFETCH(QByteArray, xml);
        QFETCH(QStringList, folders);
        QFETCH(QString, problem);
        QString why;
        const std::optional<QStringList> parsed = parseDavFolders(xml, folder, &why);
        if (problem.isEmpty()) {
            // Tests whether there is a result, not whether it has entries: an empty folder passes
            // here with an empty list.
            QVERIFY2(parsed, qPrintable(why));
            QCOMPARE(*parsed, folders);
        } else {
            QVERIFY(!parsed);
            QVERIFY2(why.contains(problem), qPrintable(why));
        }
    }

    // Answers of a peer standing for our server (it listens in this process): what is sent, and what
    // each answer becomes.
    void answers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("result"); // the folders joined by "|", or "!" + the failure text
        QTest::addColumn<int>("asked");      // requests the peer received
        // The peer sends b before a, and the folder itself first; the result is sorted and without
        // it.
        QTest::newRow("a listing") << 207
                                   << multistatus({folderEntry("/dav/my%20box/"), folderEntry("/dav/my%20box/b/"),
                                                   folderEntry("/dav/my%20box/a/")})
                                   << "a|b" << 1;
        // The body the peer sends with an error status does not appear in the text; 404 has its
        // own wording, other statuses are named by number.
        QTest::newRow("no such folder") << 404 << QByteArray("not found")
                                        << "!Error: there is no folder /my box on the server" << 1;
        QTest::newRow("refused") << 403 << QByteArray("forbidden path")
                                 << "!Error: the server answered 403 when asked for the folders in /my box" << 1;
        // The body is a well-formed listing, yet only status 207 is taken for one.
        QTest::newRow("a listing on a success status that is not one")
            << 200 << multistatus({}) << "!Error: the server answered 200 when asked for the folders in /my box" << 1;
        QTest::newRow("a login page") << 207 << QByteArray("<html><body>sign in</body></html>")
                                      << "!Error: the server's list of the folders in /my box cannot be read: the "
                                         "answer is not a WebDAV listing (its root element is html)"
                                      << 1;
        // A token refused is asked for again once, with a fresh one.
        QTest::newRow("token refused") << 401 << QByteArray("unauthorized")
                                       << "!Error: the server answered 401 when asked for the folders in /my box" << 2;
        // The host stops reading once the answer is larger than the bound.
        QTest::newRow("too large")
            << 207 << multistatus({}) + QByteArray(maxFolderListingBytes, ' ')
            << QStringLiteral("!the answer from 127.0.0.1:{port} is larger than %1 bytes").arg(maxFolderListingBytes)
            << 1;
    }

    void answers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, result);
        QFETCH(int, asked);
        // Declared before the host and the stores, so the folders are removed after those are
        // gone.
        QTemporaryDir home;
        QTemporaryDir data;
        LightHost host(LightPaths{QStringLiteral(SKEIN_BIN_DIR), data.path(), home.filePath("storage.json")});
        Preferences prefs(host);
        ServerStore server(host, prefs);
        server.setDataDir(data.path());
        // The canned peer listens in this process, so its pid has to stand for the server's, or
        // the port would count as another program's.
        server.setPid(QCoreApplication::applicationPid());
        CannedServer canned;
        canned.answer(status, body);
        writeConfig(data.path(), canned.port());
        // Asked for beforehand to have the value that the header is compared with at the end.
        const QString token = settle(server.queryAdminToken()).value.value_or(QString());
        QVERIFY(!token.isEmpty());

        // Given without a leading slash and with a trailing one: the texts above show it as /my
        // box, the request below as /dav/my%20box/.
        const auto outcome = settle(listServerFolders(server, QStringLiteral("my box/")));
        if (result.startsWith(QLatin1Char('!'))) {
            QVERIFY2(outcome.error, "the listing succeeded");
            // The whole text is compared, with the gate's port filled in, as the port is known
            // only at run time.
            QCOMPARE(*outcome.error,
                     result.mid(1).replace(QStringLiteral("{port}"), QString::number(host.system.gate.port())));
        } else {
            QVERIFY2(!outcome.error, qPrintable(outcome.error.value_or(QString())));
            QCOMPARE(outcome.value->join(QLatin1Char('|')), result);
        }
        QCOMPARE(canned.requests.size(), asked);
        // In the row with the refused token this is the second request, so the checks below cover
        // the repeated one as well.
        const ReceivedRequest &sent = canned.requests.last();
        QCOMPARE(sent.method, QByteArray("PROPFIND"));
        QCOMPARE(sent.path, QByteArray("/dav/my%20box/"));
        QCOMPARE(sent.header("Depth"), QByteArray("1"));
        QCOMPARE(sent.header("Authorization"), "Bearer " + token.toUtf8()); // put in by the gate alone
        QVERIFY(sent.body.contains("resourcetype"));
    }

    // A peer that accepts and never answers: the listing ends within its time with a clear text.
    void silentPeerTimesOut()
    {
        QTemporaryDir home;
        QTemporaryDir data;
        LightHost host(LightPaths{QStringLiteral(SKEIN_BIN_DIR), data.path(), home.filePath("storage.json")});
        Preferences prefs(host);
        ServerStore server(host, prefs);
        server.setDataDir(data.path());
        server.setPid(QCoreApplication::applicationPid());
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        // Taking the sockets and keeping them open makes the peer silent rather than gone. The
        // list also shows at the end that a connection arrived.
        QList<QTcpSocket *> held;
        connect(&silent, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *socket = silent.nextPendingConnection())
                held << socket;
        });
        writeConfig(data.path(), silent.serverPort());
        // The limit of 800 ms is passed in for this call and comes back in the text as 0.8 s.
        const auto outcome = settle(listServerFolders(server, QStringLiteral("/local"), 800));
        QVERIFY(outcome.error);
        QCOMPARE(*outcome.error, QStringLiteral("Error: the server did not answer within 0.8 s"));
        QVERIFY(!held.isEmpty());
    }

    // Down two levels and back through the stand-in server's share, names with spaces and Chinese,
    // a folder that is not there, then the server stopped mid-way: every failure is told, and what
    // was shown stays until the server is back.
    void walksTheStandInServer()
    {
        MountTestEnvOf<LightHost> env;
        QVERIFY2(env.ok(), qPrintable(env.error()));
        const QDir storage(env.storageFolder());
        // The walk below sees this folder as /local. Names with a space, with Chinese characters
        // and with a capital letter are there for the encoding and the sorting.
        for (const char *path : {"a/b/c", "a/b/deep one", "my 文件夹/子目录", "Zeta"})
            QVERIFY(storage.mkpath(QString::fromUtf8(path)));
        // Addresses recorded during the setup would fail the later check that each one begins with
        // the gate's.
        env.host().system.urls.clear(); // the storage was made without the gate
        ServerFolderBrowser browser(env.server());
        QSignalSpy changed(&browser, &ServerFolderBrowser::changed);

        struct Step {
            // A function rather than a ready task, since openChild() and up() start from the
            // folder that the step before has left; made together with the list, they would run
            // too early.
            std::function<QCoro::Task<>()> act;
            QString folder;
            QStringList folders;
        };
        // Zeta comes after "my 文件夹" in /local, which plain character order would turn round:
        // letter case does not decide. The last step jumps straight to a deep folder and is given
        // a trailing slash, which the browser takes off.
        const QList<Step> walk{
            {[&] { return browser.start(QStringLiteral("/")); }, "/", {"local"}},
            {[&] { return browser.openChild(QStringLiteral("local")); }, "/local", {"a", "my 文件夹", "Zeta"}},
            {[&] { return browser.openChild(QStringLiteral("a")); }, "/local/a", {"b"}},
            {[&] { return browser.openChild(QStringLiteral("b")); }, "/local/a/b", {"c", "deep one"}},
            {[&] { return browser.openChild(QStringLiteral("deep one")); }, "/local/a/b/deep one", {}},
            {[&] { return browser.up(); }, "/local/a/b", {"c", "deep one"}},
            {[&] { return browser.up(); }, "/local/a", {"b"}},
            {[&] { return browser.up(); }, "/local", {"a", "my 文件夹", "Zeta"}},
            {[&] { return browser.openChild(QStringLiteral("my 文件夹")); }, "/local/my 文件夹", {"子目录"}},
            {[&] { return browser.start(QStringLiteral("/local/a/b/")); }, "/local/a/b", {"c", "deep one"}},
        };
        for (const Step &step : walk) {
            // Cleared for each step, so that the count below belongs to this step alone.
            changed.clear();
            await(step.act());
            QVERIFY2(!browser.failure(), qPrintable(failureText(browser)));
            QCOMPARE(browser.folder(), step.folder);
            QCOMPARE(browser.folders(), step.folders);
            QVERIFY(browser.listed() && !browser.loading());
            QVERIFY(changed.size() >= 2); // loading, then listed
        }
        // The gate's port was asked, never the server's own; no token in any address.
        const quint16 gatePort = env.host().system.gate.port();
        for (const QString &url : std::as_const(env.host().system.urls))
            QVERIFY2(url.startsWith(QStringLiteral("http://127.0.0.1:%1/").arg(gatePort)), qPrintable(url));
        // Guards against the loop above passing on an empty list, and shows that the Chinese name
        // was encoded in the address.
        QVERIFY(env.host().system.urls.contains(
            QStringLiteral("http://127.0.0.1:%1/dav/local/my%20%E6%96%87%E4%BB%B6%E5%A4%B9/").arg(gatePort)));

        // A folder that is not there (gone since its parent was listed).
        QVERIFY(storage.rmdir(QStringLiteral("a/b/c")));
        await(browser.openChild(QStringLiteral("c")));
        QCOMPARE(failureText(browser), QStringLiteral("Error: there is no folder /local/a/b/c on the server"));
        // A failed step does not move the browser: the folder and its list stay as last read, even
        // with c still in it.
        QCOMPARE(browser.folder(), QStringLiteral("/local/a/b"));
        QCOMPARE(browser.folders(), (QStringList{"c", "deep one"}));

        // The server stopped on the way: told, and the folder shown stays as it was.
        AWAIT_OK(env.server().stopServer());
        await(browser.openChild(QStringLiteral("deep one")));
        QCOMPARE(failureText(browser), QStringLiteral("Error: the server is not running"));
        // The folder that could not be opened is kept apart from the one shown, and the retry
        // further down starts from it.
        QCOMPARE(browser.failedFolder(), QStringLiteral("/local/a/b/deep one"));
        QCOMPARE(browser.folder(), QStringLiteral("/local/a/b"));
        QCOMPARE(browser.folders(), (QStringList{"c", "deep one"}));
        QVERIFY(browser.listed() && !browser.loading());
        // Back again, Retry asks for what failed.
        AWAIT_OK(env.server().startServer());
        await(browser.retry());
        QVERIFY2(!browser.failure(), qPrintable(failureText(browser)));
        // The retry went on to the folder that had failed; it did not merely read the one shown
        // again.
        QCOMPARE(browser.folder(), QStringLiteral("/local/a/b/deep one"));

        // The server hangs (stopped by a signal): the listing ends with a clear text within its time,
        // which is shorter than the gate's own wait for a server to take a new connection.
        browser.setTimeoutMs(1000);
        {
            // Holds the server still only within this block. When the block ends it runs again,
            // which the retry below needs.
            Paused paused(env.server().pid());
            QElapsedTimer timer;
            timer.start();
            await(browser.up());
            // Far above the limit of 1 s, to leave room for a slow machine, yet it fails if the
            // listing waits without end.
            QVERIFY2(timer.elapsed() < 15000, qPrintable(QString::number(timer.elapsed())));
        }
        QCOMPARE(failureText(browser), QStringLiteral("Error: the server did not answer within 1 s"));
        QCOMPARE(browser.folder(), QStringLiteral("/local/a/b/deep one"));
        // What failed was the step up from "deep one", so the retry lands in its parent,
        // /local/a/b.
        await(browser.retry());
        QVERIFY2(!browser.failure(), qPrintable(failureText(browser)));
        QCOMPARE(browser.folder(), QStringLiteral("/local/a/b"));
    }
};

// The browser under test needs an event loop but no windows, so a QCoreApplication is enough. The
// class is declared in a source file, which is why its moc output is included below.
QTEST_GUILESS_MAIN(TestServerFolders)
#include "tst_serverfolders.moc"
