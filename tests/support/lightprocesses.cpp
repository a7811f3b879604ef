/*
 * Runs child programs for the page and turns their output into line signals. LightProcesses picks
 * the path, make() creates and lists a LightChild, and spawn() starts it. A caller either drives
 * the child itself through command() or lets run() collect the output under a time and a size
 * limit. A child reports its lines first, then closed, then ended; ended is what takes it off the
 * list and resumes a waiting run().
 */
#include "lightprocesses.h"

#include "lightfiles.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

#include <coroutine>
#include <csignal>
#include <utility>

namespace skein::test {

namespace {
// The choice lives in the storage of LightFiles, so it is saved in the same JSON file as the
// page's own values.
const QString kServerProgramKey = QStringLiteral("serverProgram");

// Resumes directly as the child ends: a queued resumption would be dropped with the child.
struct EndAwaiter {
    LightChild *child;
    QMetaObject::Connection connection;
    // Does not look whether the child has already ended, so the caller must check that first or it
    // would wait for a signal that has passed.
    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        connection = QObject::connect(child, &LightChild::ended, child, [this, waiter] {
            // Has to come before the resumption: the awaiter lives in the coroutine's frame, which
            // may be gone once resume() returns.
            QObject::disconnect(connection);
            waiter.resume();
        });
    }
    void await_resume() const {}
};
} // namespace

// Only prepares the process and its signal handlers; nothing runs until spawn(). missingText
// replaces the general start error when the program file does not exist.
LightChild::LightChild(quint64 id, const QString &program, const QStringList &args, const QProcessEnvironment &env,
                       QString missingText, QObject *parent)
    : ChildProcess(parent), m_id(id), m_missingText(std::move(missingText))
{
    m_process.setProgram(program);
    m_process.setArguments(args);
    m_process.setProcessEnvironment(env);
    connect(&m_process, &QProcess::readyReadStandardOutput, this, [this] { drain(QProcess::StandardOutput, false); });
    connect(&m_process, &QProcess::readyReadStandardError, this, [this] { drain(QProcess::StandardError, false); });
    connect(&m_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        // Both channels are emptied first, including a last line without a line feed, so listeners
        // have the full output before closed arrives.
        drain(QProcess::StandardOutput, true);
        drain(QProcess::StandardError, true);
        if (!m_silenced) {
            // closed carries either an exit code or a signal number. An exit with 3 gives (3,
            // none); an abnormal end without a positive code is reported as SIGKILL.
            if (status == QProcess::NormalExit)
                Q_EMIT closed(code, std::nullopt);
            else
                Q_EMIT closed(std::nullopt, code > 0 ? code : SIGKILL);
        }
        // Sent for a silenced child too, because the clean-up in LightProcesses and a waiting
        // run() depend on it.
        Q_EMIT ended();
    });
}

LightChild::~LightChild()
{
    // Waiting below can emit finished, and its handler must not run on an object that is being
    // destroyed.
    QObject::disconnect(&m_process, nullptr, this, nullptr);
    if (isRunning()) {
        m_process.kill();
        m_process.waitForFinished(1000);
    }
}

QCoro::Task<qint64> LightChild::spawn()
{
    m_process.start();
    // Blocks for up to ten seconds, so that the process id is known on return.
    if (!m_process.waitForStarted(10000)) {
        const QString text =
            !m_missingText.isEmpty() && !QFileInfo::exists(m_process.program())
                ? m_missingText
                : QStringLiteral("failed to start %1: %2").arg(m_process.program(), m_process.errorString());
        // A program that never started emits no finished, so ended is sent from here to get the
        // child off the list. No closed follows.
        Q_EMIT ended();
        throw HostError(text);
    }
    co_return m_process.processId();
}

QCoro::Task<> LightChild::kill()
{
    if (!isRunning())
        throw HostError(QStringLiteral("process %1 is not running").arg(m_id));
    // Returns without waiting; the end is reported later through finished.
    m_process.kill();
    co_return;
}

QCoro::Task<bool> LightChild::requestEnd()
{
    if (!isRunning())
        throw HostError(QStringLiteral("process %1 is not running").arg(m_id));
    m_process.terminate();
    co_return true;
}

