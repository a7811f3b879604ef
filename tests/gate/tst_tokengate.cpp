// The token gate over real loopback sockets: what it reads of requests, what it passes on, and to
// whom it never sends the token.

#include "httphead.h"
#include "loopbackgate.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace skein;
using namespace skein::gate;

namespace {

// The server side: it keeps every byte it got and answers each whole request with `answer`.
class Upstream : public QObject {
public:
    // Port 0 lets the system pick a free port, which port() reads back. Each connection gets its
    // own Reading, since heads and bodies are cut per connection. The lambda's shared_ptr keeps it
    // alive as long as the socket's signal stays connected.
    Upstream()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++connections;
                auto state = std::make_shared<Reading>();
                connect(socket, &QTcpSocket::readyRead, this, [this, socket, state] { read(socket, *state); });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }

    // The length matches the body, so the end of the answer is known without closing the
    // connection and a second request can follow on it.
    QByteArray answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    QByteArray heads;     // every request head that came, one after the other
    qint64 bodyBytes = 0; // body bytes that came
    QCryptographicHash bodyHash{QCryptographicHash::Sha256};
    int requests = 0;
    int connections = 0;
    qint64 received = 0; // every byte, heads and bodies
    QByteArray download; // sent after the answer's head when not empty

private:
    // What one connection has sent but read() has not used yet. inBody tells whether the start of
    // buffer belongs to a body or to the next head.
    struct Reading {
        QByteArray buffer;
        BodyFramer framer;
        bool inBody = false;
    };
    // Works through everything buffered, because one readyRead may bring half a head or the end of
    // one request and the start of the next. The loop leaves only when a head or a body needs more
    // bytes, and the state then waits for the next call.
    void read(QTcpSocket *socket, Reading &state)
    {
        const QByteArray data = socket->readAll();
        received += data.size();
        state.buffer += data;
        for (;;) {
            if (!state.inBody) {
                const HeadParse parse = parseRequestHead(state.buffer);
                // An incomplete head stays in the buffer until more arrives. A bad one gets no
                // answer either, but its bytes are already counted in received.
                if (parse.status != HeadStatus::Complete)
                    return;
                heads += state.buffer.left(parse.size);
                state.buffer.remove(0, parse.size);
                state.framer.start(parse.head);
                state.inBody = true;
            }
            // A request without a body takes this path too, and is answered as soon as the framer
            // reports done. The bytes not used begin the next head. They are hashed before
            // remove(), since the view points into the buffer.
            const qsizetype used = state.framer.consume(state.buffer);
            bodyBytes += used;
            bodyHash.addData(QByteArrayView(state.buffer).first(used));
            state.buffer.remove(0, used);
            if (!state.framer.done())
                return;
            state.inBody = false;
            ++requests;
            // answer is looked up for each request, so a test can change it between two requests
            // on one connection.
            socket->write(answer);
            if (!download.isEmpty())
                socket->write(download);
        }
    }
    QTcpServer m_server;
};

// A client of the gate that waits on the event loop, so the upstream in this thread keeps answering.
struct Client {
    QTcpSocket socket;
    QByteArray got;
    bool closed = false;
    // The signals are connected before the connection is made, so no early bytes or disconnect are
    // missed. The kernel completes a loopback connection for a listening socket before it is
    // accepted, so the blocking wait needs no event loop.
    explicit Client(quint16 port)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] { got += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, &socket, [this] { closed = true; });
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.waitForConnected(5000);
    }
    void send(const QByteArray &bytes) { socket.write(bytes); }
    // got is never emptied, so text that came earlier matches at once. To wait for a second equal
    // answer, a test has to count occurrences.
    bool waitFor(const QByteArray &text, int ms = 10000)
    {
        return QTest::qWaitFor([&] { return got.contains(text); }, ms);
    }
    bool waitClosed(int ms = 10000)
    {
        return QTest::qWaitFor([&] { return closed; }, ms);
    }
};

// Builds a PUT. A null authorization leaves the header out, while an empty one would still write
// it. Each line in extra must bring its own "\r\n". Content-Length is added only for a body that
// is not empty, so a chunked body has to be sent separately.
QByteArray request(const QByteArray &authorization, const QByteArray &body = {}, const QByteArray &extra = {})
{
    QByteArray head = "PUT /dav/file.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!authorization.isNull())
        head += "Authorization: " + authorization + "\r\n";
    head += extra;
    if (!body.isEmpty())
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return head + "\r\n" + body;
}

} // namespace

