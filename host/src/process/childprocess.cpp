#include "childprocess.h"

#include "platform.h"

#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <coroutine>

namespace skein {

namespace {
// Resumes when the child started or failed to start, whichever comes first, and directly: resuming
// through a queued call would let output or the end of a quick child reach the page before it knows
// the process id.
struct StartAwaiter {
    ChildRun *run;
    QMetaObject::Connection started, failed;
    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        const auto resume = [this, waiter] {
            QObject::disconnect(started);
            QObject::disconnect(failed);
            waiter.resume();
        };
        started = QObject::connect(run, &ChildRun::started, run, resume);
        failed = QObject::connect(run, &ChildRun::failedToStart, run, resume);
    }
    void await_resume() const {}
};
} // namespace

DesktopChildProcess::DesktopChildProcess(quint64 id, QString program, QStringList args, QProcessEnvironment env,
                                         bool terminalOutput, QObject *parent)
    : ChildProcess(parent), m_id(id), m_program(program)
{
    ChildRun::Setup setup{std::move(program), std::move(args), env};
    setup.cleansUpAfterUs = terminalOutput;
    if (terminalOutput) {
        for (auto channel : {ChildRun::Output, ChildRun::Error}) {
            m_terminal[channel] = ChildTerminal::open();
            if (!m_terminal[channel])
                continue;
            m_terminalNotifier[channel] = new QSocketNotifier(m_terminal[channel]->fd(), QSocketNotifier::Read, this);
            m_terminalNotifier[channel]->setEnabled(false); // until the start is told (spawn())
            connect(m_terminalNotifier[channel], &QSocketNotifier::activated, this,
                    [this, channel] { drain(channel, false); });
        }
        if (m_terminal[ChildRun::Output])
            setup.outputFd = m_terminal[ChildRun::Output]->childEnd();
        if (m_terminal[ChildRun::Error])
            setup.errorFd = m_terminal[ChildRun::Error]->childEnd();
    }
    m_run = ChildRun::create(std::move(setup));
    connect(m_run.get(), &ChildRun::readyRead, this, [this](ChildRun::Channel channel) { drain(channel, false); });
    connect(m_run.get(), &ChildRun::finished, this, &DesktopChildProcess::onFinished);
}

DesktopChildProcess::~DesktopChildProcess()
{
    // A start still being awaited is not resumed from here: killing waits for the process, which
    // delivers its pending "started", and whoever awaits it may be gone already (the host goes
    // away with its owners).
    QObject::disconnect(m_run.get(), &ChildRun::started, nullptr, nullptr);
    QObject::disconnect(m_run.get(), &ChildRun::failedToStart, nullptr, nullptr);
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
    m_run->start();
    co_await StartAwaiter{m_run.get(), {}, {}};
    // The child holds its own copies now; ours would keep the terminals open after it ended.
    for (auto &terminal : m_terminal)
        if (terminal)
            terminal->closeChildEnd();
    if (!m_run->isRunning()) {
        Q_EMIT ended();
        if (m_missing && !QFileInfo::exists(m_program))
            throw *m_missing;
        QVariantMap values{{QStringLiteral("program"), m_program}, {QStringLiteral("why"), m_run->errorText()}};
        // The file tells the usual two reasons in words of the user's language.
        const QFileInfo file(m_program);
        if (!file.exists())
            values.insert(QStringLiteral("errno"), ENOENT);
        else if (!file.isExecutable() || file.isDir())
            values.insert(QStringLiteral("errno"), EACCES);
        else
            values.insert(QStringLiteral("why_key"), QStringLiteral("process_error_0"));
        throw HostError(QStringLiteral("failed to start %1: %2").arg(m_program, m_run->errorText()),
                        QStringLiteral("host_start_failed"), values);
    }
    m_started = true;
    for (QSocketNotifier *notifier : m_terminalNotifier)
        if (notifier)
            notifier->setEnabled(true);
    co_return m_run->processId();
}

QCoro::Task<> DesktopChildProcess::kill()
{
    if (!m_started)
        throw HostError(QStringLiteral("process %1 is not running").arg(m_id),
                        QStringLiteral("host_process_not_running"), {{QStringLiteral("id"), m_id}});
    m_run->kill();
    co_return;
}

void DesktopChildProcess::silence()
{
    m_silenced = true;
}

QCoro::Task<bool> DesktopChildProcess::requestEnd()
{
    if (!m_started)
        throw HostError(QStringLiteral("process %1 is not running").arg(m_id),
                        QStringLiteral("host_process_not_running"), {{QStringLiteral("id"), m_id}});
    co_return signalEnd();
}

bool DesktopChildProcess::signalEnd()
{
    if (!m_run->isRunning())
        return false;
    if (platform::terminatesPolitely()) {
        m_run->terminate();
        return true;
    }
    m_run->kill();
    return false;
}

void DesktopChildProcess::killSoon()
{
    if (m_run->isRunning())
        m_run->kill();
}

bool DesktopChildProcess::waitEnded(int ms)
{
    return m_run->waitEnded(ms);
}

void DesktopChildProcess::killNow()
{
    if (!m_run->isRunning())
        return;
    m_run->kill();
    m_run->waitEnded(1000);
}

QByteArray DesktopChildProcess::readChannel(ChildRun::Channel channel)
{
    if (!m_terminal[channel])
        return m_run->readAvailable(channel);
    bool closed = false;
    QByteArray data = m_terminal[channel]->readAvailable(&closed);
    if (closed && m_terminalNotifier[channel])
        m_terminalNotifier[channel]->setEnabled(false); // no writer is left; it would fire forever
    return data;
}

void DesktopChildProcess::drain(ChildRun::Channel channel, bool flushPartial)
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
        if (channel == ChildRun::Output)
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

void DesktopChildProcess::onFinished(std::optional<int> code, std::optional<int> signal)
{
    m_started = false;
    drain(ChildRun::Output, true);
    drain(ChildRun::Error, true);
    if (!m_silenced)
        Q_EMIT closed(code, signal);
    Q_EMIT ended();
}

} // namespace skein
