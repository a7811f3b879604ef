// Throughput through the token gate: a file written and read back through a real rclone FUSE mount
// of the server's WebDAV share, once with rclone talking to the server directly and once through a
// LoopbackGate in this process opened for the server's pid, with cache mode off and with cache mode
// writes, in alternation. It prints every run, the medians, the ratio gate / direct (aim: >= 0.9),
// and the CPU each side spends per GiB: rclone's and the server's from /proc/PID/stat, this
// process's from getrusage (the gate runs here) and the gate thread's alone from its task's stat.
//
//   build/bench/bench_gate [--mib 1024] [--runs 3] [--reads 2] [--plain-reads 4] [--warmup-mib 64]
//                          [--block-kib 1024] [--modes off,writes] [--paths direct,gate] [--keep]
//
// The server's data and storage folders and rclone's cache are on /dev/shm, so the disk is not what
// is measured; HOME is a fresh temporary folder. A write is open, 1 MiB blocks, fsync, close; with
// cache mode writes it lasts until rclone's upload of the file is over (rclone is told to upload at
// once, --vfs-write-back 0s, and asked through its remote control when no upload is left). Each
// read is from a new mount (and, for writes, an emptied cache folder), so it comes from the server
// through rclone, not from the kernel's page cache nor rclone's cache; every file written is read
// back through both paths in turns. What is read is compared byte
// for byte with what was written, and so is the file in the server's storage folder. Linux only;
// needs /dev/fuse and fusermount.

#include "figures.h"
#include "loopbackgate.h"
#include "parties.h"
#include "pattern.h"
#include "support.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

using namespace benchgate;

namespace {

// What the measured writes and reads share: programs, folders, rclone configs and environments,
// which main fills in before the first run, and the steps that use them. All mounts take the same
// mount point, so a write or a read must be over before the next begins. The server is borrowed:
// it points to an object inside main's try block, and marks() and read() may be called only while
// that one lives.
struct Bench {
    QString rclone, fusermount;
    QString storageDir, cacheRoot, mountPoint, logDir;
    // Two configs for the same share; they differ in the port and in how rclone gets its token.
    QString directConfig, gateConfig;
    // gateEnv is env plus the gate's credential, which the command named in gateConfig prints for
    // rclone.
    QProcessEnvironment env, gateEnv;
    Server *server = nullptr;
    // Thread id of the gate's thread; 0 when it was not found, and then its two figures stay 0.
    qint64 gateTask = 0;
    qsizetype blockBytes = kMiB;
    int perfControl = -1; // perf record's control FIFO: the profile covers the reads alone
    quint16 gatePort = 0;
    QByteArray credential;
    // Number of the last log file. main also names the benchmark's files from it, so it must only
    // ever go up.
    int count = 0;

    // The values go into Marks by position, so their order must follow its fields. They are
    // running totals: only the difference of two calls means something. The gate's thread belongs
    // to this process, so its share is also inside the figures of self, and the two must not be
    // added up.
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

    // Does nothing without --perf-control. A failed write is told and the run goes on, since the
    // measured figures do not depend on perf.
    void tellPerf(const char *command) const
    {
        if (perfControl >= 0 && ::write(perfControl, command, std::strlen(command)) < 0)
            std::fprintf(stderr, "bench_gate: cannot write to perf's control FIFO: %s\n", std::strerror(errno));
    }

    // Waits until the stored file has its full size and rclone has no upload left. Both are
    // needed: the size alone says nothing of what rclone still has to finish. The time spent here
    // is part of the measured write.
    void waitUploaded(Mount &mount, const QString &stored, qint64 bytes)
    {
        const QDeadlineTimer deadline(kUploadTimeoutMs);
        while (true) {
            checkStop();
            // The size first, cheap to look at; rclone is asked only once the server has it all.
            if (sizeOf(stored) == bytes && mount.pendingUploads() == 0)
                return;
            // The ways to fail come after the test for success, so an upload that ends just at the
            // deadline, or just before rclone goes, still counts.
            if (!mount.running())
                throw failure(QStringLiteral("rclone ended during the upload"));
            if (deadline.hasExpired())
                throw failure(QStringLiteral("the upload is not over after %1 s (the server holds %2 of %3 bytes)")
                                  .arg(kUploadTimeoutMs / 1000)
                                  .arg(sizeOf(stored))
                                  .arg(bytes));
            // The pause bounds the error of the measurement: the end of an upload is noticed about
            // 2 ms late at most, besides the time the questions themselves take.
            QThread::usleep(2000);
        }
    }

