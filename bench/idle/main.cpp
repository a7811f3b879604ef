// Idle cost of mounts: the program at rest (window hidden, nothing moving) with 1, 3 and 10 mounts
// up, for a minute, against the same rclone command lines run alone beside the server (the anchor),
// one after the other, in alternation. For each side it prints the CPU time and the wake-ups
// (context switches, voluntary and not) of the program itself and of its rclones, per minute, with
// the machine's load.
//
//   build/bench/bench_idle [--seconds 60] [--mounts 1,3,10] [--runs 1] [--cache-mode off] [--keep]
//
// The program is started with mount-on-start records and "silenceStart" (no window), told its steps
// through SKEIN_STARTUP_MARKER, and measured from a few seconds after "mounts ready". The command
// lines of its rclones are read from /proc and started again alone with a server of the benchmark's
// own (the same arguments, but the configuration file, the mount folder and the remote control's
// port; the same remote-control credentials in the environment; the token in the configuration file
// instead of through the program's gate). CPU time is the sum over the process's threads of
// /proc/<pid>/task/<tid>/schedstat (ns), wake-ups the sum of their context switches
// (/proc/<pid>/task/<tid>/status); threads that end within the minute are not in these sums, so the
// thread count at both ends and /proc/<pid>/stat's utime+stime (whole process, in ticks) are printed
// beside them. Linux only; needs /dev/fuse.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Both sides get this same limit: the program until it reports its mounts, the lone rclones until
// their folders are mounted.
constexpr int kReadyTimeoutMs = 90000;
// The pause between "ready" and the first sample, equal on both sides, so that the work of
// starting up and mounting does not count as idle cost.
constexpr int kSettleMs = 5000;

// Binding port 0 makes the kernel choose an unused loopback port. The probe closes on return,
// which leaves the number for the process about to be started with it.
int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A completed connect to the loopback address is the proof that something listens. The connection
// is closed at once, with nothing sent, so this can be polled while a server comes up.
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

// An unreadable file reads as empty, and the parsers below turn empty text into zeros. So a thread
// or process that ends between being listed and being read adds nothing instead of stopping the
// measure.
QByteArray readProc(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool mountedAt(const QString &path)
{
    // The spaces on both sides make this match a whole field of the mountinfo line. Without them a
    // search for ".../program-mnt1" would also find ".../program-mnt10".
    const QByteArray wanted = ' ' + QFile::encodeName(path) + ' ';
    const QList<QByteArray> lines = readProc(QStringLiteral("/proc/self/mountinfo")).split('\n');
    return std::any_of(lines.cbegin(), lines.cend(), [&](const QByteArray &line) { return line.contains(wanted); });
}

// A failed or short write ends the whole benchmark through qFatal, because the files written here
// decide ports, mounts and credentials, and a run without them would measure something else.
void writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        qFatal("cannot write %s", qPrintable(path));
}

QString loadAverage()
{
    // Keeps the first three fields, the averages over 1, 5 and 15 minutes, and drops the task
    // counts and last pid behind them.
    return QString::fromLatin1(readProc(QStringLiteral("/proc/loadavg"))).section(u' ', 0, 2);
}

// What a process has spent so far, summed over its threads now.
struct Spent {
    double cpuNs = 0;    // schedstat, live threads
    qint64 switches = 0; // voluntary + involuntary, live threads
    qint64 ticks = 0;    // utime + stime of the whole process, dead threads included
    int threads = 0;
};

