#include "childprocess.h"

#include "platform.h"

#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <coroutine>

namespace skein {

namespace {
// Resumes when the child started or failed to start, whichever comes first (awaiting QCoro's start()
// waits its whole time-out on a missing file), and directly: resuming through a queued call would let
// output or the end of a quick child reach the page before it knows the process id.
struct StartAwaiter {
    QProcess *process;
    QMetaObject::Connection started, failed;
    bool await_ready() const { return process->state() != QProcess::Starting; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        const auto resume = [this, waiter] {
            QObject::disconnect(started);
            QObject::disconnect(failed);
            waiter.resume();
        };
        started = QObject::connect(process, &QProcess::started, process, resume);
        failed = QObject::connect(process, &QProcess::errorOccurred, process, [resume](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart)
                resume();
        });
    }
    void await_resume() const {}
};
} // namespace

DesktopChildProcess::DesktopChildProcess(quint64 id, QString program, QStringList args, QProcessEnvironment env,
                                         bool terminalOutput, QObject *parent)
    : ChildProcess(parent), m_id(id)
{
    m_process.setProgram(program);
    m_process.setArguments(args);
    m_process.setProcessEnvironment(env);
    m_process.setInputChannelMode(QProcess::ManagedInputChannel);
    if (terminalOutput) {
        for (auto channel : {QProcess::StandardOutput, QProcess::StandardError}) {
            m_terminal[channel] = ChildTerminal::open();
            if (!m_terminal[channel])
                continue;
            m_terminalNotifier[channel] = new QSocketNotifier(m_terminal[channel]->fd(), QSocketNotifier::Read, this);
            connect(m_terminalNotifier[channel], &QSocketNotifier::activated, this,
                    [this, channel] { drain(channel, false); });
        }
        if (m_terminal[QProcess::StandardOutput])
            m_process.setStandardOutputFile(QProcess::nullDevice());
        if (m_terminal[QProcess::StandardError])
            m_process.setStandardErrorFile(QProcess::nullDevice());
    }
    const auto childEnd = [this](QProcess::ProcessChannel channel) {
        return m_terminal[channel] ? m_terminal[channel]->childEnd() : -1;
    };
    platform::prepareChild(m_process, childEnd(QProcess::StandardOutput), childEnd(QProcess::StandardError),
                           terminalOutput);
    connect(&m_process, &QProcess::readyReadStandardOutput, this, [this] { drain(QProcess::StandardOutput, false); });
    connect(&m_process, &QProcess::readyReadStandardError, this, [this] { drain(QProcess::StandardError, false); });
    connect(&m_process, &QProcess::finished, this, &DesktopChildProcess::onFinished);
}

DesktopChildProcess::~DesktopChildProcess()
{
    // A start still being awaited is not resumed from here: killing waits for the process, which
    // delivers its pending "started", and whoever awaits it may be gone already (the host goes
    // away with its owners).
    QObject::disconnect(&m_process, &QProcess::started, nullptr, nullptr);
    QObject::disconnect(&m_process, &QProcess::errorOccurred, nullptr, nullptr);
    // Only reached for a child still running when the host itself goes away.
    if (isRunning()) {
        silence();
        killNow();
    }
}

QCoro::Task<qint64> DesktopChildProcess::spawn()
{
    if (m_spawned)
        throw HostError(QStringLiteral("process %1 was already started").arg(m_id),
                        QStringLiteral("host_process_started"), {{QStringLiteral("id"), m_id}});
    m_spawned = true;
    m_process.start();
    co_await StartAwaiter{&m_process, {}, {}};
    // The child holds its own copies now; ours would keep the terminals open after it ended.
    for (auto &terminal : m_terminal)
        if (terminal)
            terminal->closeChildEnd();
    if (m_process.state() != QProcess::Running) {
        Q_EMIT ended();
        if (m_missing && !QFileInfo::exists(m_process.program()))
            throw *m_missing;
        QVariantMap values{{QStringLiteral("program"), m_process.program()},
                           {QStringLiteral("why"), m_process.errorString()}};
        // Qt keeps the system's error number to itself; the file tells the usual two.
        const QFileInfo file(m_process.program());
        if (m_process.error() == QProcess::FailedToStart && !file.exists())
            values.insert(QStringLiteral("errno"), ENOENT);
        else if (m_process.error() == QProcess::FailedToStart && (!file.isExecutable() || file.isDir()))
            values.insert(QStringLiteral("errno"), EACCES);
        else
            values.insert(QStringLiteral("why_key"), QStringLiteral("process_error_%1").arg(int(m_process.error())));
        throw HostError(QStringLiteral("failed to start %1: %2").arg(m_process.program(), m_process.errorString()),
                        QStringLiteral("host_start_failed"), values);
    }
    co_return m_process.processId();
}

