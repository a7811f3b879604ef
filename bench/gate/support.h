#pragma once

// What bench_gate's parts share: sizes, failures, Ctrl-C, what /proc tells of a process, small
// file and socket helpers, one HTTP request, children that end with the bench.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <csignal>
#include <stdexcept>

namespace benchgate {

constexpr qint64 kMiB = 1024 * 1024;
constexpr double kGiB = 1024.0 * 1024 * 1024;
constexpr int kMountTimeoutMs = 30000;
constexpr int kUploadTimeoutMs = 600000;
constexpr double kAim = 0.9;

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Done {}; // nothing more was asked for

Failure failure(const QString &text);

extern volatile std::sig_atomic_t stopSignal;
extern "C" void onStopSignal(int signal);
// Throws once a stop signal came.
void checkStop();

double seconds();
QString errnoText();

// utime + stime of a /proc stat file, in seconds; -1 when it cannot be read.
double statCpu(const QString &path);
double processCpu(qint64 pid);
double selfCpu();
// The thread of this process with the name \a name, 0 when there is none.
qint64 taskNamed(const QByteArray &name);
// Voluntary and involuntary context switches of one task (its /proc/PID/task/TID folder).
double taskSwitches(const QString &task);
// The same summed over the threads of a process (its /proc/PID folder).
double switchesOf(const QString &process);

QString firstLine(const QString &path, const QString &prefix);
// The cores this process may run on, as nproc counts them (taskset narrows them).
int usableCores();
QString loadAverage();
QString logTail(const QString &path, int lines = 12);

int freePort();
bool listening(int port);
bool mountedAt(const QString &path);
qint64 sizeOf(const QString &path);
void emptyFolder(const QString &path);
void writeText(const QString &path, const QByteArray &text);

struct Reply {
    int status = 0;
    QByteArray body;
};

// One request on a fresh connection that the server closes after its answer.
Reply httpRequest(quint16 port, const QByteArray &method, const QByteArray &target,
                  const QList<QPair<QByteArray, QByteArray>> &headers = {}, const QByteArray &body = {});

// Children end with this process, whatever way it ends.
void startChild(QProcess &process, const QString &program, const QStringList &args, const QProcessEnvironment &env,
                const QString &log);
void endChild(QProcess &process, int graceMs);
QString fusermountProgram();
int runQuiet(const QString &program, const QStringList &args);
QString toolVersion(const QString &program);

} // namespace benchgate