// Takes two views of one process: the tick total from its stat file, and nanoseconds and switches
// added up thread by thread. All are running totals since each thread or process began, so only
// the difference of two samples tells the cost of a period.
Spent spentBy(qint64 pid)
{
    Spent spent;
    const QString proc = QStringLiteral("/proc/%1").arg(pid);
    const QByteArray stat = readProc(proc + QStringLiteral("/stat"));
    // The command name stands in parentheses and may itself hold spaces or a ')', so counting
    // starts behind the last ')'. Skipping ") " makes fields[0] the third field of the file (the
    // state), hence fields[11] is field 14. An empty file gives a single empty field, and ticks
    // stays 0.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 12)
        spent.ticks = fields[11].toLongLong() + fields[12].toLongLong(); // utime, stime (fields 14, 15)
    const QStringList tasks = QDir(proc + QStringLiteral("/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &tid : tasks) {
        const QString task = proc + QStringLiteral("/task/") + tid;
        // The first number of schedstat is the time spent on a CPU, in nanoseconds. The time spent
        // waiting to run comes after it and is left out.
        spent.cpuNs += readProc(task + QStringLiteral("/schedstat")).split(' ').value(0).toDouble();
        for (const QByteArray &line : readProc(task + QStringLiteral("/status")).split('\n'))
            if (line.contains("ctxt_switches:"))
                spent.switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        ++spent.threads;
    }
    return spent;
}

Spent sum(const QList<Spent> &each)
{
    Spent total;
    for (const Spent &s : each) {
        total.cpuNs += s.cpuNs;
        total.switches += s.switches;
        total.ticks += s.ticks;
        total.threads += s.threads;
    }
    return total;
}

// Reads the processes one after another, so the samples of a long list lie slightly apart in time.
// The order is the same before and after a measure, which keeps the period of each process about
// equally long.
QList<Spent> spentByAll(const QList<qint64> &pids)
{
    QList<Spent> each;
    for (const qint64 pid : pids)
        each << spentBy(pid);
    return each;
}

// Children of \a parent whose command is \a comm.
QList<qint64> childrenNamed(qint64 parent, const QByteArray &comm)
{
    QList<qint64> found;
    for (const QString &name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = name.toLongLong(&ok);
        if (!ok)
            continue;
        const QByteArray stat = readProc(QStringLiteral("/proc/%1/stat").arg(pid));
        const qsizetype open = stat.indexOf('('), close = stat.lastIndexOf(')');
        // The name is compared as a whole, between the first '(' and the last ')'. Empty text from
        // a process that has just ended has neither and is skipped.
        if (open < 0 || close < 0 || stat.mid(open + 1, close - open - 1) != comm)
            continue;
        // Behind the name come the state and then the parent's pid: "S 1234 ..." gives 1234 at
        // index 1. Only direct children match, not grandchildren.
        if (stat.mid(close + 2).split(' ').value(1).toLongLong() == parent)
            found << pid;
    }
    // Directory order is not guaranteed, and the sort gives callers a fixed one: the order of the
    // copied command lines, and so of the lone mounts, follows the pids.
    std::sort(found.begin(), found.end());
    return found;
}

// Waits \a ms, counting the changes of the system's mount table meanwhile: other programs' mounts
// wake the program (it looks whether one of its own changed), not rclone alone.
int waitCountingTableChanges(int ms)
{
    const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    // The kernel reports a changed mount table as POLLPRI on an open mountinfo file, once per
    // look. The poll with a zero timeout that follows uses up a change already pending, so that
    // only later ones are counted.
    pollfd look{fd, POLLPRI, 0};
    ::poll(&look, 1, 0);
    int changes = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        look.revents = 0;
        // Each poll waits only for the time still left, so changes do not lengthen the measure.
        // Several changes that fall between two polls count as one.
        if (::poll(&look, 1, int(ms - clock.elapsed())) > 0 && (look.revents & POLLPRI))
            ++changes;
    }
    ::close(fd);
    return changes;
}

// One side's measured minute: the program (none for the anchor) and its rclones, per minute.
struct Measured {
    bool ok = false;
    QString failure;
    QString load;
    double seconds = 0;
    // Both are scaled to one minute by difference(), and rclone is the sum over all rclones of the
    // side, not the figure of a single one.
    Spent program, rclone;
    // Kept as counted over the whole measure, not scaled to a minute like the figures above.
    int tableChanges = 0; // of the system's mount table, by any program, during the measure
    int programThreadsBefore = 0, programThreadsAfter = 0;
};

