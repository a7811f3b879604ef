// Start-up benchmark: the program as installed (build/bin, sidecars beside it) against a bare Qt
// Widgets window of the same kind of content (bench_startup_bare), started in alternation on the
// same X display, each run with the same settle and idle windows. It reports medians and the ratio
// program / bare for:
//   - the finished window on screen: from spawn to the first screenshot whose top band (tab bar)
//     equals the settled window's, next to the time the start-up marker line arrived
//     (SKEIN_STARTUP_MARKER, see host/src/startupmarker.h) and the figure the program wrote in it;
//   - PSS of the program's own process after the settle time (its sidecars are listed apart); library
//     pages count as shared with whatever else maps them at that moment, so on a busy machine PSS
//     and USS move with other people's programs: RSS and the anonymous PSS do not;
//   - CPU spent starting: the own process's CPU from spawn to the end of the settle time;
//   - idle CPU and wake-ups over the idle window.
//
// Run by hand on a real display of its own:
//
//   scripts/with-display build/bench/bench_startup [--runs N] [--settle S] [--idle S] [--lang CODE]
//
// Linux only (/proc). Every run uses one temporary HOME, kept for the whole invocation so that only
// the first (warm-up) run meets empty caches and a fresh data directory; the server listens on a
// free loopback port, never on the default one.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>

namespace {

constexpr int kWindowWidth = 800;
constexpr int kWindowHeight = 744;
constexpr int kBandHeight = 100; // drag strip and tab bar: what the finished layout shows first
constexpr int kPollMs = 4;
constexpr int kAfterMarkerMs = 600; // screenshots keep coming this long after the marker
constexpr int kStartTimeoutMs = 30000;

double nowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QByteArray readProc(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Fields of /proc/PID/stat after the command name, numbered as proc(5) numbers them.
struct ProcStat {
    int ppid = 0;
    double cpuMs = 0;         // utime + stime, all threads, live or ended
    double childrenCpuMs = 0; // cutime + cstime: children that ended and were reaped
};

std::optional<ProcStat> readStat(int pid)
{
    const QByteArray text = readProc(QStringLiteral("/proc/%1/stat").arg(pid));
    const int close = text.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> f = text.mid(close + 2).split(' ');
    if (f.size() < 15)
        return std::nullopt;
    const double tick = 1000.0 / double(sysconf(_SC_CLK_TCK));
    ProcStat s;
    s.ppid = f.at(1).toInt();                                     // field 4
    s.cpuMs = (f.at(11).toDouble() + f.at(12).toDouble()) * tick; // fields 14, 15
    s.childrenCpuMs = (f.at(13).toDouble() + f.at(14).toDouble()) * tick;
    return s;
}

// Run time in nanoseconds and context switches, summed over the live threads.
struct Sched {
    double cpuMs = 0;
    qint64 switches = 0;
};

Sched readSched(int pid)
{
    Sched s;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QList<QByteArray> f = readProc(tasks.filePath(tid + QStringLiteral("/schedstat"))).split(' ');
        if (!f.isEmpty())
            s.cpuMs += f.at(0).toDouble() / 1e6;
        const QByteArray status = readProc(tasks.filePath(tid + QStringLiteral("/status")));
        for (const QByteArray &line : status.split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                s.switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
    }
    return s;
}

struct Memory {
    double pssMiB = 0;
    double ussMiB = 0; // private pages only: what this process alone adds
    double rssMiB = 0;
    double anonMiB = 0; // PSS of anonymous memory (heap and the like): not shared with unrelated processes
};

Memory readMemory(int pid)
{
    Memory m;
    for (const QByteArray &line : readProc(QStringLiteral("/proc/%1/smaps_rollup").arg(pid)).split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 2)
            continue;
        const double mib = f.at(1).toDouble() / 1024.0;
        if (f.at(0) == "Pss:")
            m.pssMiB = mib;
        else if (f.at(0) == "Rss:")
            m.rssMiB = mib;
        else if (f.at(0) == "Pss_Anon:")
            m.anonMiB = mib;
        else if (f.at(0) == "Private_Clean:" || f.at(0) == "Private_Dirty:")
            m.ussMiB += mib;
    }
    return m;
}

QString processName(int pid)
{
    return QString::fromUtf8(readProc(QStringLiteral("/proc/%1/comm").arg(pid)).trimmed());
}

QList<int> descendants(int root)
{
    QMultiMap<int, int> children;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        if (!ok)
            continue;
        if (const auto s = readStat(pid))
            children.insert(s->ppid, pid);
    }
    QList<int> found;
    QList<int> queue{root};
    while (!queue.isEmpty()) {
        for (int child : children.values(queue.takeFirst())) {
            found << child;
            queue << child;
        }
    }
    return found;
}

