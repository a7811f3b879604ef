#pragma once

// The light double of the host's processes: real programs run with QProcess, nothing else. The
// programs are those of the program folder (the stand-in server, rclone) and the system's umount and
// fusermount; what the real host adds around a child (terminals, death signals, scopes) is its own
// suites' business.

#include "processes.h"

#include <QPointer>
#include <QProcess>

#include <functional>

namespace skein::test {

class LightFiles;

/*! \brief One child over a QProcess: output cut into lines, its end reported once. */
class LightChild final : public ChildProcess {
    Q_OBJECT
public:
    LightChild(quint64 id, const QString &program, const QStringList &args, const QProcessEnvironment &env,
               QString missingText, QObject *parent);
    ~LightChild() override;

    quint64 id() const override { return m_id; }
    QCoro::Task<qint64> spawn() override;
    QCoro::Task<> kill() override;
    QCoro::Task<bool> requestEnd() override;

    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    /*! \brief Exit clean-up: no more events; asked to end, killed after \a graceMs. Blocks. */
    void endNow(int graceMs);

Q_SIGNALS:
    void ended();

private:
    void drain(QProcess::ProcessChannel channel, bool all);

    quint64 m_id;
    QProcess m_process;
    QByteArray m_partial[2];
    QString m_missingText;
    bool m_silenced = false;
};

class LightProcesses final : public Processes {
    Q_OBJECT
public:
    /*! \brief Runs the sidecars of \a programDir; the chosen server program is kept in \a files. */
    LightProcesses(QString programDir, LightFiles &files);
    ~LightProcesses() override;

    ChildProcess *command(Program program, const QStringList &args, const QMap<QString, QString> &extraEnv) override;
    QCoro::Task<ProcessOutput> run(Program program, const QStringList &args) override;
    int childEndGraceMs() override { return 3000; }
    ServerProgram serverProgram() override;
    void setServerProgram(const QString &path) override;

    /*! \brief Children started with command() and still running. */
    int liveChildCount() const;
    /*! \brief What the program does as it ends: ending(), then every child asked to end and killed
        after the grace time. */
    void shutdownChildren();

    QList<QStringList> runs; // each run to completion: "server", "rclone", "umount" or "fusermount", its arguments
    std::function<void()> afterRun; // called as each run ends, before its caller resumes

private:
    QString programFor(Program program);
    LightChild *make(Program program, const QStringList &args, const QProcessEnvironment &env);

    QString m_programDir;
    LightFiles &m_files;
    QList<QPointer<LightChild>> m_children;
    quint64 m_nextId = 1;
};

} // namespace skein::test
