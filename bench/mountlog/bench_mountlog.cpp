// Mount logs against the stored settings: what a logging mount writes to page local storage. The
// logs live in memory only, so the figure to watch is "settings writes" beside the lines logged.
//
//   bench_mountlog                 the standard runs: a real rclone at -vv for 60 s, then 1,000,000 lines
//   bench_mountlog vv SECONDS      the stand-in server on a free port, a Local storage, Debian's rclone
//                                  mounting it with -vv, and a reader listing and reading the mount every
//                                  200 ms so that rclone logs; measured for SECONDS once the mount is up
//   bench_mountlog talk LINES      a stand-in for rclone that prints LINES lines as fast as it can
//
// Each run prints the lines the mount logged (the anchor), the writes of the "mount" value once the
// mount is up, the bytes they held, the bytes this process handed to write() (the token gate's
// traffic with rclone and the server included), its CPU time, and the machine's load.

#include "api/serverapi.h"
#include "desktophost.h"
#include "mounts/mountstore.h"
#include "server/serverstore.h"
#include "settings/preferences.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <functional>

using namespace skein;

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Bytes this process handed to write(2) so far.
qint64 bytesWritten()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed() : QStringLiteral("?");
}

int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

void writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// Counts what the stores ask local storage to write, the mount records apart.
class CountingHost : public DesktopHost {
public:
    using DesktopHost::DesktopHost;
    void storageSet(const QString &key, const QString &value) override
    {
        if (key == QLatin1String("mount")) {
            ++saves;
            valueBytes += value.toUtf8().size();
        }
        DesktopHost::storageSet(key, value);
    }
    qint64 saves = 0;
    qint64 valueBytes = 0;
};

// Runs \a task to its end; its failure ends the benchmark with its text.
void settle(QCoro::Task<> task, const char *what)
{
    QString failure;
    QCoro::waitFor([](QCoro::Task<> inner, QString *failed) -> QCoro::Task<> {
        try {
            co_await inner;
        } catch (const std::exception &e) {
            *failed = QString::fromUtf8(e.what());
        }
    }(std::move(task), &failure));
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "%s failed: %s\n", what, qPrintable(failure));
        std::exit(1);
    }
}

void waitUntil(const std::function<bool()> &done, int timeoutMs, const char *what)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            std::fprintf(stderr, "timed out waiting for %s\n", what);
            std::exit(1);
        }
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

struct Result {
    QString what;
    qint64 lines = 0;
    double seconds = 0;
    double cpu = 0;
    qint64 saves = 0;
    qint64 valueBytes = 0;
    qint64 wchar = 0;
};

void print(const Result &r)
{
    std::printf("%-34s  lines logged %9lld over %6.1f s  settings writes %5lld (%10lld B)  "
                "write() bytes, sockets included %10lld  cpu %6.2f s  load %s\n",
                qPrintable(r.what), static_cast<long long>(r.lines), r.seconds, static_cast<long long>(r.saves),
                static_cast<long long>(r.valueBytes), static_cast<long long>(r.wchar), r.cpu,
                qPrintable(loadAverage()));
    std::fflush(stdout);
}

// The program's side of one run: a store, one mount started through it, and the counters around
// what happens once it is up.
struct Run {
    QTemporaryDir dir;
    QString bin;
    QString data;
    std::unique_ptr<CountingHost> host;
    std::unique_ptr<Preferences> prefs;
    std::unique_ptr<ServerStore> server;
    std::unique_ptr<MountStore> store;

    explicit Run(const QString &programDir)
    {
        bin = programDir.isEmpty() ? dir.filePath(QStringLiteral("bin")) : programDir;
        data = dir.filePath(QStringLiteral("data"));
        QDir().mkpath(bin);
        QDir().mkpath(data);
        // rclone's cache and config lookups stay inside the run's folder.
        qputenv("HOME", dir.filePath(QStringLiteral("home")).toUtf8());
        qputenv("XDG_CACHE_HOME", dir.filePath(QStringLiteral("home/.cache")).toUtf8());
        qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("home/.config")).toUtf8());
        writeFile(data + QStringLiteral("/config.json"),
                  QStringLiteral(R"({"scheme": {"http_port": %1}})").arg(freePort()).toUtf8());
    }

    void start()
    {
        host = std::make_unique<CountingHost>(HostPaths{bin, data, dir.filePath(QStringLiteral("storage.json"))});
        prefs = std::make_unique<Preferences>(*host);
        server = std::make_unique<ServerStore>(*host, *prefs);
        server->setDataDir(data);
        store = std::make_unique<MountStore>(*host, *server);
        settle(server->startServer(), "starting the server");
        settle([](ServerStore *s) -> QCoro::Task<> { co_await s->ownServerPort(); }(server.get()), "the server's port");
    }

    Mount *mount(MountSettings settings)
    {
        Mount *added = nullptr;
        settle(
            [](MountStore *s, MountSettings values, Mount **out) -> QCoro::Task<> {
                *out = co_await s->add(values);
            }(store.get(), std::move(settings), &added),
            "adding the mount");
        return added;
    }

    ~Run()
    {
        if (store)
            settle(store->unmountAll(), "unmounting");
        store.reset();
        if (server)
            settle(server->stopServer(), "stopping the server");
        server.reset();
        if (host)
            host->shutdownChildren();
    }
};

