// Mounts ready: from launching the program to its server running and its mount-on-start records
// (1, 3, 10 and 30 of them by default) Mounted, against the same steps done one after another by a shell script with
// the server and rclone alone (baseline.sh), started in alternation, each after one warm-up run. It prints every run,
// the medians, the ratio program / script (aim: <= 1.2) and where the time goes.
//
//   scripts/with-display build/bench/bench_mountready [--runs N] [--mounts 1,3,10,30]   (or offscreen)
//
// The program is spawned with SKEIN_STARTUP_MARKER set to the spawn instant and tells its steps on
// standard output (host/src/startupmarker.h, app/startupsteps.h): the window on screen, the server
// process started (when the program learns it), each rclone started and each mount Mounted, then
// "mounts ready". When the
// server's port starts taking connections the benchmark finds out itself, for both. The script
// tells its own steps; "server answers" is the script's own first connection. Linux only; needs /dev/fuse. Each side
// has one temporary home and server data folder for the whole invocation, with a free port of its own, and mounts the
// server's root at as many folders as there are records, with cache mode off, as the records say.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <limits>
#include <optional>

namespace {

constexpr int kPollMs = 5;
constexpr int kReadyTimeoutMs = 60000;

double steadyMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double epochMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// True when something accepts connections on the loopback port. A connection is tried rather than
// /proc/net/tcp read: reading that costs the kernel about 5 ms here, and it would be read every poll.
bool listening(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool accepted = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
}

bool mountedAt(const QString &path)
{
    QFile info(QStringLiteral("/proc/self/mountinfo"));
    if (!info.open(QIODevice::ReadOnly))
        return false;
    const QByteArray wanted = ' ' + QFile::encodeName(path) + ' ';
    for (const QByteArray &line : info.readAll().split('\n'))
        if (line.contains(wanted))
            return true;
    return false;
}

// What one run saw: each step by name, in ms from the spawn.
struct Run {
    bool ok = false;
    QString failure;
    QMap<QString, double> steps;
    double at(const QString &step) const { return steps.value(step, -1); }
};

void writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Ends the process with SIGTERM (the program unmounts, the script ends its mounts and server) and
// waits until no mount is left at the mount points.
QString endProcess(QProcess &process, const QStringList &mountPoints)
{
    process.terminate();
    if (!process.waitForFinished(90000)) {
        process.kill();
        process.waitForFinished(5000);
        return QStringLiteral("it did not end within 90 s of SIGTERM");
    }
    QElapsedTimer wait;
    wait.start();
    for (const QString &m : mountPoints) {
        while (mountedAt(m) && wait.elapsed() < 10000)
            QThread::msleep(20);
        if (mountedAt(m))
            return QStringLiteral("%1 is still mounted after the end").arg(m);
    }
    return {};
}

// Ends the run's process; the run failed when it had failed already or its end went wrong.
void endRun(Run &run, QProcess &process, const QStringList &mountPoints)
{
    const QString ended = endProcess(process, mountPoints);
    if (run.failure.isEmpty())
        run.failure = ended;
    run.ok = run.failure.isEmpty();
}

// Reads lines of \a process until \a done says the run is over; the server's port is watched too.
template <typename OnLine> void follow(Run &run, QProcess &process, double spawn, int port, OnLine onLine)
{
    QByteArray pending;
    while (true) {
        const double now = steadyMs();
        if (now - spawn > kReadyTimeoutMs) {
            run.failure = QStringLiteral("not ready within %1 s").arg(kReadyTimeoutMs / 1000);
            return;
        }
        if (!run.steps.contains(QStringLiteral("server listening")) && listening(port))
            run.steps.insert(QStringLiteral("server listening"), now - spawn);
        if (process.waitForReadyRead(kPollMs) || process.bytesAvailable() > 0) {
            pending += process.readAllStandardOutput();
            qsizetype nl;
            while ((nl = pending.indexOf('\n')) >= 0) {
                const QString line = QString::fromUtf8(pending.left(nl));
                pending.remove(0, nl + 1);
                if (onLine(line))
                    return;
            }
        }
        if (process.state() == QProcess::NotRunning) {
            run.failure = QStringLiteral("it ended before the mounts were ready");
            return;
        }
    }
}

Run runProgram(const QString &program, QProcessEnvironment env, int port, const QStringList &mountPoints,
               const QString &errFile)
{
    Run run;
    QProcess process;
    process.setProgram(program);
    process.setStandardErrorFile(errFile);
    const double spawn = steadyMs();
    env.insert(QStringLiteral("SKEIN_STARTUP_MARKER"),
               QString::number(std::chrono::steady_clock::now().time_since_epoch().count()));
    process.setProcessEnvironment(env);
    process.start();
    static const QRegularExpression step(QStringLiteral("^skein-step ms=(\\d+) (.*)$"));
    static const QRegularExpression shown(QStringLiteral("^skein-startup shown-ms=(\\d+)"));
    int started = 0, mounted = 0;
    follow(run, process, spawn, port, [&](const QString &line) {
        if (const auto m = shown.match(line); m.hasMatch())
            run.steps.insert(QStringLiteral("window shown"), m.captured(1).toDouble());
        const auto m = step.match(line);
        if (!m.hasMatch())
            return false;
        const double ms = m.captured(1).toDouble();
        QString what = m.captured(2);
        if (what.startsWith(QLatin1String("rclone started ")))
            what = QStringLiteral("rclone %1 started").arg(++started);
        else if (what.startsWith(QLatin1String("mounted ")))
            what = QStringLiteral("mount %1 Mounted").arg(++mounted);
        run.steps.insert(what, ms);
        return what == QLatin1String("mounts ready");
    });
    endRun(run, process, mountPoints);
    if (!run.ok)
        run.failure += QStringLiteral(" (see %1)").arg(errFile);
    return run;
}

Run runScript(const QString &script, const QProcessEnvironment &env, const QStringList &args, int port,
              const QStringList &mountPoints)
{
    Run run;
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProgram(script);
    process.setArguments(args);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    const double spawnEpoch = epochMs();
    const double spawn = steadyMs();
    process.start();
    int started = 0;
    follow(run, process, spawn, port, [&](const QString &line) {
        if (!line.startsWith(QLatin1String("step ")))
            return false;
        const double ms = line.section(u' ', 1, 1).toDouble() * 1000 - spawnEpoch;
        QString what = line.section(u' ', 2);
        if (what.startsWith(QLatin1String("rclone started ")))
            what = QStringLiteral("rclone %1 started").arg(++started);
        if (what == QLatin1String("server listening"))
            what = QStringLiteral("server answers");
        run.steps.insert(what, ms);
        return what == QLatin1String("mounts ready");
    });
    endRun(run, process, mountPoints);
    return run;
}

// The machine's load as /proc/loadavg tells it: the 1, 5 and 15 minute averages.
QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readAll()).section(u' ', 0, 2);
}

