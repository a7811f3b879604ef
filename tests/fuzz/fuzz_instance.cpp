// The single-instance socket, both ways. Before the first NUL byte: what another launch writes to
// the running program, read by a claimed, listening SingleInstance (it must let every connection go
// once the launch hung up) and logged as a second launch. After it: what the running program
// answers a command, read by sendCommand (an answer whose line never ended is none).
#include "singleinstance.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// The running program (a real SingleInstance) and, for the answers, a stand-in for it that writes
// what the input says: a plain socket on the name another SingleInstance asks at.
struct Sockets {
    QTemporaryDir folder; // the user's private runtime folder, made for this run
    int argc = 1;
    char name[16] = "fuzz_instance";
    char *argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    skein::SingleInstance *running = nullptr;
    skein::SingleInstance *asking = nullptr;
    int answering = -1;
    int accepted = 0;

    Sockets()
    {
        std::signal(SIGPIPE, SIG_IGN);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder.path()));
        running = new skein::SingleInstance(QStringLiteral("skein-fuzz"));
        asking = new skein::SingleInstance(QStringLiteral("skein-fuzz-answer"));
        if (!running->claim()) {
            std::fprintf(stderr, "cannot claim the instance: %s\n", qPrintable(running->problem()));
            std::abort();
        }
        running->listen();
        QObject::connect(running->findChild<QLocalServer *>(), &QLocalServer::newConnection, [this] { ++accepted; });
        QObject::connect(running, &skein::SingleInstance::secondLaunch,
                         [](const QStringList &args, const QString &cwd) {
                             (void)skein::secondLaunchLine(QStringLiteral("Skein Desktop"), args, cwd);
                         });
        QObject::connect(running, &skein::SingleInstance::commandReceived, [](skein::PendingCommand *pending) {
            pending->respond(pending->words().size() % 2 == 0, pending->words().join(u' '));
        });

        const QByteArray path = QFile::encodeName(asking->socketName());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (size_t(path.size()) >= sizeof address.sun_path)
            std::abort();
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        answering = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (answering < 0 || ::bind(answering, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(answering, 4) != 0) {
            std::perror("the answering socket");
            std::abort();
        }
    }

    ~Sockets()
    {
        delete asking;
        delete running;
        ::close(answering);
    }

    bool holdsConnections() const { return !running->findChildren<QLocalSocket *>().isEmpty(); }
};

Sockets &sockets()
{
    static Sockets s;
    return s;
}

// Another launch writes \a message and hangs up; the running program reads it and lets the
// connection go.
void tellRunning(Sockets &s, const QByteArray &message)
{
    const int before = s.accepted;
    {
        QLocalSocket launch;
        launch.connectToServer(s.running->socketName());
        if (!launch.waitForConnected(1000))
            std::abort();
        launch.write(message);
        launch.flush();
        launch.disconnectFromServer();
    }
    const QDeadlineTimer deadline(5000);
    while (s.accepted == before || s.holdsConnections()) {
        if (deadline.hasExpired()) {
            std::fprintf(stderr, "the running instance still holds a connection its launch closed\n");
            std::abort();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The stand-in takes the command's line and answers \a answer, then hangs up.
void answer(int listening, const QByteArray &answer)
{
    const int connection = ::accept(listening, nullptr, nullptr);
    if (connection < 0)
        return;
    char c = 0;
    while (::read(connection, &c, 1) == 1 && c != '\n') {
    }
    for (qsizetype at = 0; at < answer.size();) {
        const ssize_t n = ::write(connection, answer.constData() + at, size_t(answer.size() - at));
        if (n <= 0)
            break;
        at += n;
    }
    ::close(connection);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Sockets &s = sockets();
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype cut = input.indexOf('\0');
    tellRunning(s, cut < 0 ? input : input.first(cut));
    if (cut < 0)
        return 0;

    const QByteArray reply = input.sliced(cut + 1);
    std::thread standIn(answer, s.answering, reply);
    const auto told = s.asking->sendCommand({QStringLiteral("status")}, QStringLiteral("/"), 2000);
    standIn.join();
    if (told && (!reply.contains('\n') || !told->running))
        std::abort();
    return 0;
}