struct Window {
    qint64 lines0 = 0;
    qint64 saves0 = 0;
    qint64 bytes0 = 0;
    qint64 wchar0 = 0;
    double cpu0 = 0;
    QElapsedTimer wall;

    Window(const CountingHost &host, qint64 lines)
        : lines0(lines), saves0(host.saves), bytes0(host.valueBytes), wchar0(bytesWritten()), cpu0(cpuSeconds())
    {
        wall.start();
    }
    Result close(const QString &what, const CountingHost &host, qint64 lines) const
    {
        return Result{what,
                      lines - lines0,
                      double(wall.elapsed()) / 1000.0,
                      cpuSeconds() - cpu0,
                      host.saves - saves0,
                      host.valueBytes - bytes0,
                      bytesWritten() - wchar0};
    }
};

Result runVerbose(int seconds)
{
    Run run(QStringLiteral(SKEIN_BIN_DIR));
    const QString storage = run.dir.filePath(QStringLiteral("storage"));
    const QString target = run.dir.filePath(QStringLiteral("mnt"));
    QDir().mkpath(storage);
    QDir().mkpath(target);
    writeFile(storage + QStringLiteral("/hello.txt"), "hello from the storage\n");
    run.start();
    settle(
        [](ServerStore *s, QString folder) -> QCoro::Task<> {
            const nlohmann::ordered_json addition{{"root_folder_path", folder.toStdString()}};
            nlohmann::ordered_json storage{
                {"mount_path", "/local"}, {"driver", "Local"}, {"addition", addition.dump()}};
            co_await createStorage(*s, std::move(storage));
        }(run.server.get(), storage),
        "creating the storage");

    MountSettings settings;
    settings.src = QStringLiteral("/local");
    settings.dst = target;
    settings.customArgs = QStringLiteral("-vv");
    Mount *mount = run.mount(settings);
    waitUntil([mount] { return mount->health() == MountHealth::Mounted; }, 60000, "the mount");

    qint64 lines = 0;
    QObject::connect(mount, &Mount::logAppended, mount, [&lines] { ++lines; });
    // Someone uses the mount, in a process of its own: rclone logs each look at -vv.
    QProcess reader;
    reader.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"),
                  QStringLiteral("while :; do ls -la \"$1\" >/dev/null; cat \"$1/hello.txt\" "
                                 ">/dev/null; sleep 0.2; done"),
                  QStringLiteral("reader"), target});
    const Window window(*run.host, lines);
    waitUntil([&window, seconds] { return window.wall.elapsed() >= seconds * 1000LL; }, seconds * 1000 + 10000,
              "the end");
    run.store->flush();
    Result result = window.close(QStringLiteral("rclone -vv, mount read every 200 ms"), *run.host, lines);
    reader.kill();
    reader.waitForFinished();
    return result;
}

Result runTalking(int lines)
{
    Run run({});
    QFile::link(QStringLiteral(SKEIN_BIN_DIR "/skein"), run.bin + QStringLiteral("/skein"));
    // A stand-in for rclone that only talks: it prints its lines, then stays up like a mount.
    writeFile(run.bin + QStringLiteral("/rclone"),
              QStringLiteral("#!/bin/sh\nseq -f '2024/01/01 12:00:00 DEBUG : vfs cache: line %g of the mount log' "
                             "%1\nexec sleep 3600\n")
                  .arg(lines)
                  .toUtf8());
    QFile::setPermissions(run.bin + QStringLiteral("/rclone"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    run.start();
    MountSettings settings;
    settings.src = QStringLiteral("/");
    settings.dst = run.dir.filePath(QStringLiteral("nowhere"));
    Mount *mount = run.mount(settings); // the record is written once, as the mount is added
    // Every line arrived: "start mounting..." and the output, kept or dropped. The lines already
    // taken in while the mount was added count too; the writes from then on.
    const auto logged = [mount] { return qint64(mount->log()->rowCount()) + mount->droppedLines(); };
    const Window window(*run.host, 0);
    waitUntil([&] { return logged() >= lines + 1; }, 600000, "the lines");
    run.store->flush();
    return window.close(QStringLiteral("stand-in printing %1 lines").arg(lines), *run.host, logged());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("skein.*.debug=false"));
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QLatin1String("vv")) {
        print(runVerbose(args[2].toInt()));
        return 0;
    }
    if (args.size() == 3 && args[1] == QLatin1String("talk")) {
        print(runTalking(args[2].toInt()));
        return 0;
    }
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: bench_mountlog [vv SECONDS | talk LINES]\n");
        return 2;
    }
    print(runVerbose(60));
    print(runTalking(1000000));
    return 0;
}
