// Log flood: a child in the server's place prints 200,000 coloured lines as fast as it can while
// the Home-sized log view shows them. Reports lines absorbed per second, this process's CPU seconds
// per 100,000 lines and the longest event-loop stall (a 5 ms precise timer that arrives late).
// With a term, the view's find is open with it while the flood runs: every entry is searched as it
// comes, its matches counted and marked, while the view follows the newest entry.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_logflood [lines] [term]

#include "desktophost.h"
#include "locales/i18n.h"
#include "logs/logmodel.h"
#include "logs/logsearch.h"
#include "server/serverstore.h"
#include "settings/preferences.h"
#include "shell/logfindbar.h"
#include "shell/logview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <sys/resource.h>
#include <time.h>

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

// CPU time of the event thread alone: tells our own work apart from time the system gave to others.
qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const int lines = argc > 1 ? std::atoi(argv[1]) : 200000;
    const QString term = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();

    QTemporaryDir root;
    const QString bin = root.filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    QDir().mkpath(root.filePath(QStringLiteral("data")));
    QFile script(bin + QStringLiteral("/skein"));
    if (!script.open(QIODevice::WriteOnly))
        return 1;
    script.write("#!/bin/sh\nexec awk 'BEGIN { for (i = 1; i <= " + QByteArray::number(lines) +
                 "; i++) printf \"\\033[32mINFO\\033[0m[%06d] \\033[36mGET\\033[0m /api/fs/list served in "
                 "\\033[1;33m%d ms\\033[0m from 127.0.0.1:5244\\n\", i, i % 97 }'\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    DesktopHost host(HostPaths{bin, root.filePath(QStringLiteral("data")), root.filePath(QStringLiteral("s.json"))});
    Preferences storePrefs(host);
    ServerStore store(host, storePrefs);
    store.setDataDir(root.filePath(QStringLiteral("data")));
    Preferences prefs(host);
    I18n i18n(host, prefs);

    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *view = new LogView(store.logModel(), PageContext{host, i18n, store}, &window);
    layout->addWidget(view);
    layout->addStretch();
    window.resize(800, 744);
    window.show();
    if (!term.isEmpty()) {
        view->openFind();
        view->findBar()->field()->setText(term);
    }

    long absorbed = 0;
    QObject::connect(store.logModel(), &LogModel::rowsInserted, &app, [&absorbed] { ++absorbed; });

    // Stall probe: how late does a 5 ms timer fire at worst?
    QElapsedTimer probeClock;
    qint64 lastTick = 0, worstStall = 0;
    long stallAt = 0;
    qint64 lastCpu = 0, stallCpu = 0, longestWork = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, &app, [&] {
        const qint64 now = probeClock.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        if (now - lastTick - 5'000'000 > worstStall) {
            worstStall = now - lastTick - 5'000'000;
            stallCpu = cpu - lastCpu;
            stallAt = absorbed;
        }
        longestWork = std::max(longestWork, cpu - lastCpu);
        lastTick = now;
        lastCpu = cpu;
    });

    QElapsedTimer wall;
    double cpuStart = 0;
    bool ran = false;
    QObject::connect(&store, &ServerStore::pidChanged, &app, [&](qint64 pid) {
        if (pid > 0) {
            ran = true;
            return;
        }
        if (!ran)
            return;
        const double seconds = wall.nsecsElapsed() / 1e9;
        const double cpu = cpuSeconds() - cpuStart;
        probe.stop();
        const long outputLines = absorbed - 2; // the own start and end lines
        std::printf("lines absorbed:        %ld\n", outputLines);
        std::printf("wall time:             %.2f s\n", seconds);
        std::printf("lines per second:      %.0f\n", outputLines / seconds);
        std::printf("CPU s per 100k lines:  %.3f\n", cpu / (outputLines / 100000.0));
        std::printf("longest stall:         %.1f ms beyond the 5 ms tick, after %ld log entries\n", worstStall / 1e6,
                    stallAt);
        std::printf("  of which our work:   %.1f ms of event-thread CPU (the rest: the system ran others)\n",
                    stallCpu / 1e6);
        std::printf("longest own work between two ticks: %.1f ms of event-thread CPU\n", longestWork / 1e6);
        std::printf("log entries kept:      %lld, last: %s\n", qlonglong(store.logs().size()),
                    qPrintable(store.logs().last()));
        if (!term.isEmpty())
            std::printf("find \"%s\":  %d of %d matches in the kept entries\n", qPrintable(term),
                        view->search()->currentOrdinal(), view->search()->total());
        QTimer::singleShot(0, &app, [&] { app.exit(worstStall > 50'000'000 || outputLines != lines ? 2 : 0); });
    });

    QTimer::singleShot(500, &app, [&] { // let the window settle first
        probeClock.start();
        lastTick = 0;
        lastCpu = threadCpuNs();
        probe.start();
        wall.start();
        cpuStart = cpuSeconds();
        store.startServer().then([] {},
                                 [&app](const std::exception &e) {
                                     std::fprintf(stderr, "start failed: %s\n", e.what());
                                     app.exit(1);
                                 });
    });
    return app.exec();
}
