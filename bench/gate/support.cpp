/*
 * Gives the benchmark its access to the system: interruption, CPU and context-switch counters from
 * /proc, ports, mounts, files, small HTTP requests and child processes. The signal handler only
 * stores a number, and long loops elsewhere call checkStop() to turn it into an exception. The
 * counters are running totals, so a measurement is the difference of two readings. Functions that
 * prepare something throw when they fail, while those that ask something return a value such as
 * -1, 0 or an empty string, which the caller has to tell from a real answer.
 */
#include "support.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace benchgate {

Failure failure(const QString &text)
{
    return Failure(text.toStdString());
}

volatile std::sig_atomic_t stopSignal =
    0; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): set by the signal handler

// A handler may interrupt the program anywhere, even inside an allocation, so it does no more than
// store the number; throwing is left to checkStop().
extern "C" void onStopSignal(int signal)
{
    stopSignal = signal;
}

// The signal is not cleared, so later calls throw again. Cleanup such as Mount::stop() must
// therefore do without this check, or it would break off halfway.
void checkStop()
{
    if (stopSignal)
        throw failure(QStringLiteral("interrupted (signal %1)").arg(int(stopSignal)));
}

// The clock is steady, so changes to the system time do not disturb it; only differences between
// two calls mean something.
double seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Call it directly after the failed call, before anything else can change errno.
QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// utime + stime of a /proc stat file, in seconds; -1 when it cannot be read.
double statCpu(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = file.readAll();
    // The command name stands in parentheses and may itself hold spaces and parentheses, so only
    // the last ')' is a reliable place to start counting.
    const qsizetype end = text.lastIndexOf(')');
    if (end < 0)
        return -1;
    // After the command come field 3 (state) on: utime is field 14, stime field 15.
    const QList<QByteArray> fields = text.mid(end + 2).split(' ');
    // The text starts at field 3, so field 14 is at index 11 and field 15 at index 12, which takes
    // at least 13 entries.
    if (fields.size() < 13)
        return -1;
    static const double tick = double(::sysconf(_SC_CLK_TCK));
    // With 100 ticks a second, 250 user and 50 system ticks give 3.0 seconds.
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) / tick;
}

double processCpu(qint64 pid)
{
    return statCpu(QStringLiteral("/proc/%1/stat").arg(pid));
}

double selfCpu()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto s = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

// The thread of this process with the name \a name, 0 when there is none.
qint64 taskNamed(const QByteArray &name)
{
    // The kernel keeps only 15 bytes of a thread's name, so a longer name finds nothing. With
    // several threads of one name the first listed is returned.
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            return tid.toLongLong();
    }
    return 0;
}

// Voluntary and involuntary context switches of one task (its /proc/PID/task/TID folder).
double taskSwitches(const QString &task)
{
    QFile file(task + QStringLiteral("/status"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    double sum = 0;
    // The text matches both the voluntary_ctxt_switches and the nonvoluntary_ctxt_switches line.
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.contains("ctxt_switches:"))
            sum += line.mid(line.indexOf(':') + 1).trimmed().toDouble();
    return sum;
}

// The same summed over the threads of a process (its /proc/PID folder).
double switchesOf(const QString &process)
{
    // A thread that ends between the listing and the reading adds 0. Threads that have ended are
    // no longer listed, so the sum can also fall between two calls.
    const QDir tasks(process + QStringLiteral("/task"));
    double sum = 0;
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        sum += taskSwitches(tasks.filePath(tid));
    return sum;
}

QString firstLine(const QString &path, const QString &prefix)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(prefix.toUtf8()))
            return QString::fromUtf8(line);
    return {};
}

// The cores this process may run on, as nproc counts them (taskset narrows them).
int usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // When the affinity cannot be read, the count of cores online stands in for it.
    return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : int(::sysconf(_SC_NPROCESSORS_ONLN));
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    // Keeps the averages over 1, 5 and 15 minutes: "0.52 0.58 0.59 1/467 1234" becomes "0.52 0.58
    // 0.59".
    return QString::fromLatin1(file.readAll()).section(u' ', 0, 2);
}

