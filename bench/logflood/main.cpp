// Log flood: a child in the server's place prints coloured log lines, each with its own write(), and
// the program takes them in: the server store keeps them and the Home-sized log view shows them.
// Every figure is this process's CPU time (children excluded) and the longest stall of its event
// loop (a 5 ms precise timer that arrives late), beside its anchor measured in the same run:
//
//   burst   1,000,000 lines as fast as the child prints them, against a line counter: the host's
//           process facility reading the same child through the same pipe and only counting lines.
//   paced   5,000 lines a second for 10 s with the log view shown, against the same with the window
//           hidden (the program in the tray).
//
// Runs alternate (anchor, measured, anchor, measured, ...), each in a fresh process; the machine's
// load is printed with each.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_logflood                 the standard runs (3 rounds)
//   QT_QPA_PLATFORM=offscreen build/bench/bench_logflood one MODE LINES RATE [term]
//       MODE: counter, shown or hidden; RATE: lines a second, 0 as fast as possible. With a term, the
//       view's find is open with it while the flood runs: every entry is searched as it comes.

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
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <ctime>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <vector>

using namespace skein;

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed() : QStringLiteral("?");
}

// The child: LINES lines, RATE a second (0: as fast as it can), one write() each, as a server logs.
int emitLines(long lines, long rate)
{
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    char line[160];
    for (long i = 1; i <= lines; ++i) {
        if (rate > 0) {
            const long long due = (long long)start.tv_nsec + i * 1'000'000'000LL / rate;
            timespec at{start.tv_sec + time_t(due / 1'000'000'000LL), long(due % 1'000'000'000LL)};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
        }
        const int n = std::snprintf(line, sizeof line,
                                    "\x1b[32mINFO\x1b[0m[%06ld] \x1b[36mGET\x1b[0m /api/fs/list served in "
                                    "\x1b[1;33m%ld ms\x1b[0m from 127.0.0.1:5244\n",
                                    i, i % 97);
        if (::write(STDOUT_FILENO, line, size_t(n)) != n)
            return 1;
    }
    return 0;
}

// How late a 5 ms precise timer arrives at worst while the flood runs.
class StallProbe : public QObject {
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_worst = std::max(m_worst, now - m_last - 5'000'000);
            m_last = now;
        });
    }
    void start()
    {
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    double worstMs() const { return double(m_worst) / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
};

int runOne(QApplication &app, const QString &mode, long lines, long rate, const QString &term)
{
    QTemporaryDir root;
    const QString bin = root.filePath(QStringLiteral("bin"));
    const QString data = root.filePath(QStringLiteral("data"));
    QDir().mkpath(bin);
    QDir().mkpath(data);
    QFile script(bin + QStringLiteral("/skein"));
    if (!script.open(QIODevice::WriteOnly))
        return 1;
    script.write(QStringLiteral("#!/bin/sh\nexec '%1' emit %2 %3\n")
                     .arg(QCoreApplication::applicationFilePath())
                     .arg(lines)
                     .arg(rate)
                     .toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    DesktopHost host(HostPaths{bin, data, root.filePath(QStringLiteral("s.json"))});
    StallProbe probe;
    long counted = 0;
    QElapsedTimer wall;
    double cpuStart = 0;
    const auto report = [&](long got) {
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        const double cpu = cpuSeconds() - cpuStart;
        probe.stop();
        std::printf("RESULT mode=%s lines=%ld cpu=%.3f wall=%.2f stall=%.1f load=%s\n", qPrintable(mode), got, cpu,
                    seconds, probe.worstMs(), qPrintable(loadAverage()));
        std::fflush(stdout);
        QTimer::singleShot(0, &app, [&app, got, lines] { app.exit(got == lines ? 0 : 2); });
    };

    if (mode == QLatin1String("counter")) {
        ChildProcess *child = host.command(Program::Server, {QStringLiteral("server")});
        QObject::connect(child, &ChildProcess::stdoutLine, &app, [&counted] { ++counted; });
        QObject::connect(child, &ChildProcess::closed, &app, [&] { report(counted); });
        QTimer::singleShot(500, &app, [&] {
            probe.start();
            wall.start();
            cpuStart = cpuSeconds();
            child->spawn().then([](qint64) {},
                                [&app](const std::exception &e) {
                                    std::fprintf(stderr, "start failed: %s\n", e.what());
                                    app.exit(1);
                                });
        });
        return app.exec();
    }

    Preferences prefs(host);
    ServerStore store(host, prefs);
    store.setDataDir(data);
    I18n i18n(host, prefs);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *view = new LogView(store.logModel(), PageContext{host, i18n, store}, &window);
    layout->addWidget(view);
    layout->addStretch();
    window.resize(800, 744);
    if (mode == QLatin1String("shown"))
        window.show();
    if (!term.isEmpty()) {
        view->openFind();
        view->findBar()->field()->setText(term);
    }
    QObject::connect(store.logModel(), &LogModel::rowsInserted, &app, [&counted] { ++counted; });
    bool ran = false;
    QObject::connect(&store, &ServerStore::pidChanged, &app, [&](qint64 pid) {
        if (pid > 0) {
            ran = true;
            return;
        }
        if (ran)
            report(counted - 2); // the own start and end lines
    });
    QTimer::singleShot(500, &app, [&] { // let the window settle first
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

struct Figures {
    double cpu = 0;
    double stall = 0;
};

// Runs one measurement in a fresh process of this program and reads its result line.
Figures runChild(const QString &mode, long lines, long rate)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("one"), mode, QString::number(lines), QString::number(rate)});
    child.waitForFinished(-1);
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    Figures figures;
    for (const QString &line : out.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String("RESULT ")))
            continue;
        std::printf("  %s\n", qPrintable(line.mid(7)));
        for (const QString &field : line.split(QLatin1Char(' '))) {
            if (field.startsWith(QLatin1String("cpu=")))
                figures.cpu = field.mid(4).toDouble();
            if (field.startsWith(QLatin1String("stall=")))
                figures.stall = field.mid(6).toDouble();
        }
    }
    std::fflush(stdout);
    if (child.exitCode() != 0)
        std::printf("  (run failed: exit %d)\n", child.exitCode());
    return figures;
}