// Scales the growth between two samples to a minute: a 30 s measure has perMinute 2, so 400
// switches are reported as 800. The thread count is a level, not a running total, so it is taken
// from the later sample unscaled.
Spent difference(const Spent &after, const Spent &before, double perMinute)
{
    return {(after.cpuNs - before.cpuNs) * perMinute, qint64(double(after.switches - before.switches) * perMinute),
            qint64(double(after.ticks - before.ticks) * perMinute), after.threads};
}

// Waits \a seconds and measures what \a program (0: none) and \a rclones spent meanwhile.
Measured measure(qint64 program, const QList<qint64> &rclones, int seconds)
{
    Measured m;
    m.load = loadAverage();
    // Without a program the sample stays all zero, and its thread count of 0 is what later tells
    // printSide to leave out the program's columns.
    const Spent programBefore = program ? spentBy(program) : Spent();
    const Spent rcloneBefore = sum(spentByAll(rclones));
    QElapsedTimer clock;
    clock.start();
    m.tableChanges = waitCountingTableChanges(seconds * 1000);
    // The rates use the time that really passed, not the seconds asked for, since a wait can end a
    // little late. It is read before the closing samples, which take time of their own.
    const double elapsed = clock.nsecsElapsed() / 1e9;
    const Spent programAfter = program ? spentBy(program) : Spent();
    // The closing samples are taken in the same order as the opening ones, program first and then
    // the rclones, so the time that sampling takes shifts both ends alike.
    const Spent rcloneAfter = sum(spentByAll(rclones));
    m.seconds = elapsed;
    const double perMinute = 60.0 / elapsed;
    m.program = difference(programAfter, programBefore, perMinute);
    m.rclone = difference(rcloneAfter, rcloneBefore, perMinute);
    m.programThreadsBefore = programBefore.threads;
    m.programThreadsAfter = programAfter.threads;
    m.ok = true;
    return m;
}

// What the two sides have in common: one environment, one temporary home and one set of binaries.
// The cache mode is used for the program's records only; the lone rclones get theirs through the
// copied arguments.
struct Side {
    QProcessEnvironment env;
    QString home;
    QString binDir;
    QString cacheMode;
};

// The arguments of a running rclone and the remote-control credentials of its environment.
struct RcloneLine {
    QStringList args;
    QMap<QString, QString> env;
};

RcloneLine rcloneLineOf(qint64 pid)
{
    RcloneLine line;
    const QList<QByteArray> args = readProc(QStringLiteral("/proc/%1/cmdline").arg(pid)).split('\0');
    // Starts at 1 to drop the program's own name. Each argument ends in a NUL, so the split leaves
    // one empty piece at the end; only that one is dropped, and empty arguments before it are
    // kept. "rclone", "mount", "" splits into four pieces and gives "mount", "".
    for (qsizetype i = 1; i < args.size(); ++i)
        if (i + 1 < args.size() || !args[i].isEmpty())
            line.args << QString::fromUtf8(args[i]);
    // Copies only the variables with this prefix, the rest coming from the side's own environment.
    // The cut is at the first '=', so a value that contains '=' stays whole.
    for (const QByteArray &entry : readProc(QStringLiteral("/proc/%1/environ").arg(pid)).split('\0'))
        if (entry.startsWith("RCLONE_RC_"))
            line.env.insert(QString::fromUtf8(entry.left(entry.indexOf('='))),
                            QString::fromUtf8(entry.mid(entry.indexOf('=') + 1)));
    return line;
}

// The condition is tested before the clock, so it runs at least once and may do work of its own,
// such as reading a child's output. The time such work takes can carry the wait beyond the limit.
bool waitUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QThread::msleep(20);
    }
    return true;
}

