// The administrator token never reaches a program that takes the server's port, however fast it is.

#include "app_mounted.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace skein;
using namespace skein::e2e;

namespace {
// In milliseconds; bounds the first mount as well as each restart and remount between rounds.
constexpr int mountTimeout = 60000;

// Binds 127.0.0.1:port in a tight loop from its start, then takes every connection and keeps every
// byte sent to it, until stopped.
class TightSquatter {
public:
    explicit TightSquatter(quint16 port) : m_thread([this, port] { run(port); }) {}
    ~TightSquatter() { stop(); }
    // Can be called twice: the joinable check lets the destructor run after an explicit stop, and
    // also covers a round that returns early on a failed check.
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // Turns true only once both bind and listen have succeeded, so from then on clients can
    // connect.
    bool bound() const { return m_bound; }
    QByteArray received() const
    {
        const std::lock_guard lock(m_mutex);
        return m_received;
    }
    int connections() const { return m_connections; }

private:
    void run(quint16 port)
    {
        int listener = -1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Retries without sleeping. Bind fails as long as the server listens on the port, so each
        // pass closes its socket and begins with a new one.
        while (!m_stop) {
            // Non-blocking, so that the accept loop below ends with -1 when no connection is
            // waiting instead of hanging the thread.
            listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            // Lets bind succeed although connections of the killed server may still linger on the
            // port; on Linux it does not let two sockets listen there at once.
            const int yes = 1;
            ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
                ::listen(listener, 64) == 0)
                break;
            ::close(listener);
            listener = -1;
        }
        // Stopped before the port was ever free: m_bound stays false.
        if (listener < 0)
            return;
        m_bound = true;
        // Entry 0 is the listener, the accepted connections follow; the read loop therefore starts
        // at 1.
        std::vector<pollfd> fds{{listener, POLLIN, 0}};
        while (!m_stop) {
            // The 20 ms limit is what lets the thread notice m_stop when nothing arrives.
            if (::poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            if (fds[0].revents & POLLIN)
                for (int c; (c = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
                    // Added with revents 0, so the read loop skips the new connection until the
                    // next poll has looked at it.
                    fds.push_back({c, POLLIN, 0});
                    ++m_connections;
                }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP)))
                    continue;
                char buffer[4096];
                // One read for each ready connection per pass. Of a 5000-byte request 4096 bytes
                // are taken now, and the next poll reports the connection again for the other 904.
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    const std::lock_guard lock(m_mutex);
                    m_received.append(buffer, n);
                }
            }
        }
        // Closes the listener too, which frees the port for the server that the test starts next.
        for (const pollfd &fd : fds)
            ::close(fd.fd);
    }

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_bound{false};
    std::atomic<int> m_connections{0};
    mutable std::mutex m_mutex;
    QByteArray m_received;
    // Declared last: the thread starts in the constructor and uses the members above at once, so
    // they must exist by then.
    std::thread m_thread;
};

