// Children started through QProcess: Windows and macOS.

#include "childrun.h"

#include "platform.h"

#include <QProcess>

namespace skein {

namespace {

// Wraps one QProcess and passes its signals on as ChildRun's, so start, output and end keep the
// order in which QProcess reports them.
class QProcessChildRun : public ChildRun {
public:
    explicit QProcessChildRun(Setup setup)
    {
        m_process.setProgram(setup.program);
        m_process.setArguments(setup.args);
        m_process.setProcessEnvironment(setup.env);
        m_process.setInputChannelMode(QProcess::ManagedInputChannel);
        // A given descriptor replaces the pipe: pointing the channel at the null device keeps
        // QProcess from creating one, and the descriptor itself goes to prepareChild() below.
        if (setup.outputFd >= 0)
            m_process.setStandardOutputFile(QProcess::nullDevice());
        if (setup.errorFd >= 0)
            m_process.setStandardErrorFile(QProcess::nullDevice());
        platform::prepareChild(m_process, setup.outputFd, setup.errorFd, setup.cleansUpAfterUs);
        // Direct: resuming the starter through a queued call would let output or the end of a quick
        // child reach the page before it knows the process id.
        connect(&m_process, &QProcess::started, this, &ChildRun::started);
        // QProcess also reports crashes, timeouts and read or write errors here. A crash is
        // followed by finished(), so only a failed start, which has no finished(), is passed on.
        connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart)
                Q_EMIT failedToStart();
        });
        connect(&m_process, &QProcess::readyReadStandardOutput, this, [this] { Q_EMIT readyRead(Output); });
        connect(&m_process, &QProcess::readyReadStandardError, this, [this] { Q_EMIT readyRead(Error); });
        connect(&m_process, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
            if (status == QProcess::NormalExit) {
                Q_EMIT finished(exitCode, std::nullopt);
                return;
            }
            // After a crash exitCode is no ordinary exit code, so crashEnd() turns it into the
            // code and signal to report.
            const auto [code, signal] = platform::crashEnd(exitCode);
            Q_EMIT finished(code, signal);
        });
    }
    ~QProcessChildRun() override
    {
        // Killing waits for the process, which delivers its pending "started" to nobody.
        disconnect(&m_process, nullptr, this, nullptr);
    }

    void start() override { m_process.start(); }
    // A process that is still starting counts as running too.
    bool isRunning() const override { return m_process.state() != QProcess::NotRunning; }
    qint64 processId() const override { return m_process.processId(); }
    QString errorText() const override { return m_process.errorString(); }
    void terminate() override { m_process.terminate(); }
    void kill() override { m_process.kill(); }
    bool waitEnded(int ms) override
    {
        // waitForFinished() returns false for a process that is not running, so the state is
        // checked first and an ended child yields true.
        return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(ms);
    }
    QByteArray readAvailable(Channel channel) override
    {
        // readAll() takes from the current read channel only, so the channel is selected before
        // each read.
        m_process.setReadChannel(channel == Output ? QProcess::StandardOutput : QProcess::StandardError);
        return m_process.readAll();
    }

private:
    QProcess m_process;
};

} // namespace

std::unique_ptr<ChildRun> ChildRun::create(Setup setup)
{
    return std::make_unique<QProcessChildRun>(std::move(setup));
}

} // namespace skein
