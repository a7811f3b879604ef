// Port holders and the gate's connection check: one look through the kernel's socket diagnostics
// (the answer for one port) against one look through /proc/net/tcp{,6} (every socket of the machine
// written out as text and parsed), in alternation, with the number of sockets in the tables and the
// machine's load printed beside the figures.
//
//   build/bench/bench_portholder [--rounds 200] [--sockets 0]
//
// --sockets opens that many extra loopback connections first (both ends in this process), as a
// busier machine would have.

#include "procnet_linux.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace {

QString loadAverage()
{
    // Holds five fields, such as "0.52 0.58 0.59 1/467 12345"; sections 0 to 2 keep the three
    // averages and drop the rest.
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readAll()).section(u' ', 0, 2);
}

// Counts the sockets the text tables list, which is how much the table look has to read and parse.
// A table that can't be opened adds nothing.
qsizetype tableLines()
{
    qsizetype lines = 0;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        // The first line of each table is its heading, so 13 line ends mean 12 sockets.
        if (file.open(QIODevice::ReadOnly))
            lines += file.readAll().count('\n') - 1;
    }
    return lines;
}

// Takes its own copy, so sorting leaves the caller's samples in the order they were measured. For
// 4, 1, 3, 2 the middle pair is 2 and 3, giving 2.5; for 5, 1, 3 it is 3. No samples give -1.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? -1 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs the look once and returns its wall time; the clock counts nanoseconds, so 12500 ns come
// back as 12.5.
template <typename F> double microseconds(F &&look)
{
    QElapsedTimer timer;
    timer.start();
    look();
    return double(timer.nsecsElapsed()) / 1000.0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption roundsOption(QStringLiteral("rounds"), QStringLiteral("Looks of each kind (200)."),
                                          QStringLiteral("n"), QStringLiteral("200"));
    const QCommandLineOption socketsOption(QStringLiteral("sockets"),
                                           QStringLiteral("Extra loopback connections opened first (0)."),
                                           QStringLiteral("n"), QStringLiteral("0"));
    parser.addOptions({roundsOption, socketsOption});
    parser.process(app);
    // Text that is no number reads as 0 and is raised to 1, so each median below has at least one
    // sample.
    const int rounds = std::max(1, parser.value(roundsOption).toInt());
    const int extra = std::max(0, parser.value(socketsOption).toInt());

    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return 1;
    const quint16 port = server.serverPort();
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    std::vector<QTcpSocket *> accepted;
    // Each connection is accepted before the next is opened, so none pile up in the listen queue
    // and no event loop is needed. The two vectors keep both ends at hand; the accepted ones
    // belong to the server object.
    for (int i = 0; i < extra; ++i) {
        auto client = std::make_unique<QTcpSocket>();
        client->connectToHost(QHostAddress::LocalHost, port);
        if (!client->waitForConnected(5000) || !server.waitForNewConnection(5000))
            return 1;
        accepted.push_back(server.nextPendingConnection());
        clients.push_back(std::move(client));
    }
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    if (!probe.waitForConnected(5000) || !server.waitForNewConnection(5000))
        return 1;
    QTcpSocket *served = server.nextPendingConnection();
    // The extra connections share the server's port, so only this port together with it picks out
    // the probe's connection.
    const quint16 probePort = probe.localPort();

    std::printf("sockets in /proc/net/tcp{,6}: %lld, %d rounds, load %s\n", static_cast<long long>(tableLines()),
                rounds, qPrintable(loadAverage()));
    std::vector<double> diagListen, tableListen, diagConnection, tableConnection;
    bool same = true;
    // The four looks take turns within each round, so a busy moment of the machine falls on both
    // ways. The results are assigned inside the timed calls and compared outside them.
    for (int i = 0; i < rounds; ++i) {
        QList<quint64> a, b;
        std::optional<quint64> c, d;
        diagListen.push_back(microseconds([&] { a = skein::procnet::listeningInodes(port); }));
        tableListen.push_back(microseconds([&] { b = skein::procnet::listeningInodesFromTables(port); }));
        diagConnection.push_back(microseconds([&] { c = skein::procnet::connectionInode(port, probePort); }));
        tableConnection.push_back(
            microseconds([&] { d = skein::procnet::connectionInodeFromTables(port, probePort); }));
        // One differing round keeps this false to the end. The inode lists must match in order
        // too, and two empty optionals count as equal.
        same = same && a == b && c == d;
    }
    // A ratio below 1 means the diagnostics were quicker: 20 us against 80 us prints 0.250.
    std::printf("listening socket on one port:  socket diagnostics %8.1f us, tables %8.1f us, ratio %.3f\n",
                median(diagListen), median(tableListen), median(diagListen) / median(tableListen));
    std::printf("one connection by both ports:  socket diagnostics %8.1f us, tables %8.1f us, ratio %.3f\n",
                median(diagConnection), median(tableConnection), median(diagConnection) / median(tableConnection));
    std::printf("answers agree: %s; load at the end %s\n", same ? "yes" : "NO", qPrintable(loadAverage()));
    (void)served;
    (void)accepted;
    // Disagreement ends with 1, as does a failed connection during the setup, so a caller can rely
    // on 0 meaning that the answers matched in every round.
    return same ? 0 : 1;
}