QString logTail(const QString &path, int lines)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("(no log at %1)").arg(path);
    const QStringList all = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    if (all.isEmpty())
        return QStringLiteral("%1 is empty").arg(path);
    // For a log shorter than asked the start would be negative, 8 - 20 = -12, so it is held at 0
    // and the whole log is shown.
    return QStringLiteral("last lines of %1:\n    ").arg(path) +
           all.mid(std::max<qsizetype>(0, all.size() - lines)).join(QStringLiteral("\n    "));
}

int freePort()
{
    QTcpServer probe;
    // Port 0 lets the kernel choose a free port. The probe closes on return and nothing reserves
    // the port after that, so it should be used soon.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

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

// Reads the kernel's list instead of touching the path, so a mount that no longer answers cannot
// block it.
bool mountedAt(const QString &path)
{
    QFile info(QStringLiteral("/proc/self/mountinfo"));
    if (!info.open(QIODevice::ReadOnly))
        return false;
    // The spaces make it match a whole field, so /mnt/a is not found in /mnt/ab. The path has to
    // be written as the kernel lists it: absolute, without a trailing slash and without spaces,
    // which the kernel escapes.
    const QByteArray wanted = ' ' + QFile::encodeName(path) + ' ';
    for (const QByteArray &line : info.readAll().split('\n'))
        if (line.contains(wanted))
            return true;
    return false;
}

// -1 for a path that cannot be read keeps it apart from an empty file, which gives 0.
qint64 sizeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? qint64(info.st_size) : -1;
}

// Deletes all that is below the path, then makes the folder again together with missing parents.
void emptyFolder(const QString &path)
{
    QDir(path).removeRecursively();
    if (!QDir().mkpath(path))
        throw failure(QStringLiteral("cannot make %1").arg(path));
}

void writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        throw failure(QStringLiteral("cannot write %1").arg(path));
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

// One request on a fresh connection that the server closes after its answer.
Reply httpRequest(quint16 port, const QByteArray &method, const QByteArray &target,
                  const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &body)
{
    Reply reply;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(10000))
        return reply;
    QByteArray request = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto &[name, value] : headers)
        request += name + ": " + value + "\r\n";
    request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    socket.write(request);
    QByteArray data;
    QDeadlineTimer deadline(10000);
    // The loop ends when the server closes the connection, which "Connection: close" asks for, or
    // after 10 s in all.
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(100);
        data += socket.readAll();
    }
    // Bytes that came in together with the close are still in the socket's buffer.
    data += socket.readAll();
    const qsizetype split = data.indexOf("\r\n\r\n");
    if (split < 0)
        return reply;
    // In "HTTP/1.1 200 OK" the entry at index 1 is "200"; an answer without a second word gives 0.
    reply.status = data.left(split).split(' ').value(1).toInt();
    reply.body = data.mid(split + 4);
    return reply;
}

// Children end with this process, whatever way it ends.
void startChild(QProcess &process, const QString &program, const QStringList &args, const QProcessEnvironment &env,
                const QString &log)
{
    process.setProgram(program);
    process.setArguments(args);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(log);
    // Runs in the child between fork and exec, so it must stay a bare system call. The kernel
    // sends the signal when the thread that started the child ends, so that thread has to live as
    // long as the child is needed.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process.start();
    if (!process.waitForStarted(10000))
        throw failure(QStringLiteral("cannot start %1: %2").arg(program, process.errorString()));
}

void endChild(QProcess &process, int graceMs)
{
    if (process.state() == QProcess::NotRunning)
        return;
    // SIGTERM lets the child finish its work; SIGKILL follows only after graceMs, so the call can
    // take graceMs plus 5 s.
    process.terminate();
    if (!process.waitForFinished(graceMs)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

QString fusermountProgram()
{
    for (const char *name : {"fusermount", "fusermount3"}) {
        QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!found.isEmpty())
            return found;
    }
    return {};
}

// Returns the exit code, or -1 if the program did not start, crashed or ran longer than 20 s, so
// only 0 means success.
int runQuiet(const QString &program, const QStringList &args)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, args);
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// A program that cannot be started leaves no output, so the result is then empty.
QString toolVersion(const QString &program)
{
    QProcess process;
    process.start(program, {QStringLiteral("version")});
    process.waitForFinished(20000);
    return QString::fromUtf8(process.readAllStandardOutput()).section(u'\n', 0, 0).trimmed();
}

} // namespace benchgate