int runStandard()
{
    constexpr int rounds = 3;
    constexpr long burstLines = 1'000'000;
    constexpr long pacedRate = 5000;
    constexpr long pacedLines = 50'000; // 10 s
    std::map<QString, std::vector<Figures>> all;
    std::printf("burst: %ld lines as fast as the child prints them; load at start %s\n", burstLines,
                qPrintable(loadAverage()));
    for (int round = 0; round < rounds; ++round)
        for (const char *mode : {"counter", "shown"})
            all[QStringLiteral("burst-") + mode].push_back(runChild(QString::fromLatin1(mode), burstLines, 0));
    std::printf("paced: %ld lines a second for %ld s; load at start %s\n", pacedRate, pacedLines / pacedRate,
                qPrintable(loadAverage()));
    for (int round = 0; round < rounds; ++round)
        for (const char *mode : {"hidden", "shown"})
            all[QStringLiteral("paced-") + mode].push_back(runChild(QString::fromLatin1(mode), pacedLines, pacedRate));

    const auto ratios = [&all](const QString &measured, const QString &anchor) {
        QStringList each;
        double worstStall = 0;
        for (std::size_t i = 0; i < all[measured].size(); ++i) {
            each << QString::number(all[measured][i].cpu / std::max(1e-9, all[anchor][i].cpu), 'f', 2);
            worstStall = std::max(worstStall, all[measured][i].stall);
        }
        std::printf("%-14s / %-15s CPU: %s x (runs in order); longest stall %.1f ms\n", qPrintable(measured),
                    qPrintable(anchor), qPrintable(each.join(QStringLiteral(", "))), worstStall);
    };
    std::printf("summary (load now %s):\n", qPrintable(loadAverage()));
    ratios(QStringLiteral("burst-shown"), QStringLiteral("burst-counter"));
    ratios(QStringLiteral("paced-shown"), QStringLiteral("paced-hidden"));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::string(argv[1]) == "emit")
        return emitLines(std::atol(argv[2]), std::atol(argv[3]));
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const QStringList args = app.arguments();
    if (args.size() >= 5 && args[1] == QLatin1String("one"))
        return runOne(app, args[2], args[3].toLong(), args[4].toLong(), args.value(5));
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: bench_logflood [one counter|shown|hidden LINES RATE [term]]\n");
        return 2;
    }
    return runStandard();
}
