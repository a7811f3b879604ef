// Throughput through the token gate: a file written and read back through a real rclone FUSE mount
// of the server's WebDAV share, once with rclone talking to the server directly and once through a
// LoopbackGate in this process opened for the server's pid, with cache mode off and with cache mode
// writes, in alternation. It prints every run, the medians, the ratio gate / direct (aim: >= 0.9),
// and the CPU each side spends per GiB: rclone's and the server's from /proc/PID/stat, this
// process's from getrusage (the gate runs here) and the gate thread's alone from its task's stat.
//
//   build/bench/bench_gate [--mib 1024] [--runs 3] [--warmup-mib 64] [--block-kib 1024] [--keep]
//
// The server's data and storage folders and rclone's cache are on /dev/shm, so the disk is not what
// is measured; HOME is a fresh temporary folder. A write is open, 1 MiB blocks, fsync, close; with
// cache mode writes it lasts until rclone's upload of the file is over (rclone is told to upload at
// once, --vfs-write-back 0s, and asked through its remote control when no upload is left). Each
// read is from a new mount (and, for writes, an emptied cache folder), so it comes from the server
// through rclone, not from the kernel's page cache nor rclone's cache. What is read is compared byte
// for byte with what was written, and so is the file in the server's storage folder. Linux only;
// needs /dev/fuse and fusermount.

#include "loopbackgate.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr double kGiB = 1024.0 * 1024 * 1024;
constexpr int kMountTimeoutMs = 30000;
constexpr int kUploadTimeoutMs = 600000;
constexpr double kAim = 0.9;

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Done {}; // nothing more was asked for

Failure failure(const QString &text)
{
    return Failure(text.toStdString());
}

volatile std::sig_atomic_t stopSignal = 0;

extern "C" void onStopSignal(int signal)
{
    stopSignal = signal;
}

void checkStop()
{
    if (stopSignal)
        throw failure(QStringLiteral("interrupted (signal %1)").arg(int(stopSignal)));
}

double seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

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
    const qsizetype end = text.lastIndexOf(')');
    if (end < 0)
        return -1;
    // After the command come field 3 (state) on: utime is field 14, stime field 15.
    const QList<QByteArray> fields = text.mid(end + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    static const double tick = double(::sysconf(_SC_CLK_TCK));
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
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.contains("ctxt_switches:"))
            sum += line.mid(line.indexOf(':') + 1).trimmed().toDouble();
    return sum;
}

// The same summed over the threads of a process (its /proc/PID folder).
double switchesOf(const QString &process)
{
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
    return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : int(::sysconf(_SC_NPROCESSORS_ONLN));
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(u' ', 0, 2);
}

QString logTail(const QString &path, int lines = 12)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("(no log at %1)").arg(path);
    const QStringList all = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    if (all.isEmpty())
        return QStringLiteral("%1 is empty").arg(path);
    return QStringLiteral("last lines of %1:\n    ").arg(path) +
           all.mid(std::max<qsizetype>(0, all.size() - lines)).join(QStringLiteral("\n    "));
}

int freePort()
{
    QTcpServer probe;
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

qint64 sizeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? qint64(info.st_size) : -1;
}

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

struct Reply {
    int status = 0;
    QByteArray body;
};

// One request on a fresh connection that the server closes after its answer.
Reply httpRequest(quint16 port, const QByteArray &method, const QByteArray &target,
                  const QList<QPair<QByteArray, QByteArray>> &headers = {}, const QByteArray &body = {})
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
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(100);
        data += socket.readAll();
    }
    data += socket.readAll();
    const qsizetype split = data.indexOf("\r\n\r\n");
    if (split < 0)
        return reply;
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
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process.start();
    if (!process.waitForStarted(10000))
        throw failure(QStringLiteral("cannot start %1: %2").arg(program, process.errorString()));
}

void endChild(QProcess &process, int graceMs)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(graceMs)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// The bytes written: one random block, each 4 KiB page of it stamped with the block's and the
// page's number, so that no two pages of the file are alike and a page out of place shows.
class Pattern {
public:
    explicit Pattern(qsizetype blockBytes) : m_data(blockBytes, Qt::Uninitialized)
    {
        QRandomGenerator random(0x5e1a);
        random.fillRange(reinterpret_cast<quint32 *>(m_data.data()), blockBytes / 4);
    }
    const char *block(qint64 index)
    {
        char *data = m_data.data();
        for (qsizetype page = 0; page * kPage < m_data.size(); ++page) {
            const quint64 stamp = (quint64(index) << 20 | quint64(page)) * 0x9E3779B97F4A7C15ull;
            std::memcpy(data + page * kPage, &stamp, sizeof stamp);
        }
        return data;
    }

private:
    static constexpr qsizetype kPage = 4096;
    QByteArray m_data;
};

// Writes \a bytes of the pattern to a new file at \a path: open, blocks, fsync, close.
void writePattern(const QString &path, qint64 bytes, qsizetype blockBytes)
{
    Pattern pattern(blockBytes);
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw failure(QStringLiteral("cannot create %1: %2").arg(path, errnoText()));
    const auto fail = [&](const char *what) {
        const QString text = QStringLiteral("%1 %2: %3").arg(QString::fromLatin1(what), path, errnoText());
        ::close(fd);
        return failure(text);
    };
    for (qint64 index = 0; index * blockBytes < bytes; ++index) {
        checkStop();
        const char *data = pattern.block(index);
        qsizetype left = blockBytes;
        while (left > 0) {
            const ssize_t n = ::write(fd, data, size_t(left));
            if (n < 0 && errno == EINTR) {
                checkStop();
                continue;
            }
            if (n <= 0)
                throw fail("writing");
            data += n;
            left -= n;
        }
    }
    if (::fsync(fd) != 0)
        throw fail("fsync of");
    if (::close(fd) != 0)
        throw failure(QStringLiteral("closing %1: %2").arg(path, errnoText()));
}