void LightChild::endNow(int graceMs)
{
    if (!isRunning())
        return;
    // Set before the signal, since waitForFinished() can deliver output and finished from within
    // this call. From here on lines and closed are held back, but ended is still sent.
    m_silenced = true;
    m_process.terminate();
    // Blocks for at most graceMs before the process is killed, then for up to one more second.
    if (!m_process.waitForFinished(graceMs)) {
        m_process.kill();
        m_process.waitForFinished(1000);
    }
}

void LightChild::drain(QProcess::ProcessChannel channel, bool all)
{
    m_process.setReadChannel(channel);
    // Each channel has its own remainder, so a half line of one never mixes with the other.
    QByteArray &buffer = m_partial[channel];
    buffer += m_process.readAll();
    // Only whole lines are decoded, so a UTF-8 character split between two reads stays intact. The
    // parameter is a copy because a trailing carriage return is cut from it.
    const auto deliver = [this, channel](QByteArray line) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (m_silenced)
            return;
        if (channel == QProcess::StandardOutput)
            Q_EMIT stdoutLine(QString::fromUtf8(line));
        else
            Q_EMIT stderrLine(QString::fromUtf8(line));
    };
    qsizetype start = 0;
    // "ab\ncd" delivers "ab" and keeps "cd"; if "e\r\n" follows, the next line is "cde".
    for (qsizetype nl; (nl = buffer.indexOf('\n', start)) >= 0; start = nl + 1)
        deliver(buffer.mid(start, nl - start));
    buffer.remove(0, start);
    // At the end of the process the rest counts as a line even without a line feed.
    if (all && !buffer.isEmpty())
        deliver(std::exchange(buffer, {}));
}

// files is held by reference and must outlive this object; LightHost sees to that by declaring it
// first.
LightProcesses::LightProcesses(QString programDir, LightFiles &files)
    : m_programDir(std::move(programDir)), m_files(files)
{}

LightProcesses::~LightProcesses()
{
    shutdownChildren();
}

QString LightProcesses::programFor(Program program)
{
    switch (program) {
    case Program::Server:
        // Looked up anew at each call, so a changed choice applies to the next child.
        return serverProgram().path;
    case Program::Rclone:
        return QDir(m_programDir).absoluteFilePath(QStringLiteral("rclone"));
    case Program::Umount:
        // Searched for in PATH, as is fusermount with fusermount3 as second choice; the path is
        // empty when nothing is found.
        return QStandardPaths::findExecutable(QStringLiteral("umount"));
    case Program::Fusermount: {
        const QString fusermount = QStandardPaths::findExecutable(QStringLiteral("fusermount"));
        return fusermount.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("fusermount3")) : fusermount;
    }
    }
    throw HostError(QStringLiteral("program %1 is not allowed").arg(int(program)));
}

LightChild *LightProcesses::make(Program program, const QStringList &args, const QProcessEnvironment &env)
{
    const QString path = programFor(program);
    // Stays empty for the unmount programs, whose failures then get the general text of spawn().
    QString missing;
    if (program == Program::Server || program == Program::Rclone) {
        const QString what =
            program == Program::Server ? QStringLiteral("the server program") : QStringLiteral("the program");
        missing = QStringLiteral("%1 \"%2\" is missing: it is looked for beside %3, as %4")
                      .arg(what, QFileInfo(path).fileName(),
                           QFileInfo(QCoreApplication::applicationFilePath()).fileName(), path);
    }
    auto *child = new LightChild(m_nextId++, path, args, env, missing, this);
    m_children.append(child);
    // The child is still emitting the signal here, so it is deleted later from the event loop and
    // not on the spot.
    connect(child, &LightChild::ended, this, [this, child] {
        m_children.removeAll(child);
        child->deleteLater();
    });
    return child;
}

ChildProcess *LightProcesses::command(Program program, const QStringList &args, const QMap<QString, QString> &extraEnv)
{
    // The child inherits this program's environment, and extraEnv wins where a name occurs in
    // both. The caller connects its handlers and then calls spawn().
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = extraEnv.begin(); it != extraEnv.end(); ++it)
        env.insert(it.key(), it.value());
    return make(program, args, env);
}