QCoro::Task<> DesktopChildProcess::kill()
{
    if (m_process.state() != QProcess::Running)
        throw HostError(QStringLiteral("process %1 is not running").arg(m_id),
                        QStringLiteral("host_process_not_running"), {{QStringLiteral("id"), m_id}});
    m_process.kill();
    co_return;
}

void DesktopChildProcess::silence()
{
    m_silenced = true;
}

QCoro::Task<bool> DesktopChildProcess::requestEnd()
{
    if (m_process.state() != QProcess::Running)
        throw HostError(QStringLiteral("process %1 is not running").arg(m_id),
                        QStringLiteral("host_process_not_running"), {{QStringLiteral("id"), m_id}});
    co_return signalEnd();
}

bool DesktopChildProcess::signalEnd()
{
    if (m_process.state() == QProcess::NotRunning)
        return false;
    if (platform::terminatesPolitely()) {
        m_process.terminate();
        return true;
    }
    m_process.kill();
    return false;
}

void DesktopChildProcess::killSoon()
{
    if (m_process.state() != QProcess::NotRunning)
        m_process.kill();
}

bool DesktopChildProcess::waitEnded(int ms)
{
    return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(ms);
}

void DesktopChildProcess::killNow()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(1000);
}

QByteArray DesktopChildProcess::readChannel(QProcess::ProcessChannel channel)
{
    if (!m_terminal[channel]) {
        m_process.setReadChannel(channel);
        return m_process.readAll();
    }
    bool closed = false;
    QByteArray data = m_terminal[channel]->readAvailable(&closed);
    if (closed && m_terminalNotifier[channel])
        m_terminalNotifier[channel]->setEnabled(false); // no writer is left; it would fire forever
    return data;
}

void DesktopChildProcess::drain(QProcess::ProcessChannel channel, bool flushPartial)
{
    QByteArray &buffer = m_partial[channel];
    qsizetype scan = buffer.size(); // what was kept holds no line break: look only at the new bytes
    buffer += readChannel(channel);
    const auto deliver = [this, channel](QByteArray line) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (m_silenced)
            return;
        // Whole lines are decoded, so a multi-byte sequence is never split; invalid bytes become U+FFFD.
        const QString text = QString::fromUtf8(line);
        if (channel == QProcess::StandardOutput)
            Q_EMIT stdoutLine(text);
        else
            Q_EMIT stderrLine(text);
    };
    // A line longer than maxLineBytes goes out in pieces, so a child that never ends its line costs
    // bounded memory; a cut steps back to the start of a UTF-8 sequence.
    const auto cutLong = [&buffer, &deliver](qsizetype from, qsizetype to) {
        while (to - from > maxLineBytes) {
            qsizetype cut = from + maxLineBytes;
            for (int back = 0; back < 3 && (buffer.at(cut) & 0xC0) == 0x80; ++back)
                --cut;
            deliver(buffer.mid(from, cut - from));
            from = cut;
        }
        return from;
    };
    qsizetype start = 0;
    for (qsizetype nl; (nl = buffer.indexOf('\n', scan)) >= 0; scan = start = nl + 1) {
        const qsizetype rest = cutLong(start, nl);
        deliver(buffer.mid(rest, nl - rest));
    }
    start = cutLong(start, buffer.size());
    buffer.remove(0, start);
    if (flushPartial && !buffer.isEmpty())
        deliver(std::exchange(buffer, {}));
}

void DesktopChildProcess::onFinished(int exitCode, QProcess::ExitStatus status)
{
    drain(QProcess::StandardOutput, true);
    drain(QProcess::StandardError, true);
    if (!m_silenced) {
        if (status == QProcess::NormalExit) {
            Q_EMIT closed(exitCode, std::nullopt);
        } else {
            const auto [code, signal] = platform::crashEnd(exitCode);
            Q_EMIT closed(code, signal);
        }
    }
    Q_EMIT ended();
}

} // namespace skein
