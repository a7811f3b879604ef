#pragma once

#include "childrun.h"
#include "childterminal.h"
#include "host.h"

#include <QByteArray>
#include <QProcessEnvironment>

#include <memory>

class QSocketNotifier;

namespace skein {

/*! \brief A child started through the host's process facility: its output is cut into lines and its
    end is reported once. */
class DesktopChildProcess : public ChildProcess {
    Q_OBJECT
public:
    /*! \brief Longest line delivered; a longer one arrives in pieces of at most this many bytes. */
    static constexpr qsizetype maxLineBytes = 64 * 1024;

    /*! \brief \a terminalOutput: the child writes into pseudo-terminals rather than pipes, so
        that it survives our death long enough to clean up (where the system has them), and is
        asked to end only once we are wholly gone (see ChildRun::Setup::cleansUpAfterUs). */
    DesktopChildProcess(quint64 id, QString program, QStringList args, QProcessEnvironment env,
                        bool terminalOutput = false, QObject *parent = nullptr);
    ~DesktopChildProcess() override;

    quint64 id() const override { return m_id; }
    QCoro::Task<qint64> spawn() override;
    QCoro::Task<> kill() override;
    QCoro::Task<bool> requestEnd() override;

    bool isRunning() const { return m_run->isRunning(); }
    /*! rief The failure of spawn() when the program file does not exist (default: the system's). */
    void setMissing(const HostError &failure) { m_missing = failure; }
    /*! \brief Stops all further events: used at exit, when nobody should react any more. */
    void silence();
    bool isSilenced() const { return m_silenced; }
    /*! \brief Asks the child to end (SIGTERM where the system has it, else kills it); true when it
        was asked. Does nothing when it is not running. */
    bool signalEnd();
    /*! \brief Kills the child without waiting for its end. */
    void killSoon();
    /*! \brief Exit clean-up: waits at most \a ms for the end; blocks. */
    bool waitEnded(int ms);
    /*! \brief Exit clean-up: kills the child and reaps it. */
    void killNow();

Q_SIGNALS:
    /*! \brief The child is over (closed, or failed to start); the registry forgets it. */
    void ended();

private:
    void drain(ChildRun::Channel channel, bool flushPartial);
    QByteArray readChannel(ChildRun::Channel channel);
    void onFinished(std::optional<int> code, std::optional<int> signal);

    quint64 m_id;
    QString m_program;
    std::unique_ptr<ChildRun> m_run;
    QByteArray m_partial[2];
    std::unique_ptr<ChildTerminal> m_terminal[2];
    QSocketNotifier *m_terminalNotifier[2] = {};
    bool m_spawned = false;
    bool m_started = false; // the start was told and the end not yet
    bool m_silenced = false;
    std::optional<HostError> m_missing;
};

} // namespace skein