// Reads the file at \a path to its end and compares it with the pattern block by block.
void readAndCheck(const QString &path, qint64 bytes, qsizetype blockBytes)
{
    Pattern pattern(blockBytes);
    QByteArray buffer(blockBytes, Qt::Uninitialized);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw failure(QStringLiteral("cannot open %1: %2").arg(path, errnoText()));
    qint64 total = 0;
    for (qint64 index = 0;; ++index) {
        checkStop();
        qsizetype got = 0;
        while (got < blockBytes) {
            const ssize_t n = ::read(fd, buffer.data() + got, size_t(blockBytes - got));
            if (n < 0 && errno == EINTR) {
                checkStop();
                continue;
            }
            if (n < 0) {
                const QString text = QStringLiteral("reading %1: %2").arg(path, errnoText());
                ::close(fd);
                throw failure(text);
            }
            if (n == 0)
                break;
            got += n;
        }
        total += got;
        if (got == 0)
            break;
        if (total > bytes || got != blockBytes ||
            std::memcmp(buffer.constData(), pattern.block(index), size_t(blockBytes)) != 0) {
            ::close(fd);
            throw failure(total > bytes || got != blockBytes
                              ? QStringLiteral("%1 is not %2 bytes long").arg(path).arg(bytes)
                              : QStringLiteral("%1 differs from what was written in block %2").arg(path).arg(index));
        }
    }
    ::close(fd);
    if (total != bytes)
        throw failure(QStringLiteral("%1 has %2 bytes, not %3").arg(path).arg(total).arg(bytes));
}