    // Config and environment must be chosen together, as the gate's config reads its credential
    // from a variable that main puts into gateEnv. Each path and mode has a cache folder of its
    // own: the gate with mode writes gets gate-writes under cacheRoot.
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

    // Each call takes a new number, so it is called once for each mount and no log is written
    // over. With the default options the first one is 1-gate-off-write.log, as the warm-up begins
    // with the gate.
    QString logFor(Path path, const QString &mode, const char *phase)
    {
        return logDir + QStringLiteral("/%1-%2-%3-%4.log").arg(++count).arg(pathName(path), mode, QLatin1String(phase));
    }

    // Writes a new file \a name of \a bytes through a new mount; the server holds all of it after.
    Phase write(Path path, const QString &mode, const QString &name, qint64 bytes)
    {
        Phase phase;
        // The file as the server keeps it, seen past rclone and FUSE; its size tells how much has
        // truly arrived.
        const QString stored = storageDir + u'/' + name;
        const MountSetup setup = setupFor(path, mode);
        emptyFolder(setup.cacheDir);
        {
            // Lives in this block alone: rclone is stopped before the stored file is checked and
            // the cache folder emptied.
            Mount mount(setup, logFor(path, mode, "write"));
            mount.start();
            // Read once the mount is up, so rclone's start is not charged to the write. The second
            // reading has to come before stop(), while /proc still has an entry for the pid.
            const Marks before = marks(mount.pid());
            const double start = seconds();
            writePattern(mountPoint + u'/' + name, bytes, blockBytes);
            phase.closeS = seconds() - start;
            // With cache mode off rclone passes the data on as it is written, so the file must be
            // whole when close returns; a short one is a failure here and nothing to wait for.
            if (mode == QLatin1String("off")) {
                if (sizeOf(stored) != bytes)
                    throw failure(QStringLiteral("after the close the server holds %1 of %2 bytes")
                                      .arg(sizeOf(stored))
                                      .arg(bytes));
            } else {
                waitUploaded(mount, stored, bytes);
            }
            // Taken after the upload, while closeS was taken before it: in mode writes the
            // difference of the two is what rclone still had to send once the program's own work
            // was over.
            phase.seconds = seconds() - start;
            phase.cost = marks(mount.pid()) - before;
            if (const QString problem = mount.stop(); !problem.isEmpty())
                throw failure(problem);
        }
        // Reads the stored file back only after time and cost are taken, so the check does not
        // show in the figures.
        readAndCheck(stored, bytes, blockBytes);
        // The room main asks for covers the stored file and one cached copy. The writer's copy
        // must go before a mount of the other path, with its own cache folder, could add another.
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
            // Done before the clock starts, and it tells a file of the wrong size apart from one
            // with wrong bytes, which the read itself would find.
            if (sizeOf(onMount) != bytes)
                throw failure(QStringLiteral("the new mount shows %1 with %2 bytes, not %3")
                                  .arg(onMount)
                                  .arg(sizeOf(onMount))
                                  .arg(bytes));
            // As in write(), the readings enclose the work alone: after the start of the mount,
            // before its stop.
            const Marks before = marks(mount.pid());
            const double start = seconds();
            // perf is switched on only around the read, so neither mounting nor unmounting gets
            // into the profile. Both commands fall inside the timed stretch, on both paths alike.
            tellPerf("enable\n");
            readAndCheck(onMount, bytes, blockBytes);
            tellPerf("disable\n");
            phase.seconds = seconds() - start;
            phase.cost = marks(mount.pid()) - before;
            if (const QString problem = mount.stop(); !problem.isEmpty())
                throw failure(problem);
        }
        emptyFolder(setup.cacheDir);
        // Asked after each read, so that a server that has ended is named here as the cause,
        // rather than showing up as an odd failure of the next mount.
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
    // No rclone takes part, so 0 stands in for its pid, and the table of the plain reads has no
    // column for it. The client runs in this process, so its CPU time counts as self, together
    // with the gate's.
    const Marks before = bench.marks(0);
    const double start = seconds();
    bench.tellPerf("enable\n");
    // The request is the same on both paths but for the port and the bearer: the server's own
    // token directly, the gate's credential through the gate.
    const qint64 got = plainGet(direct ? bench.server->port() : bench.gatePort, "/dav/local/" + name.toUtf8(),
                                "Bearer " + (direct ? bench.server->token() : bench.credential), bench.blockBytes);
    bench.tellPerf("disable\n");
    phase.seconds = seconds() - start;
    phase.cost = bench.marks(0) - before;
    // Checked after the figures are taken; a body that is too short or too long ends the whole
    // run.
    if (got != bytes)
        throw failure(QStringLiteral("GET of %1 gave %2 of %3 bytes").arg(name).arg(got).arg(bytes));
    return phase;
}

} // namespace