bool alive(int pid)
{
    return ::kill(pid, 0) == 0 && readStat(pid).has_value();
}

struct Sidecar {
    QString name;
    Memory memory;
    double cpuMs = 0;
    double idleCpuMs = 0;
};

struct Run {
    bool ok = false;
    QString failure;
    double screenMs = -1;     // spawn -> first screenshot equal to the settled top band
    double markerMs = -1;     // spawn -> marker line read
    double ownShownMs = -1;   // the process's own figure
    double cpuAtShownMs = -1; // the process's own CPU at the marker
    Memory memory;
    double cpuMs = 0;       // own process, spawn -> end of settle
    double reapedCpuMs = 0; // children that ran to completion (the version command)
    double idleCpuMs = 0;
    qint64 idleWakeups = 0;
    QList<Sidecar> sidecars;
};

QImage grabBand(const QRect &window)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    return screen->grabWindow(0, window.x(), window.y(), window.width(), kBandHeight).toImage();
}

void stopProcessTree(QProcess &process, const QList<int> &tree)
{
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    // Children end with the program (parent-death signal); make sure before the next run starts.
    QElapsedTimer wait;
    wait.start();
    for (int pid : tree) {
        while (alive(pid) && wait.elapsed() < 5000)
            QThread::msleep(20);
        if (alive(pid))
            ::kill(pid, SIGKILL);
    }
}

Run runOnce(const QString &program, const QProcessEnvironment &baseEnv, const QString &errFile, int settleMs,
            int idleMs)
{
    Run run;
    QRect window(QPoint(), QSize(kWindowWidth, kWindowHeight));
    window.moveCenter(QGuiApplication::primaryScreen()->availableGeometry().center());

    QProcess process;
    process.setProgram(program);
    process.setStandardErrorFile(errFile);
    QProcessEnvironment env = baseEnv;
    const double spawn = nowMs();
    env.insert(QStringLiteral("SKEIN_STARTUP_MARKER"),
               QString::number(std::chrono::steady_clock::now().time_since_epoch().count()));
    process.setProcessEnvironment(env);
    process.start();

    QList<QPair<double, QImage>> shots;
    QByteArray out;
    // A line of its own among others (the program also tells its start-up steps).
    static const QRegularExpression marker(QStringLiteral("^skein-startup shown-ms=(\\d+) cpu-ms=(\\d+)"),
                                           QRegularExpression::MultilineOption);
    while (true) {
        const double now = nowMs();
        if (now - spawn > kStartTimeoutMs) {
            run.failure = QStringLiteral("no start-up marker within %1 s").arg(kStartTimeoutMs / 1000);
            break;
        }
        if (run.markerMs >= 0 && now - spawn > run.markerMs + kAfterMarkerMs)
            break;
        if (process.state() == QProcess::NotRunning) {
            run.failure = QStringLiteral("the program ended during start-up (see %1)").arg(errFile);
            break;
        }
        if (process.waitForReadyRead(kPollMs) || process.bytesAvailable() > 0) {
            out += process.readAllStandardOutput();
            const QRegularExpressionMatch m = marker.match(QString::fromUtf8(out));
            if (run.markerMs < 0 && m.hasMatch()) {
                run.markerMs = nowMs() - spawn;
                run.ownShownMs = m.captured(1).toDouble();
                run.cpuAtShownMs = m.captured(2).toDouble();
            }
        }
        shots.append({nowMs() - spawn, grabBand(window)});
    }
    const int pid = int(process.processId());
    if (!run.failure.isEmpty()) {
        stopProcessTree(process, descendants(pid));
        return run;
    }

    QThread::msleep(settleMs - kAfterMarkerMs);
    const QImage settled = grabBand(window);
    for (const auto &[at, image] : shots) {
        if (image == settled) {
            run.screenMs = at;
            break;
        }
    }

    const QList<int> tree = descendants(pid);
    run.memory = readMemory(pid);
    if (const auto s = readStat(pid)) {
        run.cpuMs = s->cpuMs;
        run.reapedCpuMs = s->childrenCpuMs;
    }
    // The thread clocks are finer than the tick count; use them unless a thread has already ended.
    const Sched before = readSched(pid);
    if (before.cpuMs >= run.cpuMs - 10.0)
        run.cpuMs = before.cpuMs;
    QList<Sched> sidecarsBefore;
    for (int child : tree) {
        Sidecar sc;
        sc.name = processName(child);
        sc.memory = readMemory(child);
        sidecarsBefore << readSched(child);
        sc.cpuMs = sidecarsBefore.last().cpuMs;
        run.sidecars << sc;
    }

    QThread::msleep(idleMs);
    const Sched after = readSched(pid);
    run.idleCpuMs = after.cpuMs - before.cpuMs;
    run.idleWakeups = after.switches - before.switches;
    for (int i = 0; i < tree.size(); ++i)
        run.sidecars[i].idleCpuMs = readSched(tree.at(i)).cpuMs - sidecarsBefore.at(i).cpuMs;

    stopProcessTree(process, tree);
    if (run.screenMs < 0)
        run.failure = QStringLiteral("the settled window never appeared in the screenshots before the marker + %1 ms")
                          .arg(kAfterMarkerMs);
    run.ok = run.failure.isEmpty();
    return run;
}

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