// GET \a target on a fresh connection, the answer's body compared with the pattern as it comes (a plain
// HTTP client, no rclone, no FUSE: what the extra hop itself costs). Returns the body's size.
qint64 plainGet(quint16 port, const QByteArray &target, const QByteArray &authorization, qsizetype blockBytes)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        const QString text = QStringLiteral("cannot connect to port %1: %2").arg(port).arg(errnoText());
        if (fd >= 0)
            ::close(fd);
        throw failure(text);
    }
    const QByteArray request = "GET " + target +
                               " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: " + authorization +
                               "\r\n\r\n";
    if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size()) {
        ::close(fd);
        throw failure(QStringLiteral("cannot send a request to port %1").arg(port));
    }
    Pattern pattern(blockBytes);
    QByteArray buffer(qsizetype(kMiB), Qt::Uninitialized);
    QByteArray head;
    bool inBody = false;
    qint64 body = 0;
    qint64 blockIndex = -1;
    const char *expected = nullptr;
    const auto fail = [&](const QString &text) {
        ::close(fd);
        return failure(text);
    };
    while (true) {
        checkStop();
        const ssize_t n = ::recv(fd, buffer.data(), size_t(buffer.size()), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw fail(QStringLiteral("reading from port %1: %2").arg(port).arg(errnoText()));
        if (n == 0)
            break;
        QByteArrayView got(buffer.constData(), n);
        if (!inBody) {
            head += got;
            const qsizetype end = head.indexOf("\r\n\r\n");
            if (end < 0)
                continue;
            if (!head.startsWith("HTTP/1.1 200 "))
                throw fail(QStringLiteral("GET %1 on port %2 answered %3")
                               .arg(QString::fromUtf8(target))
                               .arg(port)
                               .arg(QString::fromUtf8(head.left(head.indexOf('\r')))));
            inBody = true;
            got = QByteArrayView(head).sliced(end + 4);
        }
        while (!got.isEmpty()) {
            const qint64 index = body / blockBytes;
            const qsizetype at = qsizetype(body % blockBytes);
            if (index != blockIndex) {
                expected = pattern.block(index);
                blockIndex = index;
            }
            const qsizetype take = std::min<qsizetype>(got.size(), blockBytes - at);
            if (std::memcmp(got.data(), expected + at, size_t(take)) != 0)
                throw fail(QStringLiteral("GET %1 on port %2 differs from what was written in block %3")
                               .arg(QString::fromUtf8(target))
                               .arg(port)
                               .arg(index));
            body += take;
            got = got.sliced(take);
        }
        if (inBody && !head.isEmpty())
            head.clear();
    }
    ::close(fd);
    return body;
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

// The server on its data folder, with a Local storage at /local on \a storageDir.
class Server {
public:
    Server(QString skein, QString dataDir, QString storageDir, QProcessEnvironment env, QString log)
        : m_skein(std::move(skein)), m_dataDir(std::move(dataDir)), m_storageDir(std::move(storageDir)), m_env(env),
          m_log(std::move(log))
    {}
    ~Server() { endChild(m_process, 15000); }

    void start()
    {
        m_port = quint16(freePort());
        writeText(m_dataDir + QStringLiteral("/config.json"),
                  QStringLiteral("{\"scheme\": {\"http_port\": %1}}\n").arg(m_port).toUtf8());
        startChild(m_process, m_skein, {QStringLiteral("server"), QStringLiteral("--data=") + m_dataDir}, m_env, m_log);
        const QDeadlineTimer deadline(30000);
        while (!listening(m_port)) {
            checkStop();
            if (m_process.waitForFinished(20))
                throw failure(QStringLiteral("the server ended before it listened; ") + logTail(m_log));
            if (deadline.hasExpired())
                throw failure(QStringLiteral("the server does not listen on port %1 after 30 s; ").arg(m_port) +
                              logTail(m_log));
        }

        QProcess admin;
        admin.setProcessEnvironment(m_env);
        admin.setProcessChannelMode(QProcess::MergedChannels);
        admin.start(m_skein, {QStringLiteral("admin"), QStringLiteral("token"), QStringLiteral("--data=") + m_dataDir});
        admin.waitForFinished(20000);
        const QString said = QString::fromUtf8(admin.readAll());
        const QRegularExpressionMatch token = QRegularExpression(QStringLiteral("Admin token: (\\S+)")).match(said);
        if (!token.hasMatch())
            throw failure(QStringLiteral("`skein admin token` gave no token: ") + said.trimmed());
        m_token = token.captured(1).toUtf8();

        const QJsonObject addition{{QStringLiteral("root_folder_path"), m_storageDir}};
        const QJsonObject body{
            {QStringLiteral("mount_path"), QStringLiteral("/local")},
            {QStringLiteral("driver"), QStringLiteral("Local")},
            {QStringLiteral("addition"), QString::fromUtf8(QJsonDocument(addition).toJson(QJsonDocument::Compact))}};
        const Reply created = httpRequest(m_port, "POST", "/api/admin/storage/create",
                                          {{"Authorization", m_token}, {"Content-Type", "application/json"}},
                                          QJsonDocument(body).toJson(QJsonDocument::Compact));
        if (created.status != 200 ||
            QJsonDocument::fromJson(created.body).object().value(QStringLiteral("code")).toInt() != 200)
            throw failure(QStringLiteral("the server did not create the storage at /local: HTTP %1 %2")
                              .arg(created.status)
                              .arg(QString::fromUtf8(created.body.left(300))));
    }

    qint64 pid() const { return m_process.processId(); }
    quint16 port() const { return m_port; }
    QByteArray token() const { return m_token; }
    bool running() const { return m_process.state() == QProcess::Running; }

private:
    QString m_skein, m_dataDir, m_storageDir;
    QProcessEnvironment m_env;
    QString m_log;
    QProcess m_process;
    quint16 m_port = 0;
    QByteArray m_token;
};

struct MountSetup {
    QString rclone;
    QString fusermount;
    QString config;
    QString mode;
    QString cacheDir;
    QString mountPoint;
    QProcessEnvironment env;
};

// One `rclone mount` of the storage, as the program starts it, with the cache in \a cacheDir.
class Mount {
public:
    Mount(MountSetup setup, QString log) : m_setup(std::move(setup)), m_log(std::move(log)) {}
    ~Mount()
    {
        if (const QString problem = stop(); !problem.isEmpty())
            std::fprintf(stderr, "bench_gate: %s\n", qPrintable(problem));
    }

    void start()
    {
        QStringList args{QStringLiteral("mount"),
                         QStringLiteral("skein:/local"),
                         m_setup.mountPoint,
                         QStringLiteral("--config"),
                         m_setup.config,
                         QStringLiteral("--vfs-cache-mode"),
                         m_setup.mode,
                         QStringLiteral("--timeout"),
                         QStringLiteral("2h"),
                         QStringLiteral("--header"),
                         QStringLiteral("Referer:"),
                         QStringLiteral("--cache-dir"),
                         m_setup.cacheDir};
        if (m_setup.mode != QLatin1String("off")) {
            m_rcPort = quint16(freePort());
            args << QStringLiteral("-v") << QStringLiteral("--vfs-write-back") << QStringLiteral("0s")
                 << QStringLiteral("--rc") << QStringLiteral("--rc-no-auth") << QStringLiteral("--rc-addr")
                 << QStringLiteral("127.0.0.1:%1").arg(m_rcPort);
        }
        if (mountedAt(m_setup.mountPoint))
            throw failure(QStringLiteral("%1 is mounted already").arg(m_setup.mountPoint));
        startChild(m_process, m_setup.rclone, args, m_setup.env, m_log);
        m_started = true;
        const QDeadlineTimer deadline(kMountTimeoutMs);
        while (!mountedAt(m_setup.mountPoint) || !QFileInfo(m_setup.mountPoint).isDir()) {
            checkStop();
            if (m_process.waitForFinished(10))
                throw failure(QStringLiteral("rclone ended before it mounted; ") + logTail(m_log));
            if (deadline.hasExpired())
                throw failure(QStringLiteral("rclone has not mounted %1 after %2 s; ")
                                  .arg(m_setup.mountPoint)
                                  .arg(kMountTimeoutMs / 1000) +
                              logTail(m_log));
        }
    }

    // Unmounts and waits for rclone to end; what went wrong, or nothing.
    QString stop()
    {
        if (!m_started)
            return {};
        m_started = false;
        for (int i = 0; i < 50 && mountedAt(m_setup.mountPoint); ++i) {
            if (runQuiet(m_setup.fusermount, {QStringLiteral("-u"), m_setup.mountPoint}) == 0)
                break;
            QThread::msleep(100);
        }
        QString problem;
        if (!m_process.waitForFinished(30000) && m_process.state() != QProcess::NotRunning) {
            problem = QStringLiteral("rclone did not end within 30 s of the unmount; ");
            endChild(m_process, 10000);
        }
        if (mountedAt(m_setup.mountPoint)) {
            runQuiet(m_setup.fusermount, {QStringLiteral("-uz"), m_setup.mountPoint});
            problem += QStringLiteral("%1 would not unmount, detached it; ").arg(m_setup.mountPoint);
        }
        if (mountedAt(m_setup.mountPoint))
            problem += QStringLiteral("%1 is STILL MOUNTED; ").arg(m_setup.mountPoint);
        return problem.isEmpty() ? problem : problem + logTail(m_log);
    }

    qint64 pid() const { return m_process.processId(); }
    bool running() { return !m_process.waitForFinished(0) && m_process.state() == QProcess::Running; }

    // Uploads queued or running in rclone's cache, asked through its remote control.
    int pendingUploads()
    {
        const Reply reply = httpRequest(m_rcPort, "POST", "/vfs/stats", {{"Content-Type", "application/json"}}, "{}");
        const QJsonObject cache =
            QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("diskCache")).toObject();
        if (reply.status != 200 || !cache.contains(QStringLiteral("uploadsInProgress")))
            throw failure(QStringLiteral("rclone's remote control does not tell its uploads: HTTP %1 %2")
                              .arg(reply.status)
                              .arg(QString::fromUtf8(reply.body.left(300))));
        return cache.value(QStringLiteral("uploadsInProgress")).toInt() +
               cache.value(QStringLiteral("uploadsQueued")).toInt();
    }

private:
    MountSetup m_setup;
    QString m_log;
    QProcess m_process;
    quint16 m_rcPort = 0;
    bool m_started = false;
};

enum class Path { Direct, Gate };

QString pathName(Path path)
{
    return path == Path::Direct ? QStringLiteral("direct") : QStringLiteral("gate");
}

