// Update download: packages of 16 MiB and then of the given size (256 MiB by default) of incompressible
// data, signed with a minisign key made here, are served from a file on loopback and installed into a
// temporary program folder by the real updater. Reports the time of each install and this process's
// peak resident memory after each: memory should not grow with the package.
//
//   build/bench/bench_updatedownload [MiB]

#include "updater.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <QCoroTask>

#include <sys/resource.h>

#include <cstdio>
#include <memory>

using namespace skein;

namespace {

// The value is a high-water mark for the whole life of the process: it never falls, so a later
// reading includes every earlier peak.
long peakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB, so 262144 becomes 256.
    return usage.ru_maxrss / 1024;
}

// Blocks without a time limit and returns true just when the program started, ended normally and
// exited with 0. The null input gives a child that asks a question end-of-file instead of leaving
// it waiting. An empty dir keeps the current directory.
bool run(const QString &program, const QStringList &args, const QString &dir = {})
{
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.setWorkingDirectory(dir);
    p.start(program, args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Serves one file per connection, read from the disk as the socket drains, so the server's own memory
// does not count.
class FileServer : public QObject {
public:
    // No port is given, so the system picks a free one, which url() then reads back. One
    // newConnection signal can stand for several waiting sockets, hence the loop.
    explicit FileServer(QString file) : m_file(std::move(file))
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/package.tar.gz").arg(m_server.serverPort()); }

private:
    // The file is shared by the lambdas connected to the socket, so it stays open as long as they
    // do and closes when the socket is deleted.
    void serve(QTcpSocket *socket)
    {
        auto file = std::make_shared<QFile>(m_file);
        file->open(QIODevice::ReadOnly);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [socket, file] {
            socket->readAll();
            // The request is thrown away unparsed. It may arrive in several pieces, each raising
            // readyRead, and the property makes sure that a single answer is sent.
            if (file->pos() != 0 || socket->property("answered").toBool())
                return;
            socket->setProperty("answered", true);
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(file->size()) +
                          "\r\nConnection: close\r\n\r\n");
            // Tops the queue up while it holds less than 1 MiB, in blocks of 256 KiB, so it stays
            // below 1.25 MiB whatever the file size. The connection is closed once the last byte
            // has left the queue.
            const auto more = [socket, file] {
                while (socket->bytesToWrite() < 1024 * 1024 && !file->atEnd())
                    socket->write(file->read(256 * 1024));
                if (file->atEnd() && socket->bytesToWrite() == 0)
                    socket->disconnectFromHost();
            };
            connect(socket, &QTcpSocket::bytesWritten, socket, more);
            more();
        });
    }

    QString m_file;
    QTcpServer m_server;
};

// Returns an empty string on success, else the exception's text. waitFor() runs the event loop
// while it waits, which lets FileServer answer from this same thread.
QString runInstall(Updater &updater, const UpdateInfo &info)
{
    auto wrapped = [](Updater *u, UpdateInfo i) -> QCoro::Task<QString> {
        try {
            co_await u->install(i);
            co_return QString();
        } catch (const std::exception &e) {
            co_return QString::fromUtf8(e.what());
        }
    };
    return QCoro::waitFor(wrapped(&updater, info));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int largeMiB = argc > 1 ? QByteArray(argv[1]).toInt() : 256;
    QTemporaryDir work;
    const auto at = [&](const QString &name) { return work.filePath(name); };
    // With -W the secret key has no password, so the signing below needs no input.
    if (!run(QStringLiteral("minisign"), {"-G", "-W", "-p", at("k.pub"), "-s", at("k.sec")})) {
        std::fprintf(stderr, "minisign failed\n");
        return 1;
    }
    QFile pub(at("k.pub"));
    pub.open(QIODevice::ReadOnly);
    const QByteArray key = pub.readAll().toBase64();
    QDir().mkpath(at("installed"));

    std::printf("package MiB  install s  peak RSS MiB\n");
    int round = 0;
    // The small package has to go first: after the large one, its row would just repeat the higher
    // peak.
    for (const int mib : {16, largeMiB}) {
        ++round;
        const QString stage = at(QStringLiteral("stage%1").arg(round));
        QDir().mkpath(stage);
        // Round 1 installs 3.63.0 over 3.62.0 and round 2 installs 3.64.0 over the 3.63.0 that
        // round 1 left in the same folder.
        const QString version = QStringLiteral("3.%1.0").arg(62 + round);
        QFile v(stage + "/skein-desktop.version");
        v.open(QIODevice::WriteOnly);
        v.write(version.toUtf8() + "\n");
        v.close();
        // Widening to qint64 before the shift keeps 2048 MiB, which is 2^31 bytes, from
        // overflowing an int. The archive is written outside the stage folder, so tar does not
        // pack its own output.
        if (!run(QStringLiteral("sh"),
                 {"-c", QStringLiteral("head -c %1 /dev/urandom > data.bin").arg(qint64(mib) << 20)}, stage) ||
            !run(QStringLiteral("tar"), {"-czf", at("package.tar.gz"), "."}, stage) ||
            !run(QStringLiteral("minisign"), {"-S", "-s", at("k.sec"), "-m", at("package.tar.gz")})) {
            std::fprintf(stderr, "making the package failed\n");
            return 1;
        }
        QFile sig(at("package.tar.gz.minisig"));
        sig.open(QIODevice::ReadOnly);
        FileServer server(at("package.tar.gz"));
        Updater updater({}, key, at("installed"));
        const QString current = QStringLiteral("3.%1.0").arg(61 + round);
        // Started after packing and signing, so the time covers the install alone.
        QElapsedTimer clock;
        clock.start();
        const QString error =
            runInstall(updater, UpdateInfo{version, current, {}, server.url(), QString::fromUtf8(sig.readAll())});
        if (!error.isEmpty()) {
            std::fprintf(stderr, "install failed: %s\n", qPrintable(error));
            return 1;
        }
        std::printf("%11d  %9.2f  %12ld\n", mib, clock.elapsed() / 1000.0, peakRssMiB());
    }
    return 0;
}