// The program with \a n mount-on-start records, hidden; measured once its mounts are ready.
Measured runProgram(const Side &side, int n, int seconds, QList<RcloneLine> *lines)
{
    Measured m;
    // The lower-case folder names have to match those that main() makes for XDG_DATA_HOME and
    // XDG_CONFIG_HOME, or the files written here would lie outside the folders named in the
    // program's environment.
    const QString dataDir = side.home + QStringLiteral("/xdg_data_home/app.skein.desktop");
    const QString configDir = side.home + QStringLiteral("/xdg_config_home/app.skein.desktop");
    QDir().mkpath(dataDir);
    QDir().mkpath(configDir);
    const int port = freePort();
    writeFile(dataDir + QStringLiteral("/config.json"),
              QStringLiteral("{\"scheme\": {\"http_port\": %1}}\n").arg(port).toUtf8());
    nlohmann::ordered_json records = nlohmann::ordered_json::array();
    QStringList mountPoints;
    for (int i = 1; i <= n; ++i) {
        mountPoints << side.home + QStringLiteral("/program-mnt%1").arg(i);
        QDir().mkpath(mountPoints.last());
        // Every record needs its own id and its own existing folder. The folder names differ from
        // those of the lone side, so a leftover of one side is not taken for a mount of the other.
        records.push_back({{"id", QStringLiteral("bench-idle-record-%1").arg(i).toStdString()},
                           {"src", "/"},
                           {"dst", mountPoints.last().toStdString()},
                           {"mountOnStart", true},
                           {"networkMode", false},
                           {"cacheMode", side.cacheMode.toStdString()},
                           {"customArgs", ""},
                           {"child", nullptr},
                           {"command", nullptr},
                           {"logs", nlohmann::ordered_json::array()}});
    }
    const nlohmann::ordered_json mounts{{"state", {{"mounts", records}, {"showPrerequisites", false}}}, {"version", 0}};
    // The value of "mount" is JSON text inside a JSON string, hence the inner dump(), and
    // "silenceStart" is the string "true", not a boolean.
    const nlohmann::ordered_json storage{{"language", "en"}, {"silenceStart", "true"}, {"mount", mounts.dump()}};
    writeFile(configDir + QStringLiteral("/storage.json"), QByteArray::fromStdString(storage.dump()));

    QProcess process;
    QProcessEnvironment env = side.env;
    // Holds the steady clock's count just before the start. It goes into a copy of the
    // environment, so the lone server and rclones do not inherit it.
    env.insert(QStringLiteral("SKEIN_STARTUP_MARKER"),
               QString::number(std::chrono::steady_clock::now().time_since_epoch().count()));
    process.setProcessEnvironment(env);
    process.setStandardErrorFile(side.home + QStringLiteral("/program-%1.err").arg(n));
    process.start(side.binDir + QStringLiteral("/skein-desktop"), {});
    QByteArray out;
    // No event loop runs here, so waitForReadyRead is what moves output and the process state
    // along. The output is collected over all rounds because the words looked for may arrive in
    // pieces. An early exit ends the wait too, instead of using up the whole limit.
    const bool ready = waitUntil(
        [&] {
            process.waitForReadyRead(20);
            out += process.readAllStandardOutput();
            return out.contains(" mounts ready") || process.state() == QProcess::NotRunning;
        },
        kReadyTimeoutMs);
    // The wait also succeeds when the program has ended, so its state has to be looked at again
    // before its pid is used.
    if (!ready || process.state() == QProcess::NotRunning) {
        m.failure = QStringLiteral("the program's mounts were not ready");
    } else {
        QThread::msleep(kSettleMs);
        const QList<qint64> rclones = childrenNamed(process.processId(), "rclone");
        // The figures are divided by n and the lone side starts one rclone per line, so a count
        // other than n would make the comparison meaningless; the run fails instead.
        if (rclones.size() != n) {
            m.failure = QStringLiteral("%1 rclones, not %2").arg(rclones.size()).arg(n);
        } else {
            // The lines must be read while these processes live, because /proc forgets them
            // afterwards. It happens before the first sample, so the reading stays outside the
            // measured period.
            for (const qint64 pid : rclones)
                *lines << rcloneLineOf(pid);
            // Its output goes on being read (by the benchmark, as little as possible) while it rests.
            m = measure(process.processId(), rclones, seconds);
        }
    }
    // Reached after a failure as well. The program gets 90 s to end in order and is killed only
    // after that.
    process.terminate();
    if (!process.waitForFinished(90000))
        process.kill();
    // The next side should start with these mounts gone, since their disappearing changes the
    // mount table that is counted during a measure.
    for (const QString &point : mountPoints)
        waitUntil([&] { return !mountedAt(point); }, 10000);
    return m;
}