// CPU seconds, and context switches (of every thread), so far of each party.
struct Marks {
    double rclone = 0, server = 0, self = 0, gate = 0;
    double rcloneSwitches = 0, serverSwitches = 0, selfSwitches = 0, gateSwitches = 0;
};

Marks operator-(const Marks &a, const Marks &b)
{
    return {a.rclone - b.rclone,
            a.server - b.server,
            a.self - b.self,
            a.gate - b.gate,
            a.rcloneSwitches - b.rcloneSwitches,
            a.serverSwitches - b.serverSwitches,
            a.selfSwitches - b.selfSwitches,
            a.gateSwitches - b.gateSwitches};
}

// One write or one read of the file.
struct Phase {
    double seconds = 0;
    double closeS = 0; // a write: when its close returned
    Marks cost;
};

struct Bench {
    QString rclone, fusermount;
    QString storageDir, cacheRoot, mountPoint, logDir;
    QString directConfig, gateConfig;
    QProcessEnvironment env, gateEnv;
    Server *server = nullptr;
    qint64 gateTask = 0;
    qsizetype blockBytes = kMiB;
    int perfControl = -1; // perf record's control FIFO: the profile covers the reads alone
    quint16 gatePort = 0;
    QByteArray credential;
    int count = 0;

    Marks marks(qint64 rclonePid) const
    {
        const QString gate = QStringLiteral("/proc/self/task/%1").arg(gateTask);
        return {processCpu(rclonePid),
                processCpu(server->pid()),
                selfCpu(),
                gateTask ? statCpu(gate + QStringLiteral("/stat")) : 0,
                switchesOf(QStringLiteral("/proc/%1").arg(rclonePid)),
                switchesOf(QStringLiteral("/proc/%1").arg(server->pid())),
                switchesOf(QStringLiteral("/proc/self")),
                gateTask ? taskSwitches(gate) : 0};
    }

    void tellPerf(const char *command) const
    {
        if (perfControl >= 0 && ::write(perfControl, command, std::strlen(command)) < 0)
            std::fprintf(stderr, "bench_gate: cannot write to perf's control FIFO: %s\n", std::strerror(errno));
    }

    void waitUploaded(Mount &mount, const QString &stored, qint64 bytes)
    {
        const QDeadlineTimer deadline(kUploadTimeoutMs);
        while (true) {
            checkStop();
            // The size first, cheap to look at; rclone is asked only once the server has it all.
            if (sizeOf(stored) == bytes && mount.pendingUploads() == 0)
                return;
            if (!mount.running())
                throw failure(QStringLiteral("rclone ended during the upload"));
            if (deadline.hasExpired())
                throw failure(QStringLiteral("the upload is not over after %1 s (the server holds %2 of %3 bytes)")
                                  .arg(kUploadTimeoutMs / 1000)
                                  .arg(sizeOf(stored))
                                  .arg(bytes));
            QThread::usleep(2000);
        }
    }

    MountSetup setupFor(Path path, const QString &mode) const
    {
        return {rclone,
                fusermount,
                path == Path::Direct ? directConfig : gateConfig,
                mode,
                cacheRoot + u'/' + pathName(path) + u'-' + mode,
                mountPoint,
                path == Path::Direct ? env : gateEnv};
    }

    QString logFor(Path path, const QString &mode, const char *phase)
    {
        return logDir + QStringLiteral("/%1-%2-%3-%4.log").arg(++count).arg(pathName(path), mode, QLatin1String(phase));
    }

    // Writes a new file \a name of \a bytes through a new mount; the server holds all of it after.
    Phase write(Path path, const QString &mode, const QString &name, qint64 bytes)
    {
        Phase phase;
        const QString stored = storageDir + u'/' + name;
        const MountSetup setup = setupFor(path, mode);
        emptyFolder(setup.cacheDir);
        {
            Mount mount(setup, logFor(path, mode, "write"));
            mount.start();
            const Marks before = marks(mount.pid());
            const double start = seconds();
            writePattern(mountPoint + u'/' + name, bytes, blockBytes);
            phase.closeS = seconds() - start;
            if (mode == QLatin1String("off")) {
                if (sizeOf(stored) != bytes)
                    throw failure(QStringLiteral("after the close the server holds %1 of %2 bytes")
                                      .arg(sizeOf(stored))
                                      .arg(bytes));
            } else {
                waitUploaded(mount, stored, bytes);
            }
            phase.seconds = seconds() - start;
            phase.cost = marks(mount.pid()) - before;
            if (const QString problem = mount.stop(); !problem.isEmpty())
                throw failure(problem);
        }
        readAndCheck(stored, bytes, blockBytes);
        emptyFolder(setup.cacheDir);
        return phase;
    }

    // Reads the file \a name back through a new mount with an empty cache, so that every byte
    // comes from the server.
    Phase read(Path path, const QString &mode, const QString &name, qint64 bytes)
    {
        Phase phase;
        const QString onMount = mountPoint + u'/' + name;
        const MountSetup setup = setupFor(path, mode);
        emptyFolder(setup.cacheDir);
        {
            Mount mount(setup, logFor(path, mode, "read"));
            mount.start();
            if (sizeOf(onMount) != bytes)
                throw failure(QStringLiteral("the new mount shows %1 with %2 bytes, not %3")
                                  .arg(onMount)
                                  .arg(sizeOf(onMount))
                                  .arg(bytes));
            const Marks before = marks(mount.pid());
            const double start = seconds();
            tellPerf("enable\n");
            readAndCheck(onMount, bytes, blockBytes);
            tellPerf("disable\n");
            phase.seconds = seconds() - start;
            phase.cost = marks(mount.pid()) - before;
            if (const QString problem = mount.stop(); !problem.isEmpty())
                throw failure(problem);
        }
        emptyFolder(setup.cacheDir);
        if (!server->running())
            throw failure(QStringLiteral("the server ended during the run"));
        return phase;
    }
};