// The first tests call the parsing functions directly, without sockets. The others put an Upstream
// behind a LoopbackGate: they add a credential, open the gate with a process id, a port and a
// token, and then connect a Client to the gate's port. A slot ending in _data supplies the rows
// for the slot of the same name.
class TestTokenGate : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsRequestHeads_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<int>("status"); // HeadStatus
        QTest::addColumn<int>("body");   // BodyKind
        QTest::addColumn<qint64>("length");
        // In rows with bad or more, the body kind and length are fillers: the test returns before
        // comparing them.
        const int complete = int(HeadStatus::Complete), bad = int(HeadStatus::Bad), more = int(HeadStatus::NeedMore);
        const int none = int(BodyKind::None), length = int(BodyKind::Length), chunked = int(BodyKind::Chunked);
        QTest::newRow("GET") << QByteArray("GET /dav/ HTTP/1.1\r\nHost: x\r\n\r\n") << complete << none << 0LL;
        QTest::newRow("PUT with a length")
            << QByteArray("PUT /a HTTP/1.1\r\nContent-Length:  12 \r\n\r\n") << complete << length << 12LL;
        // A length of zero counts as no body at all, so the kind is none and not length.
        QTest::newRow("length zero") << QByteArray("PUT /a HTTP/1.1\r\nContent-Length: 0\r\n\r\n") << complete << none
                                     << 0LL;
        QTest::newRow("chunked") << QByteArray("PUT /a HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n") << complete
                                 << chunked << 0LL;
        QTest::newRow("HTTP/1.0") << QByteArray("GET / HTTP/1.0\r\n\r\n") << complete << none << 0LL;
        QTest::newRow("not all there") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n") << more << none << 0LL;
        // With both headers, two readers could disagree on where the body ends and the next
        // request begins. The head is refused instead of one header being preferred.
        QTest::newRow("length and chunked")
            << QByteArray("PUT /a HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n") << bad << none
            << 0LL;
        QTest::newRow("two lengths") << QByteArray("PUT /a HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\n")
                                     << bad << none << 0LL;
        QTest::newRow("signed length") << QByteArray("PUT /a HTTP/1.1\r\nContent-Length: +3\r\n\r\n") << bad << none
                                       << 0LL;
        QTest::newRow("another coding") << QByteArray("PUT /a HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n")
                                        << bad << none << 0LL;
        // Header names match in any case, so these are two of the same. The parsed head holds a
        // single authorization index, and a second header would go on with its value unreplaced.
        QTest::newRow("two Authorization")
            << QByteArray("GET / HTTP/1.1\r\nAuthorization: a\r\nauthorization: b\r\n\r\n") << bad << none << 0LL;
        QTest::newRow("folded line") << QByteArray("GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n") << bad << none << 0LL;
        QTest::newRow("space before colon") << QByteArray("GET / HTTP/1.1\r\nHost : x\r\n\r\n") << bad << none << 0LL;
        // A server that takes a lone LF as a line end would see a Host header here where a
        // stricter reader sees only the value of X.
        QTest::newRow("bare LF inside") << QByteArray("GET / HTTP/1.1\r\nX: a\nHost: b\r\n\r\n") << bad << none << 0LL;
        QTest::newRow("CONNECT") << QByteArray("CONNECT a:1 HTTP/1.1\r\n\r\n") << bad << none << 0LL;
        QTest::newRow("upgrade") << QByteArray("GET / HTTP/1.1\r\nUpgrade: websocket\r\n\r\n") << bad << none << 0LL;
        QTest::newRow("HTTP/2") << QByteArray("GET / HTTP/2\r\n\r\n") << bad << none << 0LL;
        // No blank line ends this head, yet the status is bad and not more: past maxHeadBytes the
        // parser gives up instead of asking for further bytes.
        QTest::newRow("too long") << QByteArray("GET / HTTP/1.1\r\nX: ") + QByteArray(maxHeadBytes, 'a') << bad << none
                                  << 0LL;
    }
    void readsRequestHeads()
    {
        QFETCH(QByteArray, raw);
        QFETCH(int, status);
        QFETCH(int, body);
        QFETCH(qint64, length);
        // The added text stands for bytes that follow the head. For a complete head, size must
        // stop before it; for the unfinished one it adds no line end, so the status stays at more.
        const HeadParse parse = parseRequestHead(raw + "after");
        QCOMPARE(int(parse.status), status);
        if (parse.status != HeadStatus::Complete)
            return;
        QCOMPARE(parse.size, raw.size());
        QCOMPARE(int(parse.head.body), body);
        QCOMPARE(parse.head.length, length);
    }

    void writesTheTokenInTheSameScheme_data()
    {
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<QByteArray>("credential");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("Bearer") << QByteArray("Bearer cred") << QByteArray("cred") << QByteArray("Bearer TOKEN");
        QTest::newRow("bearer, any case")
            << QByteArray("bearer cred") << QByteArray("cred") << QByteArray("bearer TOKEN");
        // A value without a scheme is the credential itself, and the token is then written without
        // a scheme too.
        QTest::newRow("bare") << QByteArray("cred") << QByteArray("cred") << QByteArray("TOKEN");
    }
    void writesTheTokenInTheSameScheme()
    {
        QFETCH(QByteArray, authorization);
        QFETCH(QByteArray, credential);
        QFETCH(QByteArray, written);
        const HeadParse parse = parseRequestHead("GET /dav/ HTTP/1.1\r\nHost: x\r\nAuthorization: " + authorization +
                                                 "\r\nDepth: 1\r\n\r\n");
        QCOMPARE(parse.status, HeadStatus::Complete);
        QCOMPARE(credentialOf(parse.head.headers.at(parse.head.authorization).second), credential);
        // The whole head is compared, so the other headers must keep their order, their spelling
        // and their values.
        QCOMPARE(headWithToken(parse.head, "TOKEN"),
                 "GET /dav/ HTTP/1.1\r\nHost: x\r\nAuthorization: " + written + "\r\nDepth: 1\r\n\r\n");
    }

    // A chunked body ends where its last chunk and trailers end, however its bytes are cut.
    void findsTheEndOfChunkedBodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("good");
        QTest::newRow("chunks") << QByteArray("5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n") << true;
        // The size is hexadecimal: "a" stands for the ten digits that follow. What comes after ';'
        // does not change it, and the trailer line still belongs to the body.
        QTest::newRow("extension and trailer") << QByteArray("a;x=1\r\n0123456789\r\n0\r\nX-Sum: 1\r\n\r\n") << true;
        QTest::newRow("upper-case hex") << QByteArray("A\r\n0123456789\r\n0\r\n\r\n") << true;
        QTest::newRow("no size") << QByteArray("\r\nhello\r\n0\r\n\r\n") << false;
        QTest::newRow("not hex") << QByteArray("5g\r\nhello\r\n0\r\n\r\n") << false;
        // A size of 3 takes "hel", and then "lo" stands where the line end must be.
        QTest::newRow("data longer than said") << QByteArray("3\r\nhello\r\n0\r\n\r\n") << false;
        // This is 2 to the power of 60, which would still fit a qint64 but is refused all the
        // same.
        QTest::newRow("size too large") << QByteArray("1000000000000000\r\n") << false;
    }
    void findsTheEndOfChunkedBodies()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, good);
        RequestHead head;
        head.body = BodyKind::Chunked;
        const QByteArray following = "GET / HTTP/1.1\r\n";
        // Single bytes stop the framer at every possible place, threes cut across line ends, and
        // the last size hands over everything at once, the following request included.
        for (const qsizetype piece : {qsizetype(1), qsizetype(3), body.size() + following.size()}) {
            BodyFramer framer;
            framer.start(head);
            const QByteArray data = body + following;
            qsizetype used = 0;
            for (qsizetype at = 0; at < data.size() && !framer.done() && !framer.failed(); at += piece) {
                const QByteArrayView part = QByteArrayView(data).sliced(at, std::min(piece, data.size() - at));
                const qsizetype took = framer.consume(part);
                used += took;
                // Taking less than offered means the body ended or failed inside this piece. For
                // "chunks", 26 bytes long, eight pieces of three give 24. The ninth holds "\r\nG",
                // of which two are taken, so used is 26 and the 'G' is left for the next request.
                if (took < part.size())
                    break;
            }
            QCOMPARE(framer.failed(), !good);
            if (good) {
                QVERIFY(framer.done());
                QCOMPARE(used, body.size());
            }
        }
    }

    // The credential goes; the token comes in its place, and the body and the answer pass unchanged.
    // A second request on the same connection goes over the same checked connection.
    void passesRequestsOnWithTheToken()
    {
        Upstream server;
        LoopbackGate gate;
        const QByteArray credential = gate.addCredential();
        // The gate is told which process must hold the server's port. The upstream lives in this
        // test, so that is the test's own process id.
        gate.open(QCoreApplication::applicationPid(), server.port(), "the-admin-token");
        Client client(gate.port());
        client.send(request("Bearer " + credential, "some body"));
        QVERIFY(client.waitFor("\r\n\r\nok"));
        client.send(request(credential, "more"));
        // The first answer is still in got, so only a count of two shows that the second has come.
        QVERIFY(QTest::qWaitFor([&] { return client.got.count("\r\n\r\nok") == 2; }, 10000));
        QCOMPARE(server.requests, 2);
        QCOMPARE(server.connections, 1);
        // 9 bytes of "some body" and 4 of "more".
        QCOMPARE(server.bodyBytes, 13);
        QVERIFY(server.heads.contains("\r\nAuthorization: Bearer the-admin-token\r\n"));
        QVERIFY(server.heads.contains("\r\nAuthorization: the-admin-token\r\n"));
        QVERIFY(!server.heads.contains(credential));
        QCOMPARE(client.got.count("HTTP/1.1 200 OK"), 2);
    }

    // Each refusal is the gate's own answer: nothing at all reaches the port.
    void refusesWithoutSendingAnything_data()
    {
        QTest::addColumn<QString>("why");
        QTest::addColumn<int>("status");
        // 401 concerns the client's credential, 503 a gate with no server open, 400 the request
        // itself and 502 the process behind the port.
        QTest::newRow("unknown credential") << QStringLiteral("unknown") << 401;
        QTest::newRow("no credential") << QStringLiteral("none") << 401;
        QTest::newRow("removed credential") << QStringLiteral("removed") << 401;
        QTest::newRow("gate closed") << QStringLiteral("closed") << 503;
        QTest::newRow("head that does not parse") << QStringLiteral("bad head") << 400;
        QTest::newRow("port held by another process") << QStringLiteral("squatter") << 502;
    }
    void refusesWithoutSendingAnything()
    {
        QFETCH(QString, why);
        QFETCH(int, status);
        Upstream server; // held by this process
        LoopbackGate gate;
        QByteArray credential = gate.addCredential();
        QProcess other; // the process the gate is told is the server
        // A process that only sleeps has a valid id but does not hold the upstream's port, which
        // is what the "squatter" row needs.
        other.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(other.waitForStarted());
        const qint64 serverPid =
            why == QLatin1String("squatter") ? other.processId() : QCoreApplication::applicationPid();
        gate.open(serverPid, server.port(), "the-admin-token");
        // Built while the credential is still valid, so the "removed" and "closed" rows send a
        // request that would have passed before. The "bad head" row adds Transfer-Encoding to a
        // request that already has Content-Length: 4, a pair the parser refuses.
        QByteArray raw = request("Bearer " + credential, "body");
        if (why == QLatin1String("unknown"))
            raw = request("Bearer not-" + credential, "body");
        else if (why == QLatin1String("none"))
            raw = request(QByteArray(), "body");
        else if (why == QLatin1String("removed"))
            gate.removeCredential(credential);
        else if (why == QLatin1String("closed"))
            gate.close();
        else if (why == QLatin1String("bad head"))
            raw = request("Bearer " + credential, "body", "Transfer-Encoding: chunked\r\n");
        Client client(gate.port());
        client.send(raw);
        QVERIFY(client.waitClosed());
        QVERIFY2(client.got.startsWith("HTTP/1.1 " + QByteArray::number(status) + ' '), client.got.constData());
        // received counts raw bytes, so even part of a head would show here, while requests counts
        // only whole ones.
        QCOMPARE(server.received, 0);
        QCOMPARE(server.requests, 0);
        other.kill();
        other.waitForFinished();
    }

    // The server refused the token: the gate says so, and a renewed token goes with the next request.
    void tellsOfARefusedToken()
    {
        Upstream server;
        server.answer = "HTTP/1.1 401 Unauthorized\r\nContent-Length: 2\r\n\r\nno";
        LoopbackGate gate;
        const QByteArray credential = gate.addCredential();
        const qint64 pid = QCoreApplication::applicationPid();
        gate.open(pid, server.port(), "old-token");
        // The spy records only what is emitted after it is made, so it has to exist before the
        // request is sent.
        QSignalSpy rejected(&gate, &TokenGate::tokenRejected);
        Client client(gate.port());
        client.send(request("Bearer " + credential));
        QVERIFY(client.waitFor("\r\n\r\nno"));
        // wait() notices only a signal that arrives while it runs. If the signal came together
        // with the answer above, wait() times out and the count decides.
        QVERIFY(rejected.wait(5000) || rejected.count() == 1);
        QCOMPARE(rejected.at(0).at(0).toLongLong(), pid);
        // A renewal naming another process must leave the token alone. The valid one comes second,
        // so the check that the first token never reached the server's heads is what proves this.
        gate.renewToken(pid + 1, "not-for-this-server");
        gate.renewToken(pid, "new-token");
        server.answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        client.send(request("Bearer " + credential));
        QVERIFY(client.waitFor("\r\n\r\nok"));
        QVERIFY(server.heads.contains("Bearer old-token"));
        QVERIFY(server.heads.contains("Bearer new-token"));
        QVERIFY(!server.heads.contains("not-for-this-server"));
        QCOMPARE(rejected.count(), 1);
    }

    // Large bodies stream both ways, chunked up and by length down, byte for byte.
    void streamsLargeBodies()
    {
        Upstream server;
        QByteArray download(24 * 1024 * 1024, Qt::Uninitialized);
        // The pattern starts 0, 131, 11 and repeats after 251 bytes. As 251 is odd, a lost or
        // repeated block of a power of two in size shifts the pattern and shows in the comparison.
        for (qsizetype i = 0; i < download.size(); ++i)
            download[i] = char(i * 131 % 251);
        server.answer = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(download.size()) + "\r\n\r\n";
        server.download = download;
        LoopbackGate gate;
        const QByteArray credential = gate.addCredential();
        gate.open(QCoreApplication::applicationPid(), server.port(), "tok");
        Client client(gate.port());
        // The body argument stays empty, so no Content-Length is written beside Transfer-Encoding.
        // The chunks follow by hand.
        client.send(request("Bearer " + credential, {}, "Transfer-Encoding: chunked\r\n"));
        // The server sees the body as it was sent, chunk sizes and all.
        QCryptographicHash sent(QCryptographicHash::Sha256);
        // 1048569 bytes, written as ffff9 in the size line. With that line and the line ends, each
        // chunk is 1048578 bytes, so chunk borders drift against buffers of a round size.
        const QByteArray piece(1024 * 1024 - 7, 'u');
        qint64 sentBytes = 0;
        for (int i = 0; i < 25; ++i) {
            const QByteArray chunk =
                i < 24 ? QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n" : QByteArray("0\r\n\r\n");
            client.send(chunk);
            sent.addData(chunk);
            sentBytes += chunk.size();
        }
        QVERIFY(QTest::qWaitFor([&] { return client.got.size() >= download.size(); }, 60000));
        // The upstream answers only after the last chunk, so its count and hash are final once the
        // download is coming in.
        QCOMPARE(server.bodyBytes, sentBytes);
        QCOMPARE(server.bodyHash.result(), sent.result());
        QVERIFY(client.got.endsWith(download));
    }

    // Closing the gate cuts what is under way and refuses what comes next.
    void closingCutsConnections()
    {
        Upstream server;
        // The length promises far more than is sent, so the answer is still under way when the
        // gate closes.
        server.answer = "HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\nstarted";
        LoopbackGate gate;
        const QByteArray credential = gate.addCredential();
        gate.open(QCoreApplication::applicationPid(), server.port(), "tok");
        Client client(gate.port());
        client.send(request("Bearer " + credential));
        QVERIFY(client.waitFor("started"));
        QCOMPARE(gate.clientCount(), 1);
        gate.close();
        QCOMPARE(gate.openFor(), 0);
        QVERIFY(client.waitClosed());
        // The client can see its connection end before the gate has dropped it from its count, so
        // this is polled.
        QTRY_COMPARE(gate.clientCount(), 0);
        // A closed gate still listens on its port: the new client connects and gets a 503 instead
        // of a failed connection.
        Client next(gate.port());
        next.send(request("Bearer " + credential));
        QVERIFY(next.waitClosed());
        QVERIFY(next.got.startsWith("HTTP/1.1 503 "));
        QCOMPARE(server.requests, 1);
    }
};

// Runs the tests under a QCoreApplication, which provides the event loop the sockets need without
// a display. The moc file is included below because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TestTokenGate)
#include "tst_tokengate.moc"