QCoro::Task<ProcessOutput> LightProcesses::run(Program program, const QStringList &args)
{
    static const QStringList names{QStringLiteral("server"), QStringLiteral("rclone"), QStringLiteral("umount"),
                                   QStringLiteral("fusermount")};
    // The names are indexed by the enum's number, so the list has to follow the order of Program.
    // The call is recorded before anything can fail.
    runs.append(QStringList{names.value(int(program))} + args);
    // A default-constructed environment is truly empty.
    QPointer<LightChild> child = make(program, args, QProcessEnvironment());
    QStringList out, err;
    std::optional<int> code;
    bool over = false;
    qsizetype printed = 0;
    bool overflowed = false;
    const auto collect = [&](QStringList &into, const QString &line) {
        // Both channels share one count, and each line adds one for its line feed: "ab" and "cde"
        // make 7.
        printed += line.size() + 1;
        if (printed > serverOutputLimitChars) {
            overflowed = true;
            // More lines may arrive after the process has ended, and kill() then throws; the empty
            // handlers absorb that.
            child->kill().then([] {}, [](const std::exception &) {});
            return;
        }
        if (!overflowed)
            into << line;
    };
    connect(child, &ChildProcess::stdoutLine, child, [&](const QString &line) { collect(out, line); });
    connect(child, &ChildProcess::stderrLine, child, [&](const QString &line) { collect(err, line); });
    // A child ended through endNow() sends no closed, so code stays empty although the run still
    // resumes.
    connect(child, &ChildProcess::closed, child, [&](std::optional<int> c, std::optional<int>) {
        code = c;
        over = true;
    });
    // A failed start leaves run() here with the HostError, before afterRun is reached.
    co_await child->spawn();
    QTimer limit;
    limit.setSingleShot(true);
    bool timedOut = false;
    connect(&limit, &QTimer::timeout, child, [&] {
        timedOut = true;
        child->kill().then([] {}, [](const std::exception &) {});
    });
    // Started after spawn(), so the time needed for starting does not count against the limit.
    limit.start(serverCommandLimitMs);
    // A child that has already closed would never wake the awaiter.
    if (!over)
        co_await EndAwaiter{child, {}};
    // Called before the limits are judged, so it also runs for a child that was stopped.
    if (afterRun)
        afterRun();
    if (timedOut)
        throw RunTimedOut(QStringLiteral("%1 did not end within %2 s; it was stopped")
                              .arg(programFor(program))
                              .arg(serverCommandLimitMs / 1000),
                          serverCommandLimitMs);
    if (overflowed)
        throw HostError(QStringLiteral("%1 printed more than %2 K characters; it was stopped")
                            .arg(programFor(program))
                            .arg(serverOutputLimitChars / 1024));
    // A nonzero exit code is no exception; the caller has to look at it.
    co_return ProcessOutput{out.join(u'\n'), err.join(u'\n'), code};
}

ServerProgram LightProcesses::serverProgram()
{
    ServerProgram program;
    const std::optional<QString> chosen = m_files.storageGet(kServerProgramKey);
    program.beside = QDir(m_programDir).absoluteFilePath(QStringLiteral("skein"));
    // A stored relative path is ignored, and the program in the sidecar folder is used instead.
    program.chosen = chosen && QFileInfo(*chosen).isAbsolute();
    program.path = program.chosen ? *chosen : program.beside;
    // Only reported: a chosen file that has vanished stays the path, with no falling back.
    program.exists = QFileInfo(program.path).isFile();
    return program;
}

void LightProcesses::setServerProgram(const QString &path)
{
    // An empty path drops the choice and returns to the program in the sidecar folder.
    if (path.isEmpty()) {
        m_files.storageRemove(kServerProgramKey);
        return;
    }
    const QFileInfo info(path);
    // Checked before storing, so a refused path leaves the former choice in place.
    if (!info.isAbsolute() || !info.isFile() || !info.isExecutable())
        throw NotAProgram(QStringLiteral("%1 is not a program that can be run").arg(path));
    m_files.storageSet(kServerProgramKey, info.absoluteFilePath());
}

int LightProcesses::liveChildCount() const
{
    return int(std::count_if(m_children.begin(), m_children.end(), [](const auto &c) { return c && c->isRunning(); }));
}

void LightProcesses::shutdownChildren()
{
    // Sent before the first child is stopped, while listeners can still reach running children.
    Q_EMIT ending();
    // The grace time is shared, not given per child: of 3000 ms, a child that takes 1000 leaves
    // 2000 for the next.
    const QDeadlineTimer deadline(childEndGraceMs());
    for (const auto &child : std::as_const(m_children))
        if (child)
            child->endNow(int(std::max<qint64>(0, deadline.remainingTime())));
}

} // namespace skein::test