// Reads the file \a name straight from the server or through the gate with a plain HTTP client.
Phase plainRead(Bench &bench, Path path, const QString &name, qint64 bytes)
{
    Phase phase;
    const bool direct = path == Path::Direct;
    const Marks before = bench.marks(0);
    const double start = seconds();
    bench.tellPerf("enable\n");
    const qint64 got = plainGet(direct ? bench.server->port() : bench.gatePort, "/dav/local/" + name.toUtf8(),
                                "Bearer " + (direct ? bench.server->token() : bench.credential), bench.blockBytes);
    bench.tellPerf("disable\n");
    phase.seconds = seconds() - start;
    phase.cost = bench.marks(0) - before;
    if (got != bytes)
        throw failure(QStringLiteral("GET of %1 gave %2 of %3 bytes").arg(name).arg(got).arg(bytes));
    return phase;
}

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

// The median of some figures and their spread.
struct Spread {
    double median = 0, min = 0, max = 0;
};

Spread spreadOf(const QList<double> &values)
{
    if (values.isEmpty())
        return {};
    return {median(values), *std::min_element(values.begin(), values.end()),
            *std::max_element(values.begin(), values.end())};
}

template <typename F> Spread spreadOf(const QList<Phase> &phases, F value)
{
    QList<double> values;
    for (const Phase &p : phases)
        values << value(p);
    return spreadOf(values);
}

// Medians of the phases of one kind: MiB/s with its spread, CPU seconds per GiB and context switches per MiB.
struct Summary {
    int count = 0;
    Spread rate;
    double seconds = 0, closeS = 0;
    Marks perGiB;   // CPU seconds per GiB
    Marks switches; // per MiB
};

Summary summarize(const QList<Phase> &phases, qint64 bytes)
{
    const double mib = double(bytes) / kMiB;
    const double gib = double(bytes) / kGiB;
    Summary s;
    s.count = int(phases.size());
    s.rate = spreadOf(phases, [&](const Phase &p) { return mib / p.seconds; });
    s.seconds = spreadOf(phases, [](const Phase &p) { return p.seconds; }).median;
    s.closeS = spreadOf(phases, [](const Phase &p) { return p.closeS; }).median;
    const auto of = [&](double Marks::*field, double per) {
        return spreadOf(phases, [&](const Phase &p) { return p.cost.*field / per; }).median;
    };
    s.perGiB = {of(&Marks::rclone, gib), of(&Marks::server, gib), of(&Marks::self, gib), of(&Marks::gate, gib)};
    s.switches = {of(&Marks::rcloneSwitches, mib), of(&Marks::serverSwitches, mib), of(&Marks::selfSwitches, mib),
                  of(&Marks::gateSwitches, mib)};
    return s;
}

void printPhase(const QString &label, const char *what, const QString &mode, Path path, const Phase &p, qint64 bytes)
{
    const double mib = double(bytes) / kMiB;
    const double gib = double(bytes) / kGiB;
    QString close;
    if (std::strcmp(what, "write") == 0 && mode != QLatin1String("off"))
        close = QStringLiteral(" (close at %1 s)").arg(p.closeS, 0, 'f', 2);
    std::printf("  %-7s  %-5s %-6s %-6s %7.1f MiB/s %6.2f s%s   CPU s/GiB: rclone %.2f  server %.2f  bench %.2f  gate "
                "thread %.2f   switches/MiB: rclone %.1f  server %.1f  bench %.1f  gate thread %.1f   load %s\n",
                qPrintable(label), what, qPrintable(mode), qPrintable(pathName(path)), mib / p.seconds, p.seconds,
                qPrintable(close), p.cost.rclone / gib, p.cost.server / gib, p.cost.self / gib, p.cost.gate / gib,
                p.cost.rcloneSwitches / mib, p.cost.serverSwitches / mib, p.cost.selfSwitches / mib,
                p.cost.gateSwitches / mib, qPrintable(loadAverage()));
    std::fflush(stdout);
}

QString spreadText(const Spread &s, const char *unit = "")
{
    return QStringLiteral("%1%4 (%2–%3)")
        .arg(s.median, 0, 'f', 2)
        .arg(s.min, 0, 'f', 2)
        .arg(s.max, 0, 'f', 2)
        .arg(QString::fromUtf8(unit));
}

QString rateText(const Spread &s)
{
    return QStringLiteral("%1 (%2–%3)").arg(s.median, 0, 'f', 1).arg(s.min, 0, 'f', 1).arg(s.max, 0, 'f', 1);
}