// The same rclone command lines with a server of the benchmark's own, no program.
Measured runAlone(const Side &side, const QList<RcloneLine> &lines, int seconds)
{
    Measured m;
    const QString data = side.home + QStringLiteral("/alone-data");
    QDir().mkpath(data);
    const int port = freePort();
    writeFile(data + QStringLiteral("/config.json"),
              QStringLiteral("{\"scheme\": {\"http_port\": %1}}\n").arg(port).toUtf8());
    QProcess server;
    server.setProcessEnvironment(side.env);
    server.setStandardOutputFile(data + QStringLiteral("/server.log"));
    // Both streams go to one file. The second is opened for appending, so that it does not cut off
    // what the first has written.
    server.setStandardErrorFile(data + QStringLiteral("/server.log"), QIODevice::Append);
    server.start(side.binDir + QStringLiteral("/skein"),
                 {QStringLiteral("server"), QStringLiteral("--data=") + data, QStringLiteral("--log-std")});
    // The token command and the rclones come after this wait, as the rclones connect to this port
    // as soon as they start.
    if (!waitUntil([&] { return listening(port); }, 30000)) {
        m.failure = QStringLiteral("the server did not listen");
        return m;
    }
    QProcess token;
    token.setProcessEnvironment(side.env);
    token.start(side.binDir + QStringLiteral("/skein"),
                {QStringLiteral("admin"), QStringLiteral("token"), QStringLiteral("--data=") + data});
    token.waitForFinished(30000);
    // Joins both streams, so it does not matter on which one the token is printed. What follows
    // the label up to the end of that line is taken.
    const QString said = QString::fromUtf8(token.readAllStandardError() + token.readAllStandardOutput());
    const QString adminToken = said.section(QStringLiteral("Admin token: "), 1).section(u'\n', 0, 0).trimmed();
    const QString conf = data + QStringLiteral("/alone-mount.conf");
    // The section name is the remote that the copied command lines must refer to, since rclone
    // looks a remote up by that name. The address carries the port chosen for this server.
    writeFile(conf, QStringLiteral("[skein]\n  type = webdav\n  url = http://127.0.0.1:%1/dav\n  vendor = other\n"
                                   "  bearer_token = %2\n")
                        .arg(port)
                        .arg(adminToken)
                        .toUtf8());
    QList<QProcess *> rclones;
    QStringList mountPoints;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QStringList args = lines[i].args;
        mountPoints << side.home + QStringLiteral("/alone-mnt%1").arg(i + 1);
        QDir().mkpath(mountPoints.last());
        // Each option is matched as a word of its own with its value in the next word, and the
        // bound keeps a + 1 inside the list. Every rclone gets its own remote-control port,
        // because several run at once and cannot share one.
        for (qsizetype a = 0; a + 1 < args.size(); ++a) {
            if (args[a] == QLatin1String("--config"))
                args[a + 1] = conf;
            else if (args[a] == QLatin1String("--rc-addr"))
                args[a + 1] = QStringLiteral("127.0.0.1:%1").arg(freePort());
        }
        // "mount REMOTE DST ...": the folder is the third word.
        if (args.size() > 2)
            args[2] = mountPoints.last();
        auto *rclone = new QProcess;
        QProcessEnvironment env = side.env;
        // Added on top of the side's environment, so the copied credentials win over variables of
        // the same name there.
        for (auto it = lines[i].env.cbegin(); it != lines[i].env.cend(); ++it)
            env.insert(it.key(), it.value());
        rclone->setProcessEnvironment(env);
        rclone->setStandardOutputFile(mountPoints.last() + QStringLiteral(".log"));
        rclone->setStandardErrorFile(mountPoints.last() + QStringLiteral(".log"), QIODevice::Append);
        rclone->start(side.binDir + QStringLiteral("/rclone"), args);
        rclones << rclone;
    }
    // A line in the mount table is not enough: exists() also asks the mounted folder itself, which
    // needs rclone to answer.
    const bool ready = waitUntil(
        [&] {
            return std::all_of(mountPoints.cbegin(), mountPoints.cend(),
                               [](const QString &p) { return mountedAt(p) && QDir(p).exists(); });
        },
        kReadyTimeoutMs);
    if (!ready) {
        m.failure = QStringLiteral("rclone alone did not mount");
    } else {
        QThread::msleep(kSettleMs);
        QList<qint64> pids;
        for (QProcess *rclone : std::as_const(rclones))
            pids << rclone->processId();
        // 0 stands for "no program", so only the rclones are sampled. The server is left out of
        // the figures.
        m = measure(0, pids, seconds);
    }
    // The rclones end before the server, so they can unmount while it still answers. This runs
    // after a failed mount too, and each object is deleted here because the list holds plain
    // pointers.
    for (QProcess *rclone : std::as_const(rclones)) {
        rclone->terminate();
        if (!rclone->waitForFinished(30000))
            rclone->kill();
        delete rclone;
    }
    // A mount still listed 10 s after its rclone ended is taken down by hand, so that it does not
    // outlive the run in the temporary home.
    for (const QString &point : mountPoints)
        if (!waitUntil([&] { return !mountedAt(point); }, 10000))
            QProcess::execute(QStringLiteral("fusermount3"), {QStringLiteral("-u"), point});
    server.terminate();
    server.waitForFinished(30000);
    return m;
}