// Lists and reads the mount's files without a pause, whatever state it is in.
class Readers {
public:
    explicit Readers(const QString &folder)
    {
        for (int i = 0; i < 2; ++i)
            m_threads.emplace_back([this, folder] {
                while (!m_stop) {
                    for (const QString &name : QDir(folder).entryList(QDir::Files)) {
                        QFile file(folder + QLatin1Char('/') + name);
                        if (file.open(QIODevice::ReadOnly))
                            file.readAll();
                    }
                    // Writes go through the mount as well as reads. A failed open is passed over,
                    // as the server behind the mount is killed while these threads run.
                    QFile out(folder + QStringLiteral("/reader.txt"));
                    if (out.open(QIODevice::WriteOnly))
                        out.write("a reader was here");
                }
            });
    }
    // Waits for both threads to finish their current pass, since the flag is looked at only
    // between passes.
    ~Readers()
    {
        m_stop = true;
        for (std::thread &thread : m_threads)
            thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

QByteArray procFile(qint64 pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Asks the server program itself, with both output channels merged so the line is found on either.
// Empty when no such line is printed.
QByteArray adminToken(const QString &dataDir)
{
    QProcess admin;
    admin.setProcessChannelMode(QProcess::MergedChannels);
    admin.start(QStringLiteral(SKEIN_BIN_DIR "/skein"),
                {QStringLiteral("admin"), QStringLiteral("token"), QStringLiteral("--data=") + dataDir});
    admin.waitForFinished(20000);
    return QRegularExpression(QStringLiteral("Admin token: (\\S+)"))
        .match(QString::fromUtf8(admin.readAll()))
        .captured(1)
        .toUtf8();
}

} // namespace

class TestAppGate : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!QFile::exists(QStringLiteral("/dev/fuse")))
            QSKIP("no /dev/fuse here");
    }

    void tokenNeverReachesASquatter()
    {
        MountedApp m(QString(), QStringLiteral("writes"));
        QVERIFY(m.app->start());
        QTRY_VERIFY_WITH_TIMEOUT(m.createStorage(), mountTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(m.mountedAndAnswering(), mountTimeout);
        const QByteArray token = adminToken(m.app->dataDir());
        // An empty result from adminToken stops the test here, before any search for the token.
        QVERIFY(token.size() >= 8);

        // rclone holds a credential of its own, never the token: not in its file, its environment or
        // its command line.
        const QList<qint64> rclones = m.rclones();
        QCOMPARE(rclones.size(), 1);
        // Comes before the search for the token: procFile gives an empty array on failure, and
        // that would not contain the token either.
        QVERIFY(procFile(rclones.first(), "environ").contains("SKEIN_GATE_CREDENTIAL="));
        for (const char *name : {"environ", "cmdline"})
            QVERIFY2(!procFile(rclones.first(), name).contains(token), name);
        QFile conf(m.app->dataDir() + QStringLiteral("/mount.conf"));
        QVERIFY(conf.open(QIODevice::ReadOnly));
        QVERIFY(!conf.readAll().contains(token));

        const int rounds = 50;
        int bound = 0;
        int connected = 0;
        for (int round = 0; round < rounds; ++round) {
            // Looked up anew each round, because the previous round killed the server and a new
            // process took its place.
            const QList<qint64> servers = m.app->servers();
            QCOMPARE(servers.size(), 1);
            {
                // Lives in this inner scope so that its threads are joined before the server is
                // started again.
                const Readers readers(m.dst);
                QTest::qWait(300); // requests under way through the mount
                // Created before the kill, so it is already trying to bind when the port comes
                // free.
                TightSquatter squatter(quint16(m.port));
                ::kill(static_cast<pid_t>(servers.first()), SIGKILL);
                QVERIFY(QTest::qWaitFor([&] { return squatter.bound(); }, 10000));
                QTest::qWait(500); // everything the program and rclone would send arrives meanwhile
                // Joins the thread, so the bytes checked below are final and the port is free
                // again.
                squatter.stop();
                const QByteArray received = squatter.received();
                QVERIFY2(!received.contains(token), qPrintable(QStringLiteral("round %1").arg(round)));
                // Wider than the token check: a request carrying any credential under this header
                // name fails the round.
                QVERIFY2(!received.contains("Authorization"), received.left(400).constData());
                bound += 1;
                connected += squatter.connections();
            }
            QVERIFY(QTest::qWaitFor([&] { return m.app->command({QStringLiteral("--start-server")}).code == 0; },
                                    mountTimeout));
            // The mount must work again before the next round, so that the next kill also
            // interrupts live requests.
            QTRY_VERIFY_WITH_TIMEOUT(m.mountedAndAnswering(), mountTimeout);
        }
        QCOMPARE(bound, rounds);
        qInfo("the squatter took the port in %d of %d rounds and was connected to %d times", bound, rounds, connected);
    }
};

QTEST_GUILESS_MAIN(TestAppGate)
#include "app_gate.moc"