QString toolVersion(const QString &program)
{
    QProcess process;
    process.start(program, {QStringLiteral("version")});
    process.waitForFinished(20000);
    return QString::fromUtf8(process.readAllStandardOutput()).section(u'\n', 0, 0).trimmed();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Write and read back a file through rclone mounts of the server, directly and through the token gate"));
    parser.addHelpOption();
    const QCommandLineOption mibOption(QStringLiteral("mib"), QStringLiteral("MiB written and read per run (1024)."),
                                       QStringLiteral("n"), QStringLiteral("1024"));
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Measured runs of each (3)."),
                                        QStringLiteral("n"), QStringLiteral("3"));
    const QCommandLineOption readsOption(QStringLiteral("reads"),
                                         QStringLiteral("Reads of each written file through each path, in turns (2)."),
                                         QStringLiteral("n"), QStringLiteral("2"));
    const QCommandLineOption plainOption(
        QStringLiteral("plain-reads"),
        QStringLiteral("Reads through each path, in turns, by a plain HTTP client, before the mounts (4); with "
                       "--runs 0 alone."),
        QStringLiteral("n"), QStringLiteral("4"));
    const QCommandLineOption warmupOption(QStringLiteral("warmup-mib"),
                                          QStringLiteral("MiB of the warm-up run of each, not counted; 0: none (64)."),
                                          QStringLiteral("n"), QStringLiteral("64"));
    const QCommandLineOption blockOption(QStringLiteral("block-kib"), QStringLiteral("KiB per write and read (1024)."),
                                         QStringLiteral("n"), QStringLiteral("1024"));
    const QCommandLineOption skeinOption(QStringLiteral("skein"), QStringLiteral("The server executable."),
                                         QStringLiteral("path"), QStringLiteral(SKEIN_BIN_DIR "/skein"));
    const QCommandLineOption rcloneOption(QStringLiteral("rclone"), QStringLiteral("The rclone executable."),
                                          QStringLiteral("path"), QStringLiteral(SKEIN_BIN_DIR "/rclone"));
    const QCommandLineOption keepOption(
        QStringLiteral("keep"), QStringLiteral("Keep the temporary home (logs of every rclone and the server)."));
    const QCommandLineOption modesOption(QStringLiteral("modes"), QStringLiteral("Cache modes (off,writes)."),
                                         QStringLiteral("list"), QStringLiteral("off,writes"));
    const QCommandLineOption pathsOption(QStringLiteral("paths"),
                                         QStringLiteral("Paths measured (direct,gate); one alone is for profiling it."),
                                         QStringLiteral("list"), QStringLiteral("direct,gate"));
    const QCommandLineOption perfOption(
        QStringLiteral("perf-control"),
        QStringLiteral("perf record's control FIFO (--control fifo:PATH, with -D -1): profile only the reads."),
        QStringLiteral("fifo"));
    parser.addOptions({mibOption, runsOption, readsOption, plainOption, warmupOption, blockOption, skeinOption,
                       rcloneOption, keepOption, modesOption, pathsOption, perfOption});
    parser.process(app);

    const qint64 mib = parser.value(mibOption).toLongLong();
    const int runs = parser.value(runsOption).toInt();
    const int reads = parser.value(readsOption).toInt();
    const int plainReads = parser.value(plainOption).toInt();
    const qint64 warmupMib = parser.value(warmupOption).toLongLong();
    const qint64 blockKib = parser.value(blockOption).toLongLong();
    if (mib < 1 || runs < 0 || (runs == 0 && plainReads < 1) || reads < 1 || plainReads < 0 || warmupMib < 0 ||
        blockKib < 4 || blockKib % 4 != 0 || (mib * 1024) % blockKib != 0 || (warmupMib * 1024) % blockKib != 0) {
        std::fprintf(stderr, "bench_gate: --mib and --reads must be at least 1, --runs too unless --plain-reads is, "
                             "--block-kib a multiple of 4 that "
                             "divides --mib and --warmup-mib\n");
        return 2;
    }
    const qint64 bytes = mib * kMiB;

    Bench bench;
    bench.blockBytes = qsizetype(blockKib * 1024);
    bench.rclone = parser.value(rcloneOption);
    bench.fusermount = fusermountProgram();
    if (parser.isSet(perfOption)) {
        bench.perfControl = ::open(QFile::encodeName(parser.value(perfOption)).constData(), O_WRONLY | O_CLOEXEC);
        if (bench.perfControl < 0) {
            std::fprintf(stderr, "bench_gate: cannot open %s: %s\n", qPrintable(parser.value(perfOption)),
                         std::strerror(errno));
            return 2;
        }
    }
    const QString skein = parser.value(skeinOption);
    for (const QString &needed : {skein, bench.rclone})
        if (!QFileInfo(needed).isExecutable()) {
            std::fprintf(stderr, "bench_gate: %s is not there; build it first (ninja skein_sidecars)\n",
                         qPrintable(needed));
            return 2;
        }
    if (!QFile::exists(QStringLiteral("/dev/fuse")) || bench.fusermount.isEmpty()) {
        std::fprintf(stderr, "bench_gate needs /dev/fuse and fusermount\n");
        return 2;
    }
    struct statfs shmInfo {};
    if (::statfs("/dev/shm", &shmInfo) != 0 || shmInfo.f_type != TMPFS_MAGIC) {
        std::fprintf(stderr, "bench_gate: /dev/shm is not a tmpfs here\n");
        return 2;
    }
    // The stored file and rclone's cached copy of it at once, and some room.
    const qint64 room = qint64(shmInfo.f_bavail) * qint64(shmInfo.f_bsize);
    if (room < 2 * bytes + 256 * kMiB) {
        std::fprintf(stderr, "bench_gate: /dev/shm has %lld MiB free, %lld MiB needed\n", room / kMiB,
                     (2 * bytes + 256 * kMiB) / kMiB);
        return 2;
    }

    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    sigemptyset(&stop.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &stop, nullptr);

    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/skein-bench-gate-home-XXXXXX"));
    QTemporaryDir shm(QStringLiteral("/dev/shm/skein-bench-gate-XXXXXX"));
    if (!home.isValid() || !shm.isValid()) {
        std::fprintf(stderr, "bench_gate: cannot make the temporary folders\n");
        return 2;
    }
    if (parser.isSet(keepOption))
        home.setAutoRemove(false);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &name : env.keys())
        if (name.startsWith(QLatin1String("RCLONE_")))
            env.remove(name);
    env.insert(QStringLiteral("HOME"), home.path());
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const QString dir = home.filePath(QString::fromLatin1(name).toLower());
        QDir().mkpath(dir);
        env.insert(QString::fromLatin1(name), dir);
    }
    bench.env = env;
    const QString dataDir = shm.filePath(QStringLiteral("data"));
    bench.storageDir = shm.filePath(QStringLiteral("storage"));
    bench.cacheRoot = shm.filePath(QStringLiteral("cache"));
    bench.mountPoint = home.filePath(QStringLiteral("mnt"));
    bench.logDir = home.filePath(QStringLiteral("logs"));
    for (const QString &dir : {dataDir, bench.storageDir, bench.cacheRoot, bench.mountPoint, bench.logDir})
        QDir().mkpath(dir);

    struct utsname system {};
    ::uname(&system);
    std::printf("bench_gate %s: %lld MiB written and read back in %lld KiB blocks, %d runs of each after a "
                "%lld MiB warm-up, direct and gate in alternation, each file read %d times through each path\n",
                qPrintable(QDateTime::currentDateTime().toString(Qt::ISODate)), mib, blockKib, runs, warmupMib, reads);
    std::printf(
        "machine: %d cores for this run (nproc) of %ld online, %s, %s %s, load %s; %s\n", usableCores(),
        ::sysconf(_SC_NPROCESSORS_ONLN),
        qPrintable(firstLine(QStringLiteral("/proc/cpuinfo"), QStringLiteral("model name")).section(u':', 1).trimmed()),
        system.sysname, system.release, qPrintable(loadAverage()), qPrintable(toolVersion(bench.rclone)));
    std::printf("server data, storage and rclone's cache in %s (tmpfs), HOME %s\n\n", qPrintable(shm.path()),
                qPrintable(home.path()));
    std::fflush(stdout);

    int status = 0;
    try {
        Server server(skein, dataDir, bench.storageDir, env, home.filePath(QStringLiteral("logs/server.log")));
        server.start();
        bench.server = &server;

        skein::gate::LoopbackGate gate;
        const quint16 gatePort = gate.port();
        if (gatePort == 0)
            throw failure(QStringLiteral("the gate cannot listen"));
        gate.open(server.pid(), server.port(), server.token());
        const QByteArray credential = gate.addCredential();
        bench.gatePort = gatePort;
        bench.credential = credential;
        bench.gateTask = taskNamed("skein-gate");
        if (bench.gateTask == 0)
            std::printf("(the gate's thread is not found by its name: its own CPU is not told apart)\n");
        bench.gateEnv = env;
        bench.gateEnv.insert(QStringLiteral("SKEIN_GATE_CREDENTIAL"), QString::fromLatin1(credential));

        const QByteArray head = "[skein]\n  type = webdav\n  url = http://127.0.0.1:%1/dav\n  vendor = other\n";
        bench.directConfig = home.filePath(QStringLiteral("direct.conf"));
        bench.gateConfig = home.filePath(QStringLiteral("gate.conf"));
        writeText(bench.directConfig,
                  QString::fromLatin1(head).arg(server.port()).toUtf8() + "  bearer_token = " + server.token() + '\n');
        writeText(bench.gateConfig, QString::fromLatin1(head).arg(gatePort).toUtf8() +
                                        "  bearer_token_command = printenv SKEIN_GATE_CREDENTIAL\n");

        // Both ways answer before any mount is tried, so a refusal shows as what it is.
        const QList<QPair<QByteArray, QByteArray>> depth{{"Depth", "0"}};
        const Reply direct =
            httpRequest(server.port(), "PROPFIND", "/dav/local/",
                        depth + QList<QPair<QByteArray, QByteArray>>{{"Authorization", "Bearer " + server.token()}});
        const Reply gated =
            httpRequest(gatePort, "PROPFIND", "/dav/local/",
                        depth + QList<QPair<QByteArray, QByteArray>>{{"Authorization", "Bearer " + credential}});
        if (direct.status != 207 || gated.status != 207)
            throw failure(QStringLiteral("PROPFIND /dav/local/ answered %1 directly and %2 through the gate (%3)")
                              .arg(direct.status)
                              .arg(gated.status)
                              .arg(QString::fromUtf8(gated.body.trimmed().left(200))));

        const QStringList modes = parser.value(modesOption).split(u',', Qt::SkipEmptyParts);
        QList<Path> paths;
        for (const Path path : {Path::Direct, Path::Gate})
            if (parser.value(pathsOption).split(u',').contains(pathName(path)))
                paths << path;

        if (plainReads > 0) {
            // The hop alone: the file put straight into the storage folder, read by a plain client.
            const QString name = QStringLiteral("plain.bin");
            writePattern(bench.storageDir + u'/' + name, bytes, bench.blockBytes);
            QMap<Path, QList<Phase>> plain;
            QList<double> plainPairs;
            QList<Path> order = paths;
            for (int round = 0; round < plainReads; ++round) {
                QMap<Path, double> took;
                for (const Path path : order) {
                    const Phase read = plainRead(bench, path, name, bytes);
                    printPhase(QStringLiteral("plain"), "read", QStringLiteral("-"), path, read, bytes);
                    plain[path] << read;
                    took[path] = read.seconds;
                }
                if (took.size() == 2)
                    plainPairs << took.value(Path::Direct) / took.value(Path::Gate);
                std::reverse(order.begin(), order.end());
            }
            QFile::remove(bench.storageDir + u'/' + name);
            std::printf("\nplain HTTP client (no rclone, no FUSE), %d reads of %lld MiB through each path, medians; "
                        "load %s\n\n| path | read MiB/s | server CPU s/GiB | bench process CPU s/GiB (the client, "
                        "and the gate) | of it the gate thread |\n|---|---|---|---|---|\n",
                        plainReads, mib, qPrintable(loadAverage()));
            for (const Path path : paths) {
                const Summary r = summarize(plain.value(path), bytes);
                std::printf("| %s | %s | %.2f | %.2f | %.2f |\n", qPrintable(pathName(path)),
                            qPrintable(rateText(r.rate)), r.perGiB.server, r.perGiB.self, r.perGiB.gate);
            }
            if (!plainPairs.isEmpty())
                std::printf("\nplain reads, gate / direct read by read: %s of %d pairs\n\n",
                            qPrintable(spreadText(spreadOf(plainPairs), "×")), int(plainPairs.size()));
        }
        if (runs == 0)
            throw Done{};
        // Each file is written once and read back `reads` times through each path, the paths taking
        // turns, so that a read through the gate has a direct one just before or after it.
        QMap<QString, QList<Phase>> writes, readings; // by "mode path"
        QMap<QString, QList<double>> pairs;           // by mode: a gate read / the direct one beside it
        for (int run = warmupMib > 0 ? 0 : 1; run <= runs; ++run) {
            const QString label = run == 0 ? QStringLiteral("warm-up") : QStringLiteral("run %1").arg(run);
            const qint64 size = run == 0 ? warmupMib * kMiB : bytes;
            for (const QString &mode : modes) {
                QList<Path> order = paths;
                if (run % 2 == 0)
                    std::reverse(order.begin(), order.end());
                for (const Path writer : order) {
                    const QString name = QStringLiteral("bench-%1.bin").arg(bench.count);
                    const Phase written = bench.write(writer, mode, name, size);
                    printPhase(label, "write", mode, writer, written, size);
                    if (run > 0)
                        writes[mode + u' ' + pathName(writer)] << written;
                    QList<Path> readers = order;
                    for (int round = 0; round < (run == 0 ? 1 : reads); ++round) {
                        QMap<Path, double> seconds;
                        for (const Path reader : readers) {
                            const Phase read = bench.read(reader, mode, name, size);
                            printPhase(label, "read", mode, reader, read, size);
                            seconds[reader] = read.seconds;
                            if (run > 0)
                                readings[mode + u' ' + pathName(reader)] << read;
                        }
                        if (run > 0 && seconds.size() == 2)
                            pairs[mode] << seconds.value(Path::Direct) / seconds.value(Path::Gate);
                        std::reverse(readers.begin(), readers.end());
                    }
                    QFile::remove(bench.storageDir + u'/' + name);
                }
            }
        }

        std::printf("\nmedians of %d runs, %lld MiB each, %d reads of each file through each path; %d cores, load "
                    "%s at the end; (in brackets: the lowest and the highest)\n\n",
                    runs, mib, reads, usableCores(), qPrintable(loadAverage()));
        std::printf("| cache mode | path | write MiB/s | read MiB/s | rclone CPU s/GiB write / read | server CPU "
                    "s/GiB write / read | bench process CPU s/GiB write / read | of it the gate thread |\n");
        std::printf("|---|---|---|---|---|---|---|---|\n");
        QStringList verdicts;
        bool allMet = true;
        for (const QString &mode : modes) {
            QMap<Path, std::pair<Summary, Summary>> by; // write, read
            for (const Path path : paths) {
                const Summary w = summarize(writes.value(mode + u' ' + pathName(path)), bytes);
                const Summary r = summarize(readings.value(mode + u' ' + pathName(path)), bytes);
                by[path] = {w, r};
                std::printf("| %s | %s | %s | %s | %.2f / %.2f | %.2f / %.2f | %.2f / %.2f | %.2f / %.2f |\n",
                            qPrintable(mode), qPrintable(pathName(path)), qPrintable(rateText(w.rate)),
                            qPrintable(rateText(r.rate)), w.perGiB.rclone, r.perGiB.rclone, w.perGiB.server,
                            r.perGiB.server, w.perGiB.self, r.perGiB.self, w.perGiB.gate, r.perGiB.gate);
            }
            if (paths.size() < 2)
                continue;
            const auto &[dw, dr] = by.value(Path::Direct);
            const auto &[gw, gr] = by.value(Path::Gate);
            const double writeRatio = gw.rate.median / dw.rate.median;
            const double readRatio = gr.rate.median / dr.rate.median;
            std::printf("| %s | gate / direct | %.2f× | %.2f× | %.2f× / %.2f× | %.2f× / %.2f× | +%.2f / +%.2f | |\n",
                        qPrintable(mode), writeRatio, readRatio, gw.perGiB.rclone / dw.perGiB.rclone,
                        gr.perGiB.rclone / dr.perGiB.rclone, gw.perGiB.server / dw.perGiB.server,
                        gr.perGiB.server / dr.perGiB.server, gw.perGiB.self - dw.perGiB.self,
                        gr.perGiB.self - dr.perGiB.self);
            const Spread pair = spreadOf(pairs.value(mode));
            const bool met = writeRatio >= kAim && readRatio >= kAim;
            allMet = allMet && met;
            verdicts << QStringLiteral("cache mode %1: write %2×, read %3× direct (read by read: %4 of %5 pairs): %6")
                            .arg(mode)
                            .arg(writeRatio, 0, 'f', 2)
                            .arg(readRatio, 0, 'f', 2)
                            .arg(spreadText(pair, "×"))
                            .arg(pairs.value(mode).size())
                            .arg(met ? QStringLiteral("at least %1× direct").arg(kAim)
                                     : QStringLiteral("BELOW %1× direct").arg(kAim));
            if (mode != QLatin1String("off"))
                std::printf("\n(cache mode %s: the close came after %.2f s of the write's %.2f s (direct) and %.2f s "
                            "of %.2f s (gate); the rest is rclone's upload after the close)\n",
                            qPrintable(mode), dw.closeS, dw.seconds, gw.closeS, gw.seconds);
        }
        std::printf("\ncontext switches per MiB read (voluntary ones are mostly waits for data), medians:\n\n");
        std::printf("| cache mode | path | rclone | server | bench process | of it the gate thread "
                    "|\n|---|---|---|---|---|---|\n");
        for (const QString &mode : modes)
            for (const Path path : paths) {
                const Summary r = summarize(readings.value(mode + u' ' + pathName(path)), bytes);
                std::printf("| %s | %s | %.1f | %.1f | %.1f | %.1f |\n", qPrintable(mode), qPrintable(pathName(path)),
                            r.switches.rclone, r.switches.server, r.switches.self, r.switches.gate);
            }
        std::printf("\nbench process CPU: this process writing and reading the mount (and, through the gate, the "
                    "gate's thread); the last row of each mode gives the gate's extra\n\n");
        for (const QString &v : verdicts)
            std::printf("verdict, %s\n", qPrintable(v));
        if (paths.size() < 2)
            std::printf("verdict: none, one path only (for profiling it)\n");
        else
            std::printf("verdict: the gate is %s\n",
                        allMet ? "at least 0.9× direct throughout" : "NOT at least 0.9× direct throughout");
    } catch (const Done &) {
    } catch (const Failure &e) {
        home.setAutoRemove(false);
        std::fprintf(stderr, "\nbench_gate FAILED: %s\n(logs kept in %s/logs)\n", e.what(), qPrintable(home.path()));
        status = 1;
    }
    if (parser.isSet(keepOption))
        std::printf("kept %s\n", qPrintable(home.path()));
    std::fflush(stdout);
    return status;
}