template <typename F> double medianOf(const QList<Run> &runs, F field)
{
    QList<double> values;
    for (const Run &r : runs)
        values << double(field(r));
    return median(values);
}

void printRun(const char *who, int index, const Run &r)
{
    if (!r.ok) {
        std::printf("  %-7s #%d  FAILED: %s\n", who, index, qPrintable(r.failure));
        return;
    }
    std::printf("  %-7s #%d  screen %6.0f ms  marker %6.0f ms (own %4.0f ms, cpu %4.0f ms)  PSS %5.1f MiB"
                "  USS %5.1f MiB  start CPU %5.0f ms  idle CPU %4.1f ms, %lld wake-ups",
                who, index, r.screenMs, r.markerMs, r.ownShownMs, r.cpuAtShownMs, r.memory.pssMiB, r.memory.ussMiB,
                r.cpuMs, r.idleCpuMs, static_cast<long long>(r.idleWakeups));
    if (r.reapedCpuMs > 0)
        std::printf("  (+%.0f ms CPU in ended children)", r.reapedCpuMs);
    for (const Sidecar &s : r.sidecars)
        std::printf("\n             sidecar %-10s PSS %5.1f MiB  CPU %5.0f ms  idle CPU %4.1f ms", qPrintable(s.name),
                    s.memory.pssMiB, s.cpuMs, s.idleCpuMs);
    std::printf("\n");
    std::fflush(stdout);
}

