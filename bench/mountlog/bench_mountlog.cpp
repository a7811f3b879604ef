// A mounted record whose process writes many log lines: CPU time and bytes written to page local
// storage, with saves coalesced (at most one a second) and with a save on every line. The record
// keeps only its latest lines (mountLogLimit), so neither memory nor what is saved grows with them.
//
//   bench_mountlog                 the standard runs (1,000,000 lines coalesced; small runs saved per line)
//   bench_mountlog LINES MS        one run: LINES lines, saves coalesced over MS milliseconds (0: every line)

#include "desktophost.h"
#include "mounts/mountstore.h"
#include "server/serverstore.h"
#include "settings/preferences.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>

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

// Counts what the store asks local storage to write.
class CountingHost : public DesktopHost {
public:
    using DesktopHost::DesktopHost;
    void storageSet(const QString &key, const QString &value) override
    {
        ++saves;
        lastValueBytes = value.toUtf8().size();
        valueBytes += lastValueBytes;
        DesktopHost::storageSet(key, value);
    }
    qint64 saves = 0;
    qint64 valueBytes = 0;
    qint64 lastValueBytes = 0;
};

QCoro::Task<> addRecord(MountStore *store, QString *failure)
{
    try {
        MountSettings values;
        values.src = QStringLiteral("/");
        values.dst = QStringLiteral("/nonexistent-mount-point");
        co_await store->add(values);
    } catch (const std::exception &e) {
        *failure = QString::fromUtf8(e.what());
    }
}

struct Result {
    int lines = 0;
    int intervalMs = 0;
    double cpu = 0;
    double wall = 0;
    qint64 saves = 0;
    qint64 valueBytes = 0;
    qint64 wchar = 0;
    qint64 kept = 0;
    qint64 dropped = 0;
    qint64 lastSave = 0;
};

Result runOnce(int lines, int intervalMs)
{
    QTemporaryDir dir;
    const QString bin = dir.filePath(QStringLiteral("bin"));
    const QString data = dir.filePath(QStringLiteral("data"));
    QDir().mkpath(bin);
    QDir().mkpath(data);
    QFile::link(QStringLiteral(SKEIN_BIN_DIR "/skein"), bin + QStringLiteral("/skein"));
    // A stand-in for rclone that only talks: it prints its lines, then stays up like a mount.
    QFile script(bin + QStringLiteral("/rclone"));
    script.open(QIODevice::WriteOnly);
    script.write(QStringLiteral("#!/bin/sh\nseq -f '2024/01/01 12:00:00 DEBUG : vfs cache: line %g of the mount log' "
                                "%1\nexec sleep 3600\n")
                     .arg(lines)
                     .toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile config(data + QStringLiteral("/config.json"));
    config.open(QIODevice::WriteOnly);
    config.write(R"({"scheme": {"http_port": 5244}})");
    config.close();

    CountingHost host(HostPaths{bin, data, dir.filePath(QStringLiteral("storage.json"))});
    Preferences serverPrefs(host);
    ServerStore server(host, serverPrefs);
    server.setDataDir(data);
    Result result{lines, intervalMs};
    {
        MountStore store(host, server);
        store.setLogSaveInterval(intervalMs);
        const double cpu0 = cpuSeconds();
        const qint64 w0 = bytesWritten();
        const qint64 saves0 = host.saves;
        const qint64 bytes0 = host.valueBytes;
        QElapsedTimer wall;
        wall.start();

        QString failure;
        QCoro::waitFor(addRecord(&store, &failure));
        if (!failure.isEmpty()) {
            std::fprintf(stderr, "add failed: %s\n", qPrintable(failure));
            std::exit(1);
        }
        QEventLoop loop;
        QTimer poll;
        // Every line arrived: "start mounting..." and the output, kept or dropped.
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            const Mount *mount = store.mounts().value(0);
            if (mount && mount->log()->rowCount() + mount->droppedLines() >= lines + 1)
                loop.quit();
        });
        poll.start(5);
        loop.exec();
        QCoro::waitFor(store.unmountAll());
        store.flush(); // the last coalesced save counts too
        result.cpu = cpuSeconds() - cpu0;
        result.wall = double(wall.elapsed()) / 1000.0;
        result.wchar = bytesWritten() - w0;
        result.saves = host.saves - saves0;
        result.valueBytes = host.valueBytes - bytes0;
        result.kept = store.mounts().value(0)->log()->rowCount();
        result.dropped = store.mounts().value(0)->droppedLines();
        result.lastSave = host.lastValueBytes;
    }
    host.shutdownChildren();
    return result;
}

void print(const Result &r)
{
    std::printf("%8d lines  %-13s  cpu %8.2f s  wall %8.2f s  saves %7lld  stored %12lld B  written %12lld B  "
                "kept %6lld (+%lld dropped, limit %d)  last save %9lld B\n",
                r.lines,
                r.intervalMs > 0 ? qPrintable(QStringLiteral("coalesced %1ms").arg(r.intervalMs)) : "every line", r.cpu,
                r.wall, static_cast<long long>(r.saves), static_cast<long long>(r.valueBytes),
                static_cast<long long>(r.wchar), static_cast<long long>(r.kept), static_cast<long long>(r.dropped),
                mountLogLimit, static_cast<long long>(r.lastSave));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("skein.*.debug=false"));
    const QStringList args = app.arguments();
    if (args.size() == 3) {
        print(runOnce(args[1].toInt(), args[2].toInt()));
        return 0;
    }
    print(runOnce(1000000, 1000));
    // Saving on every line rewrites the whole growing log each time: quadratic, so only small runs.
    for (int lines : {500, 1000, 2000})
        print(runOnce(lines, 0));
    return 0;
}