// Goes from the options through the checks of the machine, the folders and the environment to the
// server and the gate, then the plain reads, the mounted runs and the tables. Returns 2 when the
// run cannot begin and 1 when it fails on the way. A gate slower than the aim still gives 0: the
// verdict is text only, so a script has to read it.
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
    // Ends the program itself on --help or an unknown option; nothing below runs then.
    parser.process(app);

    const qint64 mib = parser.value(mibOption).toLongLong();
    const int runs = parser.value(runsOption).toInt();
    const int reads = parser.value(readsOption).toInt();
    const int plainReads = parser.value(plainOption).toInt();
    const qint64 warmupMib = parser.value(warmupOption).toLongLong();
    const qint64 blockKib = parser.value(blockOption).toLongLong();
    // The sizes are compared in KiB, so that each file is a whole number of blocks. Blocks of 1536
    // KiB go with 3 MiB (3072 % 1536 = 0) but not with 1024 MiB (1048576 % 1536 = 1024). A warm-up
    // of 0 passes with any block size, and --runs 0 passes only if there are plain reads to do.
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
        // Opening a FIFO for writing waits until someone has it open for reading, so the benchmark
        // stands still here until perf is there. O_CLOEXEC keeps the descriptor out of the server
        // and the rclones started later.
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
    // Where /dev/shm is an ordinary folder the disk would get into every figure, so the run is
    // refused rather than measured wrongly.
    if (::statfs("/dev/shm", &shmInfo) != 0 || shmInfo.f_type != TMPFS_MAGIC) {
        std::fprintf(stderr, "bench_gate: /dev/shm is not a tmpfs here\n");
        return 2;
    }
    // The stored file and rclone's cached copy of it at once, and some room.
    const qint64 room = qint64(shmInfo.f_bavail) * qint64(shmInfo.f_bsize);
    // For the default 1024 MiB this asks for 2 × 1024 + 256 = 2304 MiB. It holds for the whole run
    // only because each file is removed before the next one is written.
    if (room < 2 * bytes + 256 * kMiB) {
        std::fprintf(stderr, "bench_gate: /dev/shm has %lld MiB free, %lld MiB needed\n", room / kMiB,
                     (2 * bytes + 256 * kMiB) / kMiB);
        return 2;
    }

    // Set before the first folder is made and the first process started. The flags stay 0, without
    // SA_RESTART, so a blocking call that the signal interrupts can return with EINTR instead of
    // going on waiting.
    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    sigemptyset(&stop.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &stop, nullptr);

    // home has the configs, the logs and the mount point, shm the bulky data. Both are declared
    // outside the try block, so they outlive the server, the gate and the mounts and are removed
    // after them. --keep and a failure keep home alone; shm goes in either case, which gives the
    // memory back.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/skein-bench-gate-home-XXXXXX"));
    QTemporaryDir shm(QStringLiteral("/dev/shm/skein-bench-gate-XXXXXX"));
    if (!home.isValid() || !shm.isValid()) {
        std::fprintf(stderr, "bench_gate: cannot make the temporary folders\n");
        return 2;
    }
    if (parser.isSet(keepOption))
        home.setAutoRemove(false);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // rclone takes its options from RCLONE_ variables too, so the user's own settings would change
    // what is measured. keys() returns a list of its own, which makes it fine to remove entries in
    // the loop.
    for (const QString &name : env.keys())
        if (name.startsWith(QLatin1String("RCLONE_")))
            env.remove(name);
    env.insert(QStringLiteral("HOME"), home.path());
    // These take precedence over HOME, so an inherited one would lead the programs back to the
    // user's real folders. Each gets a folder in the temporary home, such as xdg_cache_home.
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
    // Shows the header at once even when the output goes to a file or a pipe, as the runs can take
    // long.
    std::fflush(stdout);

    int status = 0;
    try {
        // The server comes first because the gate is opened with its pid, port and token, known
        // only once it runs. Being declared before the gate it is also destroyed after it, so the
        // gate never outlives the server's object the other way round.
        Server server(skein, dataDir, bench.storageDir, env, home.filePath(QStringLiteral("logs/server.log")));
        server.start();
        bench.server = &server;

        skein::gate::LoopbackGate gate;
        const quint16 gatePort = gate.port();
        if (gatePort == 0)
            throw failure(QStringLiteral("the gate cannot listen"));
        gate.open(server.pid(), server.port(), server.token());
        // The gated rclone gets this instead of the server's token, which is not written into its
        // config.
        const QByteArray credential = gate.addCredential();
        bench.gatePort = gatePort;
        bench.credential = credential;
        // Looked up once the gate is there, as a thread can be found by name only while it exists.
        // Finding none does not stop the run; the gate's own columns then show 0, and the line
        // below says why.
        bench.gateTask = taskNamed("skein-gate");
        if (bench.gateTask == 0)
            std::printf("(the gate's thread is not found by its name: its own CPU is not told apart)\n");
        bench.gateEnv = env;
        bench.gateEnv.insert(QStringLiteral("SKEIN_GATE_CREDENTIAL"), QString::fromLatin1(credential));

        // Shared by both configs, so that the two remotes cannot drift apart in anything but port
        // and token; arg() puts the port in place of %1.
        const QByteArray head = "[skein]\n  type = webdav\n  url = http://127.0.0.1:%1/dav\n  vendor = other\n";
        bench.directConfig = home.filePath(QStringLiteral("direct.conf"));
        bench.gateConfig = home.filePath(QStringLiteral("gate.conf"));
        // The token is added after arg() has done its work, so no character in it can be taken for
        // a marker.
        writeText(bench.directConfig,
                  QString::fromLatin1(head).arg(server.port()).toUtf8() + "  bearer_token = " + server.token() + '\n');
        // rclone runs this command itself, so it sees the environment given to the mount. With
        // bench.env instead of gateEnv it would find no credential.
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
        // 207 is WebDAV's Multi-Status, the answer to a PROPFIND that worked. Only the first 200
        // bytes of the gate's body go into the message.
        if (direct.status != 207 || gated.status != 207)
            throw failure(QStringLiteral("PROPFIND /dav/local/ answered %1 directly and %2 through the gate (%3)")
                              .arg(direct.status)
                              .arg(gated.status)
                              .arg(QString::fromUtf8(gated.body.trimmed().left(200))));

        const QStringList modes = parser.value(modesOption).split(u',', Qt::SkipEmptyParts);
        QList<Path> paths;
        // Walks the known paths and not the option's text, so the result is in the order direct,
        // gate, without duplicates, and an unknown name is dropped: gate,direct,gate gives direct,
        // gate.
        for (const Path path : {Path::Direct, Path::Gate})
            if (parser.value(pathsOption).split(u',').contains(pathName(path)))
                paths << path;

        if (plainReads > 0) {
            // The hop alone: the file put straight into the storage folder, read by a plain client.
            const QString name = QStringLiteral("plain.bin");
            writePattern(bench.storageDir + u'/' + name, bytes, bench.blockBytes);
            QMap<Path, QList<Phase>> plain;
            QList<double> plainPairs;
            // Turned round after each round: direct then gate, gate then direct, and so on.
            // Neither path is always the first, so a slow change in the machine's load falls on
            // both.
            QList<Path> order = paths;
            for (int round = 0; round < plainReads; ++round) {
                QMap<Path, double> took;
                for (const Path path : order) {
                    const Phase read = plainRead(bench, path, name, bytes);
                    printPhase(QStringLiteral("plain"), "read", QStringLiteral("-"), path, read, bytes);
                    plain[path] << read;
                    took[path] = read.seconds;
                }
                // With one path there is no pair. Both reads have the same size, so direct seconds
                // over gate seconds is the gate's rate over the direct one: 2 s directly and 2.5 s
                // through the gate give 0.80.
                if (took.size() == 2)
                    plainPairs << took.value(Path::Direct) / took.value(Path::Gate);
                std::reverse(order.begin(), order.end());
            }
            // Frees its room before the mounted runs, which need it for their own file and the
            // cached copy.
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
        // Leaves for the handler of Done, past all the tables below; the gate and the server are
        // destroyed on the way and the status stays 0.
        if (runs == 0)
            throw Done{};
        // Each file is written once and read back `reads` times through each path, the paths taking
        // turns, so that a read through the gate has a direct one just before or after it.
        QMap<QString, QList<Phase>> writes, readings; // by "mode path"
        QMap<QString, QList<double>> pairs;           // by mode: a gate read / the direct one beside it
        // Run 0 is the warm-up, and starting at 1 leaves it out. Measured runs count from 1 to
        // runs, both included.
        for (int run = warmupMib > 0 ? 0 : 1; run <= runs; ++run) {
            const QString label = run == 0 ? QStringLiteral("warm-up") : QStringLiteral("run %1").arg(run);
            const qint64 size = run == 0 ? warmupMib * kMiB : bytes;
            for (const QString &mode : modes) {
                QList<Path> order = paths;
                // Even runs, the warm-up among them, begin with the gate and odd ones with direct,
                // so over three measured runs the first writer is direct, gate, direct.
                if (run % 2 == 0)
                    std::reverse(order.begin(), order.end());
                for (const Path writer : order) {
                    // Every mount raises count through its log's name, so the file name is new
                    // each time and nothing left of an earlier file can be taken for this one.
                    // With both paths the warm-up's first file is bench-0.bin; one write and two
                    // reads later the next is bench-3.bin.
                    const QString name = QStringLiteral("bench-%1.bin").arg(bench.count);
                    const Phase written = bench.write(writer, mode, name, size);
                    printPhase(label, "write", mode, writer, written, size);
                    // The warm-up is printed but not kept. Its size usually differs, and the
                    // summaries divide by the full size, so one such phase among the others would
                    // give wrong rates and costs.
                    if (run > 0)
                        writes[mode + u' ' + pathName(writer)] << written;
                    // A copy, because it is reversed after each round while the loop around it is
                    // still walking order.
                    QList<Path> readers = order;
                    for (int round = 0; round < (run == 0 ? 1 : reads); ++round) {
                        // Hides the clock function of the same name inside this loop; here it is
                        // the time each path took in this round.
                        QMap<Path, double> seconds;
                        for (const Path reader : readers) {
                            const Phase read = bench.read(reader, mode, name, size);
                            printPhase(label, "read", mode, reader, read, size);
                            seconds[reader] = read.seconds;
                            if (run > 0)
                                readings[mode + u' ' + pathName(reader)] << read;
                        }
                        // Only a round with both paths gives a pair. As with the plain reads it is
                        // direct time over gate time, so below 1 means the gate was slower.
                        if (run > 0 && seconds.size() == 2)
                            pairs[mode] << seconds.value(Path::Direct) / seconds.value(Path::Gate);
                        std::reverse(readers.begin(), readers.end());
                    }
                    // Comes after the last read and before the next write, so the storage folder
                    // holds one benchmark file at a time, as the check of the room assumes.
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
                // Keys are put together as they were when the phases were stored, such as "writes
                // gate"; a key that differs would quietly give an empty summary of zeros.
                const Summary w = summarize(writes.value(mode + u' ' + pathName(path)), bytes);
                const Summary r = summarize(readings.value(mode + u' ' + pathName(path)), bytes);
                by[path] = {w, r};
                std::printf("| %s | %s | %s | %s | %.2f / %.2f | %.2f / %.2f | %.2f / %.2f | %.2f / %.2f |\n",
                            qPrintable(mode), qPrintable(pathName(path)), qPrintable(rateText(w.rate)),
                            qPrintable(rateText(r.rate)), w.perGiB.rclone, r.perGiB.rclone, w.perGiB.server,
                            r.perGiB.server, w.perGiB.self, r.perGiB.self, w.perGiB.gate, r.perGiB.gate);
            }
            // One path alone has nothing to be compared with, so its row stands by itself and no
            // verdict is added.
            if (paths.size() < 2)
                continue;
            // value() returns a temporary; binding it to a const reference keeps it alive, and
            // with it both names, to the end of this pass.
            const auto &[dw, dr] = by.value(Path::Direct);
            const auto &[gw, gr] = by.value(Path::Gate);
            // The ratio of two medians, each over all the runs: 900 MiB/s through the gate against
            // 1000 directly gives 0.90.
            const double writeRatio = gw.rate.median / dw.rate.median;
            const double readRatio = gr.rate.median / dr.rate.median;
            // rclone's and the server's CPU are given as ratios, but this process's as a
            // difference: its own writing and reading is in both figures, so what is left over is
            // roughly the gate's work.
            std::printf("| %s | gate / direct | %.2f× | %.2f× | %.2f× / %.2f× | %.2f× / %.2f× | +%.2f / +%.2f | |\n",
                        qPrintable(mode), writeRatio, readRatio, gw.perGiB.rclone / dw.perGiB.rclone,
                        gr.perGiB.rclone / dr.perGiB.rclone, gw.perGiB.server / dw.perGiB.server,
                        gr.perGiB.server / dr.perGiB.server, gw.perGiB.self - dw.perGiB.self,
                        gr.perGiB.self - dr.perGiB.self);
            // The median of the ratios of neighbouring reads, which a slow drift of the machine
            // touches less than the ratio of the medians above. It is told beside the verdict but
            // does not decide it.
            const Spread pair = spreadOf(pairs.value(mode));
            // Writes and reads must both reach the aim; a fast read does not make up for a slow
            // write. One mode that misses it leaves allMet false for good.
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
            // With mode off the write ends at its close but for a look at the size, so there is no
            // upload to tell apart.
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
                // Of the reads alone; the switches of the writes are seen only in the lines
                // printed for each phase.
                const Summary r = summarize(readings.value(mode + u' ' + pathName(path)), bytes);
                std::printf("| %s | %s | %.1f | %.1f | %.1f | %.1f |\n", qPrintable(mode), qPrintable(pathName(path)),
                            r.switches.rclone, r.switches.server, r.switches.self, r.switches.gate);
            }
        std::printf("\nbench process CPU: this process writing and reading the mount (and, through the gate, the "
                    "gate's thread); the last row of each mode gives the gate's extra\n\n");
        for (const QString &v : verdicts)
            std::printf("verdict, %s\n", qPrintable(v));
        // Has to be asked first: with one path the loop above skipped every comparison, so allMet
        // is still true without anything having been compared.
        if (paths.size() < 2)
            std::printf("verdict: none, one path only (for profiling it)\n");
        else
            std::printf("verdict: the gate is %s\n",
                        allMet ? "at least 0.9× direct throughout" : "NOT at least 0.9× direct throughout");
    } catch (const Done &) {
    } catch (const Failure &e) {
        // The logs are what shows why a run failed, so home stays even without --keep. The mounts,
        // the gate and the server were destroyed on the way here, which is why only home is used.
        home.setAutoRemove(false);
        std::fprintf(stderr, "\nbench_gate FAILED: %s\n(logs kept in %s/logs)\n", e.what(), qPrintable(home.path()));
        status = 1;
    }
    if (parser.isSet(keepOption))
        std::printf("kept %s\n", qPrintable(home.path()));
    std::fflush(stdout);
    return status;
}