void printSide(const char *who, int n, const Measured &m)
{
    if (!m.ok) {
        std::printf("  %-13s %2d mounts  FAILED: %s\n", who, n, qPrintable(m.failure));
        return;
    }
    std::printf("  %-13s %2d mounts  load %-15s table changes %4d", who, n, qPrintable(m.load), m.tableChanges);
    // The thread count is above 0 only where a program was sampled, so the lone side prints its
    // rclone columns alone.
    if (m.programThreadsBefore > 0)
        std::printf("  program %7.2f ms %6lld wake-ups (%lld ticks, threads %d->%d)", m.program.cpuNs / 1e6,
                    static_cast<long long>(m.program.switches), static_cast<long long>(m.program.ticks),
                    m.programThreadsBefore, m.programThreadsAfter);
    std::printf("  rclone %7.2f ms %6lld wake-ups (%lld ticks)\n", m.rclone.cpuNs / 1e6,
                static_cast<long long>(m.rclone.switches), static_cast<long long>(m.rclone.ticks));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Idle cost of mounts: the program against rclone alone"));
    parser.addHelpOption();
    const QCommandLineOption secondsOption(QStringLiteral("seconds"), QStringLiteral("Length of each measure (60)."),
                                           QStringLiteral("s"), QStringLiteral("60"));
    const QCommandLineOption mountsOption(QStringLiteral("mounts"), QStringLiteral("Mount counts (1,3,10)."),
                                          QStringLiteral("list"), QStringLiteral("1,3,10"));
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Runs of each side per count (1)."),
                                        QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption cacheOption(QStringLiteral("cache-mode"), QStringLiteral("The records' cache mode (off)."),
                                         QStringLiteral("mode"), QStringLiteral("off"));
    const QCommandLineOption binOption(QStringLiteral("bin"), QStringLiteral("Folder of the program and sidecars."),
                                       QStringLiteral("dir"), QStringLiteral(SKEIN_BIN_DIR));
    const QCommandLineOption keepOption(QStringLiteral("keep"), QStringLiteral("Keep the temporary home."));
    const QCommandLineOption sharedOption(
        QStringLiteral("shared-mounts"),
        QStringLiteral("Stay in the system's mount namespace, where other programs' mounts come and go."));
    parser.addOptions({secondsOption, mountsOption, runsOption, cacheOption, binOption, keepOption, sharedOption});
    parser.process(app);
    // A machine at rest has few mounts coming and going; a shared build machine has many (other
    // programs' tests), and each wakes the program. By default both sides run in a mount namespace of
    // their own where only their own mounts change the table.
    const bool privateMounts = qEnvironmentVariableIsSet("SKEIN_BENCH_IDLE_PRIVATE");
    // Making a mount namespace needs privileges, so other users stay in the shared one, as do runs
    // with --shared-mounts.
    if (!parser.isSet(sharedOption) && !privateMounts && ::geteuid() == 0) {
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (!unshare.isEmpty()) {
            qputenv("SKEIN_BENCH_IDLE_PRIVATE", "1");
            // Private propagation keeps mounts made outside from showing up inside, and the
            // reverse. The original arguments follow unchanged, so the restarted benchmark parses
            // the same options.
            QList<QByteArray> words{QFile::encodeName(unshare), "--mount", "--propagation", "private"};
            for (int i = 0; i < argc; ++i)
                words << QByteArray(argv[i]);
            QList<char *> args;
            // These pointers lead into the buffers of words, which must therefore stay alive and
            // unchanged until execv. The null pointer added last marks the end of the list.
            for (QByteArray &word : words)
                args << word.data();
            args << nullptr;
            ::execv(args.first(), args.data());
            // Reached only when execv failed, as it does not return otherwise. The benchmark then
            // goes on in the system's namespace, and the heading it prints says so.
            std::fprintf(stderr, "could not run unshare: %s\n", std::strerror(errno));
        }
    }
    if (!QFile::exists(QStringLiteral("/dev/fuse"))) {
        std::fprintf(stderr, "bench_idle needs /dev/fuse\n");
        return 2;
    }
    // Text that is not a number converts to 0 and so becomes 1, here and for the runs. Mount
    // counts are treated differently: "1,x,3" simply loses the x.
    const int seconds = std::max(1, parser.value(secondsOption).toInt());
    const int runs = std::max(1, parser.value(runsOption).toInt());
    QList<int> counts;
    for (const QString &word : parser.value(mountsOption).split(u','))
        if (word.toInt() > 0)
            counts << word.toInt();

    QTemporaryDir home;
    if (parser.isSet(keepOption)) {
        home.setAutoRemove(false);
        std::printf("keeping %s\n", qPrintable(home.path()));
    }
    Side side;
    side.home = home.path();
    side.binDir = parser.value(binOption);
    side.cacheMode = parser.value(cacheOption);
    side.env = QProcessEnvironment::systemEnvironment();
    side.env.insert(QStringLiteral("HOME"), home.path());
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const QString dir = home.filePath(QString::fromLatin1(name).toLower());
        QDir().mkpath(dir);
        side.env.insert(QString::fromLatin1(name), dir);
    }
    const QString runtime = home.filePath(QStringLiteral("run"));
    QDir().mkpath(runtime);
    // The XDG rules want the runtime folder to be open to its owner alone, and Qt checks this.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    side.env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    side.env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    // With neither an X11 nor a Wayland display, Qt's offscreen platform lets the program start
    // all the same.
    if (side.env.value(QStringLiteral("DISPLAY")).isEmpty() &&
        side.env.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty())
        side.env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    std::printf("%s, window hidden, %d s each, cache mode %s, %s; per minute; CPU from schedstat, wake-ups = "
                "context switches\n",
                qPrintable(side.binDir), seconds, qPrintable(side.cacheMode),
                privateMounts ? "own mount namespace" : "the system's mount namespace");
    std::fflush(stdout);
    bool failed = false;
    // program[i] and alone[i] come from the same round. Both are added only once both succeeded,
    // so the two lists have the same length and can be read with one index.
    struct Row {
        int n;
        QList<Measured> program, alone;
    };
    QList<Row> rows;
    for (const int n : std::as_const(counts)) {
        Row row{n, {}, {}};
        // The program has to go first in a round, because the lone side runs the command lines
        // collected from it. A failure ends the rounds for this mount count only; the next count
        // is still tried.
        for (int r = 0; r < runs; ++r) {
            QList<RcloneLine> lines;
            const Measured p = runProgram(side, n, seconds, &lines);
            printSide("program", n, p);
            if (!p.ok) {
                failed = true;
                break;
            }
            const Measured a = runAlone(side, lines, seconds);
            printSide("rclone alone", n, a);
            if (!a.ok) {
                failed = true;
                break;
            }
            row.program << p;
            row.alone << a;
        }
        rows << row;
    }

    // With an even number of values this takes the upper of the two middle ones: 1, 2, 3, 4 gives
    // 3. The list is passed by value, so sorting leaves the caller's order alone.
    const auto median = [](QList<double> values) {
        std::sort(values.begin(), values.end());
        return values.isEmpty() ? 0.0 : values.at(values.size() / 2);
    };
    std::printf("\nmedians per minute     program adds (per mount)        rclone with the program / alone\n");
    for (const Row &row : std::as_const(rows)) {
        if (row.program.isEmpty())
            continue;
        QList<double> cpu, wake, rcloneWith, rcloneAlone, wakeWith, wakeAlone;
        for (qsizetype i = 0; i < row.program.size(); ++i) {
            // Only the program's cost is divided by the mounts: 6,000,000 ns with 3 mounts is 6
            // ms, or 2 ms per mount. The rclone figures below stay totals over all mounts, which
            // is enough for a ratio between equal counts.
            cpu << row.program[i].program.cpuNs / 1e6 / row.n;
            wake << double(row.program[i].program.switches) / row.n;
            rcloneWith << row.program[i].rclone.cpuNs / 1e6;
            rcloneAlone << row.alone[i].rclone.cpuNs / 1e6;
            wakeWith << double(row.program[i].rclone.switches);
            wakeAlone << double(row.alone[i].rclone.switches);
        }
        // The lower bounds inside the ratios, 0.001 ms and 1 wake-up, keep a lone side that
        // measured nothing from causing a division by zero.
        std::printf("  %2d mounts            %6.2f ms %6.1f wake-ups            CPU %6.2f / %6.2f ms (%.2fx), wake-ups "
                    "%5.0f / %5.0f (%.2fx)\n",
                    row.n, median(cpu), median(wake), median(rcloneWith), median(rcloneAlone),
                    median(rcloneWith) / std::max(0.001, median(rcloneAlone)), median(wakeWith), median(wakeAlone),
                    median(wakeWith) / std::max(1.0, median(wakeAlone)));
    }
    // The aim is printed for the reader to compare and does not touch the exit code: 1 means that
    // a run failed, not that the aim was missed.
    std::printf("aim: the program adds at most 2 ms and 20 wake-ups per mount; rclone with it at most 1.5x alone\n");
    if (failed) {
        // Keeps the logs and configuration of the failed run even without --keep, as the temporary
        // home would otherwise be deleted on return.
        home.setAutoRemove(false);
        std::fprintf(stderr, "a run failed (kept %s)\n", qPrintable(home.path()));
        return 1;
    }
    return 0;
}
