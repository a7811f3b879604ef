#pragma once

#include "host.h"
#include "server/serverprogram.h"

#include <QObject>

#include <QString>
#include <exception>

#include <QCoroTask>

#include <memory>

namespace skein {

class CronRestart;
class I18n;
class MountMender;
class MountStore;
class Preferences;
class ServerStore;
class ServerWatchdog;
class StorageStore;
class UploadGuard;

/*! \brief What keeps the server from running, as the start-up (or a later check) found it. */
struct ServerTrouble {
    enum class Kind {
        None,    ///< the server program answered
        Missing, ///< no file where it is looked for
        Broken,  ///< a file is there, but `version` did not answer (detail: its output or error)
    };
    Kind kind = Kind::None;
    QString path;       // where the server program is looked for
    QString detail;     // what `version` said, or why it could not run, in plain English
    VersionCheck check; // the same, for words in the user's language (versionCheckText)
};

/*! \brief The running system without any widget: the server with its watchdog and scheduled
    restart, the mounts (mended when they fail, holding up the system's shutdown while they upload)
    and the storages. The window, the tray and the command line all drive the
    program through it; none of them starts or stops anything on its own.

    start() runs the start-up sequence and then the start steps (window shown or left hidden, the
    server started, the mounts marked for start mounted, the schedule armed); stop() is the one
    clean way down. */
class Session : public QObject {
    Q_OBJECT
public:
    enum class State { Idle, Starting, Running, StartFailed, Stopping, Stopped };
    Q_ENUM(State)

    /*! \brief Makes the stores (loaded from page local storage), the watchdog and the schedule,
        all with the settings of \a prefs. */
    Session(Host host, Preferences &prefs, I18n &i18n, QObject *parent = nullptr);
    ~Session() override;

    Host host() const { return m_host; }
    Preferences &preferences() const { return m_prefs; }
    I18n &i18n() const { return m_i18n; }
    ServerStore &server() const { return *m_server; }
    MountStore &mounts() const { return *m_mounts; }
    MountMender &mender() const { return *m_mender; }
    UploadGuard &uploadGuard() const { return *m_uploadGuard; }
    StorageStore &storage() const { return *m_storage; }
    ServerWatchdog &watchdog() const { return *m_watchdog; }
    CronRestart &cronRestart() const { return *m_cron; }

    State state() const { return m_state; }
    /*! \brief Why the start-up sequence failed, in words; empty unless state() is StartFailed. */
    QString startFailure() const { return m_startFailure; }
    /*! \brief The same failure, for its words in the user's language (errorDisplayText). */
    std::exception_ptr startFailureError() const { return m_startFailureError; }
    /*! \brief What keeps the server from running; Kind::None once it answered. */
    ServerTrouble serverTrouble() const { return m_trouble; }
    /*! \brief True while the mounts marked for start are being started, before the window is shown:
        whatever only the window needs can wait for startSettled(). */
    bool startSettling() const { return m_settling; }

    /*! \brief The start-up sequence (dataDir, the server program checked with `version`, the
        mounts' runtime state, dead mount points cleared), each step after the previous one, then the
        start steps. A server program that is missing or does not answer does not end it: the
        program runs without the server (serverTrouble() says why) until checkServerAgain() or
        useServerProgram() finds one. Never throws: any other failure ends in StartFailed with
        startFailure() set. Runs once. */
    QCoro::Task<> start();
    /*! \brief Looks for the server program again; once it answers, the server starts. Resolves
        with whether it answers now. */
    QCoro::Task<bool> checkServerAgain();
    /*! \brief Runs the server program at \a path (empty: the one beside this program) from now on,
        once its `version` answers with a version text; otherwise nothing changes and it fails with
        the reason, in the user's language. Then the server starts, or restarts when another
        program ran it. */
    QCoro::Task<> useServerProgram(QString path);
    /*! \brief Asks for a server program with the system's open dialog (titled \a title), then
        useServerProgram(); nothing happens when the user cancels. */
    QCoro::Task<> chooseServerProgram(QString title);
    /*! \brief Mounts unmounted (each waiting for its queued uploads), then the server stopped.
        Never throws; a second call while stopping waits for the same way down. What children the
        host still holds are the caller's to end. */
    QCoro::Task<> stop();
    /*! \brief After an update: the clean way down, then the host starts the program anew. */
    QCoro::Task<> relaunch();

    /*! \brief True when some mount still has uploads queued (a stop will wait for them). */
    bool hasQueuedUploads() const;

Q_SIGNALS:
    void stateChanged(skein::Session::State state);
    void serverTroubleChanged();
    /*! \brief Another server program is chosen, or the one beside this program took the place of
        a chosen one (Preferences::serverProgram() says which). */
    void serverProgramChanged();
    /*! \brief A start step nobody awaits failed (the server's start, a mount on start): \a text is
        the failure's display text. */
    void failed(const QString &text);
    /*! \brief A stop begins that waits for queued uploads. */
    void waitingForUploads();
    /*! \brief The start's own steps are over (see startSettling()). */
    void startSettled();

private:
    void setState(State state);
    void runStartSteps();
    QCoro::Task<> startServerThenShowWindow();
    void showWindowAtStart();
    // Runs `version`: true when it answered; otherwise serverTrouble() says why. A chosen program
    // that fails gives way to the one beside this program when that one answers.
    QCoro::Task<bool> checkServer();
    // `version` of what Program::Server runs now.
    QCoro::Task<VersionCheck> checkProgram(ServerProgram program);
    static ServerTrouble troubleOf(const ServerProgram &program, const VersionCheck &check);
    void setTrouble(ServerTrouble trouble);
    // The mounts follow the server: down before it stops, at once when it ends, back once it is ours.
    void followServer();
    void onServerPid(qint64 pid);
    QCoro::Task<> resumeMountsWhenOwned(qint64 pid);
    void report(QCoro::Task<> task, const QString &what);

    Host m_host;
    Preferences &m_prefs;
    I18n &m_i18n;
    std::unique_ptr<ServerStore> m_server;
    std::unique_ptr<MountStore> m_mounts;
    std::unique_ptr<MountMender> m_mender;
    std::unique_ptr<UploadGuard> m_uploadGuard;
    std::unique_ptr<StorageStore> m_storage;
    std::unique_ptr<ServerWatchdog> m_watchdog;
    std::unique_ptr<CronRestart> m_cron;
    State m_state = State::Idle;
    QString m_startFailure;
    std::exception_ptr m_startFailureError;
    ServerTrouble m_trouble;
    bool m_stopDone = false;
    bool m_settling = false;
};

} // namespace skein