int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The machine's load as /proc/loadavg tells it: the 1, 5 and 15 minute averages.
QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readAll()).section(u' ', 0, 2);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Start-up time, memory and CPU: the program against a bare Qt window"));
    parser.addHelpOption();
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Measured runs of each (5)."),
                                        QStringLiteral("n"), QStringLiteral("5"));
    const QCommandLineOption settleOption(
        QStringLiteral("settle"), QStringLiteral("Seconds after the marker before memory and CPU are read (3)."),
        QStringLiteral("s"), QStringLiteral("3"));
    const QCommandLineOption idleOption(QStringLiteral("idle"), QStringLiteral("Seconds of idle CPU measured (10)."),
                                        QStringLiteral("s"), QStringLiteral("10"));
    const QCommandLineOption langOption(QStringLiteral("lang"), QStringLiteral("LANG for both, e.g. zh_CN.UTF-8."),
                                        QStringLiteral("code"), QStringLiteral("en_US.UTF-8"));
    const QCommandLineOption programOption(QStringLiteral("program"), QStringLiteral("The program to start."),
                                           QStringLiteral("path"), QStringLiteral(SKEIN_BIN_DIR "/skein-desktop"));
    const QCommandLineOption bareOption(QStringLiteral("bare"), QStringLiteral("The bare window to start."),
                                        QStringLiteral("path"),
                                        QCoreApplication::applicationDirPath() + QStringLiteral("/bench_startup_bare"));
    parser.addOptions({runsOption, settleOption, idleOption, langOption, programOption, bareOption});
    parser.process(app);
    const int runs = std::max(1, parser.value(runsOption).toInt());
    const int settleMs = std::max(kAfterMarkerMs + 100, int(parser.value(settleOption).toDouble() * 1000));
    const int idleMs = std::max(100, int(parser.value(idleOption).toDouble() * 1000));

    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::fprintf(stderr, "bench_startup needs an X display (run it under scripts/with-display)\n");
        return 2;
    }

    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("LANGUAGE"));
    env.remove(QStringLiteral("LC_ALL"));
    env.insert(QStringLiteral("LANG"), parser.value(langOption));
    env.insert(QStringLiteral("HOME"), home.path());
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const QString dir = home.filePath(QString::fromLatin1(name).toLower());
        QDir().mkpath(dir);
        env.insert(QString::fromLatin1(name), dir);
    }
    // The server's data directory, with a port of its own.
    const QString dataDir = home.filePath(QStringLiteral("xdg_data_home/app.skein.desktop"));
    QDir().mkpath(dataDir);
    QFile config(dataDir + QStringLiteral("/config.json"));
    if (!config.open(QIODevice::WriteOnly) ||
        config.write(QStringLiteral("{\"scheme\": {\"http_port\": %1}}\n").arg(freePort()).toUtf8()) < 0)
        return 1;
    config.close();

    const QString program = parser.value(programOption);
    const QString bare = parser.value(bareOption);
    const QString startLoad = loadAverage();
    std::printf("program %s\nbare    %s\n%d runs each after one warm-up, settle %d ms, idle %d ms, LANG %s\n",
                qPrintable(program), qPrintable(bare), runs, settleMs, idleMs, qPrintable(parser.value(langOption)));
    std::fflush(stdout);

    QList<Run> programRuns, bareRuns;
    for (int i = 0; i <= runs; ++i) {
        const Run p = runOnce(program, env, home.filePath(QStringLiteral("program-%1.err").arg(i)), settleMs, idleMs);
        printRun(i == 0 ? "(warm) program" : "program", i, p);
        const Run b = runOnce(bare, env, home.filePath(QStringLiteral("bare-%1.err").arg(i)), settleMs, idleMs);
        printRun(i == 0 ? "(warm) bare" : "bare", i, b);
        if (i == 0)
            continue;
        if (!p.ok || !b.ok) {
            std::fprintf(stderr, "a run failed; stopping\n");
            home.setAutoRemove(false);
            std::fprintf(stderr, "kept %s\n", qPrintable(home.path()));
            return 1;
        }
        programRuns << p;
        bareRuns << b;
    }

    struct Line {
        const char *what;
        double (*get)(const Run &);
        const char *goal;
    };
    const Line lines[] = {
        {"finished window on screen (ms)", [](const Run &r) { return r.screenMs; }, "<= 1.3"},
        {"  marker line read (ms)", [](const Run &r) { return r.markerMs; }, ""},
        {"  the process's own figure (ms)", [](const Run &r) { return r.ownShownMs; }, ""},
        {"own PSS after settle (MiB)", [](const Run &r) { return r.memory.pssMiB; }, "<= 1.3"},
        {"  own USS (MiB)", [](const Run &r) { return r.memory.ussMiB; }, ""},
        {"  own RSS (MiB)", [](const Run &r) { return r.memory.rssMiB; }, ""},
        {"  own anonymous PSS (MiB)", [](const Run &r) { return r.memory.anonMiB; }, ""},
        {"own CPU spent starting (ms)", [](const Run &r) { return r.cpuMs; }, "<= 1.5"},
        {"  own CPU at the marker (ms)", [](const Run &r) { return r.cpuAtShownMs; }, ""},
        {"  ended children's CPU (ms)", [](const Run &r) { return r.reapedCpuMs; }, ""},
        {"idle CPU (ms)", [](const Run &r) { return r.idleCpuMs; }, "0"},
        {"  idle wake-ups", [](const Run &r) { return double(r.idleWakeups); }, ""},
    };
    std::printf("\nload (/proc/loadavg) at the start %s, at the end %s\n", qPrintable(startLoad),
                qPrintable(loadAverage()));
    std::printf("\nmedians of %d runs          program      bare     ratio  goal\n", runs);
    for (const Line &line : lines) {
        const double p = medianOf(programRuns, line.get);
        const double b = medianOf(bareRuns, line.get);
        std::printf("%-31s %9.1f %9.1f %9s  %s\n", line.what, p, b,
                    b > 0 ? qPrintable(QString::number(p / b, 'f', 2)) : "-", line.goal);
    }
    // Sidecars by name, medians over the runs that had them.
    QMap<QString, QList<Sidecar>> byName;
    for (const Run &r : programRuns) {
        for (const Sidecar &s : r.sidecars)
            byName[s.name] << s;
    }
    for (auto it = byName.cbegin(); it != byName.cend(); ++it) {
        QList<double> pss, cpu, idle;
        for (const Sidecar &s : it.value()) {
            pss << s.memory.pssMiB;
            cpu << s.cpuMs;
            idle << s.idleCpuMs;
        }
        std::printf("sidecar %-10s PSS %.1f MiB, CPU %.0f ms, idle CPU %.1f ms (in %lld of %d runs)\n",
                    qPrintable(it.key()), median(pss), median(cpu), median(idle),
                    static_cast<long long>(it.value().size()), runs);
    }
    return 0;
}
