#pragma once

// The programs the page runs: long-running children and commands run to completion.

#include "hosterror.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

namespace skein {

/*! \brief The programs the page may run; there is no other. */
enum class Program {
    Server,     ///< the server program: the user's choice, else "skein" beside this program
    Rclone,     ///< "rclone" beside this program
    Umount,     ///< the system's umount
    Fusermount, ///< the system's fusermount, or fusermount3 where only fuse3 is installed
};

/*! \brief Collected result of a program run to completion. */
struct ProcessOutput {
    QString stdoutText; // lines joined by line feeds
    QString stderrText; // lines joined by line feeds
    std::optional<int> code;
};

/*! \brief One spawned child. Owned by the host; every event carries its identity through the sender.

    Connect to the signals before calling spawn(): output may arrive as soon as the child runs.
    After closed() or error() no further event comes from the object, and the host deletes it
    later (connections with it as context end then). */
class ChildProcess : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    /*! \brief Identity of this child, unique for the program's life (never reused). */
    virtual quint64 id() const = 0;
    /*! \brief Starts the child; resolves with its process id once the host confirmed the start.
        Throws HostError with the reason when it could not be started (no events follow then). */
    virtual QCoro::Task<qint64> spawn() = 0;
    /*! \brief Kills the child outright. The end arrives as closed(). Throws HostError when not running. */
    virtual QCoro::Task<> kill() = 0;
    /*! \brief Asks the child to end (SIGTERM), so it can finish what it writes; the end arrives as
        closed(). Resolves false where the system cannot ask (Windows): the child was killed instead.
        Throws HostError when not running. */
    virtual QCoro::Task<bool> requestEnd() = 0;

Q_SIGNALS:
    void stdoutLine(const QString &line);
    void stderrLine(const QString &line);
    /*! \brief The child ended. A normal exit has a code and no signal; a killed child a signal and no code. */
    void closed(std::optional<int> code, std::optional<int> signal);
    void error(const QString &text);
};

/*! \brief Where the server program is run from. */
struct ServerProgram {
    QString path;        // the file run for Program::Server
    bool chosen = false; // the user chose it; otherwise it is the one beside this program
    bool exists = false; // a file is there
    QString beside;      // the one beside this program, run when none is chosen (there or not)
};

/*! \brief A program run to completion did not end within its time limit; it was killed. */
class RunTimedOut : public HostError {
public:
    RunTimedOut(const QString &text, int limitMs, QString key = {}, QVariantMap values = {});
    int limitMs() const { return m_limitMs; }

private:
    int m_limitMs;
};

/*! \brief The file offered as a program is none: missing, not a file, or not executable. */
class NotAProgram : public HostError {
public:
    using HostError::HostError;
};

/*! \brief Running the programs the page may run (see Program). */
class Processes : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    /*! \brief A long-running child with the program's environment plus \a extraEnv. Not started yet. */
    virtual ChildProcess *command(Program program, const QStringList &args,
                                  const QMap<QString, QString> &extraEnv = {}) = 0;
    /*! \brief Runs \a program to completion with an empty environment. Every run is bounded: one
        still running after serverCommandLimitMs is killed and the run throws RunTimedOut; one
        printing more than serverOutputLimitChars characters is killed and it throws HostError. */
    virtual QCoro::Task<ProcessOutput> run(Program program, const QStringList &args) = 0;
    static constexpr int serverCommandLimitMs = 10000;
    static constexpr qsizetype serverOutputLimitChars = 1024 * 1024;
    /*! \brief How long a child asked to end is given before it is killed: the page's stops and
        the exit clean-up alike. */
    virtual int childEndGraceMs() = 0;

    /*! \brief The file Program::Server runs: the user's choice when one is stored, else the file
        beside this program. */
    virtual ServerProgram serverProgram() = 0;
    /*! \brief Runs the server program at \a path from now on, remembered for this user; empty: the
        one beside this program again. Throws NotAProgram when \a path is not an executable file. */
    virtual void setServerProgram(const QString &path) = 0;

Q_SIGNALS:
    /*! \brief The program is ending (Quit, or a relaunch): the host ends every child itself, and the
        page runs none of its own stop or unmount steps from now on. */
    void ending();
};

} // namespace skein