double median(QList<double> values)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

double medianStep(const QList<Run> &runs, const QString &step)
{
    QList<double> values;
    for (const Run &r : runs)
        if (r.at(step) >= 0)
            values << r.at(step);
    return median(values);
}

void printRun(const char *who, int index, const Run &run, const QStringList &order)
{
    if (!run.ok) {
        std::printf("  %-14s #%d  FAILED: %s\n", who, index, qPrintable(run.failure));
        std::fflush(stdout);
        return;
    }
    std::printf("  %-14s #%d  ready %6.0f ms:", who, index, run.at(QStringLiteral("mounts ready")));
    for (const QString &step : order)
        if (run.at(step) >= 0)
            std::printf("  %s %.0f", qPrintable(step), run.at(step));
    std::printf("\n");
    std::fflush(stdout);
}

// Phases between consecutive steps, as medians of their lengths over the runs.
void printPhases(const char *who, const QList<Run> &runs, const QStringList &order)
{
    std::printf("\nwhere the time goes, %s (medians, ms)\n", who);
    QString previous = QStringLiteral("spawn");
    for (const QString &step : order) {
        QList<double> lengths;
        for (const Run &r : runs) {
            const double from = previous == QLatin1String("spawn") ? 0 : r.at(previous);
            if (from >= 0 && r.at(step) >= 0)
                lengths << r.at(step) - from;
        }
        if (lengths.isEmpty())
            continue;
        std::printf("  %-20s -> %-20s %7.0f\n", qPrintable(previous), qPrintable(step), median(lengths));
        previous = step;
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Launch to three mounts ready: the program against a script with the server and rclone"));
    parser.addHelpOption();
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Measured runs of each (5)."),
                                        QStringLiteral("n"), QStringLiteral("5"));
    const QCommandLineOption programOption(QStringLiteral("program"), QStringLiteral("The program to start."),
                                           QStringLiteral("path"), QStringLiteral(SKEIN_BIN_DIR "/skein-desktop"));
    const QCommandLineOption scriptOption(QStringLiteral("script"), QStringLiteral("The yardstick script."),
                                          QStringLiteral("path"),
                                          QStringLiteral(SKEIN_SOURCE_DIR "/bench/mountready/baseline.sh"));
    const QCommandLineOption mountsOption(QStringLiteral("mounts"),
                                          QStringLiteral("Mount counts to measure, one after another (1,3,10,30)."),
                                          QStringLiteral("list"), QStringLiteral("1,3,10,30"));
    const QCommandLineOption keepOption(QStringLiteral("keep"),
                                        QStringLiteral("Keep the temporary home (the program's output is there)."));
    parser.addOptions({runsOption, programOption, scriptOption, mountsOption, keepOption});
    parser.process(app);
    const int runs = std::max(1, parser.value(runsOption).toInt());
    QList<int> counts;
    for (const QString &n : parser.value(mountsOption).split(u',', Qt::SkipEmptyParts))
        counts << std::clamp(n.toInt(), 1, 100);
    if (!QFile::exists(QStringLiteral("/dev/fuse"))) {
        std::fprintf(stderr, "bench_mountready needs /dev/fuse\n");
        return 2;
    }

    QTemporaryDir home;
    if (parser.isSet(keepOption)) {
        home.setAutoRemove(false);
        std::printf("keeping %s\n", qPrintable(home.path()));
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const QString dir = home.filePath(QString::fromLatin1(name).toLower());
        QDir().mkpath(dir);
        env.insert(QString::fromLatin1(name), dir);
    }
    // Its own runtime folder: the single-instance lock of no other launch is in the way.
    const QString runtime = home.filePath(QStringLiteral("run"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    if (env.value(QStringLiteral("DISPLAY")).isEmpty() && env.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty())
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    // The program: a server data folder with a port of its own and three records marked for start.
    const int programPort = freePort();
    const QString dataDir = home.filePath(QStringLiteral("xdg_data_home/app.skein.desktop"));
    const QString configDir = home.filePath(QStringLiteral("xdg_config_home/app.skein.desktop"));
    QDir().mkpath(dataDir);
    QDir().mkpath(configDir);
    writeFile(dataDir + QStringLiteral("/config.json"),
              QStringLiteral("{\"scheme\": {\"http_port\": %1}}\n").arg(programPort).toUtf8());
    // The script: a server data folder of its own, with another port.
    const int scriptPort = freePort();
    const QString scriptData = home.filePath(QStringLiteral("script-data"));
    QDir().mkpath(scriptData);
    writeFile(scriptData + QStringLiteral("/config.json"),
              QStringLiteral("{\"scheme\": {\"http_port\": %1}}\n").arg(scriptPort).toUtf8());
    const QString binDir = QFileInfo(parser.value(programOption)).absolutePath();

    const QString program = parser.value(programOption);
    const QString script = parser.value(scriptOption);
    std::printf("program %s (%s)\nscript  %s\n%d runs each after one warm-up, mounts of the server's root, "
                "cache mode off\n",
                qPrintable(program),
                qPrintable(env.value(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("display"))), qPrintable(script),
                runs);
    std::fflush(stdout);

    QStringList summary;
    for (const int count : std::as_const(counts)) {
        std::printf("\n%d mount%s, load %s\n", count, count == 1 ? "" : "s", qPrintable(loadAverage()));
        QStringList programMounts, scriptMounts;
        nlohmann::ordered_json records = nlohmann::ordered_json::array();
        for (int i = 1; i <= count; ++i) {
            programMounts << home.filePath(QStringLiteral("program-mnt%1").arg(i));
            scriptMounts << home.filePath(QStringLiteral("script-mnt%1").arg(i));
            QDir().mkpath(programMounts.last());
            QDir().mkpath(scriptMounts.last());
            records.push_back({{"id", QStringLiteral("bench-mount-record-%1").arg(i).toStdString()},
                               {"src", "/"},
                               {"dst", programMounts.last().toStdString()},
                               {"mountOnStart", true},
                               {"networkMode", false},
                               {"cacheMode", "off"},
                               {"customArgs", ""},
                               {"child", nullptr},
                               {"command", nullptr},
                               {"logs", nlohmann::ordered_json::array()}});
        }
        const nlohmann::ordered_json mounts{{"state", {{"mounts", records}, {"showPrerequisites", false}}},
                                            {"version", 0}};
        const nlohmann::ordered_json storage{{"language", "en"}, {"mount", mounts.dump()}};
        writeFile(configDir + QStringLiteral("/storage.json"), QByteArray::fromStdString(storage.dump()));

        const QStringList scriptArgs =
            QStringList{binDir + QStringLiteral("/skein"), binDir + QStringLiteral("/rclone"), scriptData,
                        QString::number(scriptPort)} +
            scriptMounts;
        // The program's steps; the phases follow them in the order of their medians (the window comes once
        // the rclones run, and the news of the server's start may come before or after it listens).
        QStringList programOrder{QStringLiteral("server started"),
                                 QStringLiteral("server listening"),
                                 QStringLiteral("rclone 1 started"),
                                 QStringLiteral("rclone %1 started").arg(count),
                                 QStringLiteral("window shown"),
                                 QStringLiteral("mount 1 Mounted"),
                                 QStringLiteral("mount %1 Mounted").arg(count),
                                 QStringLiteral("mounts ready")};
        QStringList scriptOrder{QStringLiteral("server started"),
                                QStringLiteral("server listening"),
                                QStringLiteral("server answers"),
                                QStringLiteral("token read"),
                                QStringLiteral("config written"),
                                QStringLiteral("rclone 1 started"),
                                QStringLiteral("rclone %1 started").arg(count),
                                QStringLiteral("mounts ready")};
        programOrder.removeDuplicates();
        scriptOrder.removeDuplicates();
        QList<Run> programRuns, scriptRuns;
        for (int i = 0; i <= runs; ++i) {
            const Run p = runProgram(program, env, programPort, programMounts,
                                     home.filePath(QStringLiteral("program-%1.err").arg(i)));
            printRun(i == 0 ? "(warm) program" : "program", i, p, programOrder);
            const Run s = runScript(script, env, scriptArgs, scriptPort, scriptMounts);
            printRun(i == 0 ? "(warm) script" : "script", i, s, scriptOrder);
            if (!p.ok || !s.ok) {
                home.setAutoRemove(false);
                std::fprintf(stderr, "a run failed; stopping (kept %s)\n", qPrintable(home.path()));
                return 1;
            }
            if (i == 0)
                continue;
            programRuns << p;
            scriptRuns << s;
        }

        const double p = medianStep(programRuns, QStringLiteral("mounts ready"));
        const double s = medianStep(scriptRuns, QStringLiteral("mounts ready"));
        std::printf("\nlaunch to %d mounts ready, medians of %d runs: program %.0f ms, script %.0f ms, ratio %.2f "
                    "(aim <= 1.2), load %s\n",
                    count, runs, p, s, p / s, qPrintable(loadAverage()));
        summary << QStringLiteral("%1 mounts: program %2 ms, script %3 ms, ratio %4")
                       .arg(count)
                       .arg(p, 0, 'f', 0)
                       .arg(s, 0, 'f', 0)
                       .arg(p / s, 0, 'f', 2);
        // A step no run reached (the window, shown after the mounts were ready) goes last.
        const auto at = [&programRuns](const QString &step) {
            const double ms = medianStep(programRuns, step);
            return ms < 0 ? std::numeric_limits<double>::infinity() : ms;
        };
        std::stable_sort(programOrder.begin(), programOrder.end(),
                         [&at](const QString &a, const QString &b) { return at(a) < at(b); });
        printPhases("program", programRuns, programOrder);
        printPhases("script", scriptRuns, scriptOrder);
    }
    std::printf("\nsummary, load %s\n  %s\n", qPrintable(loadAverage()),
                qPrintable(summary.join(QStringLiteral("\n  "))));
    return 0;
}
