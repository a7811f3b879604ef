#pragma once

// The one interface the page sees of the native host. Core-only types: the page's logic links
// against this header's library and nothing else of host/.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>
#include <stdexcept>

namespace skein {

/*! \brief The operating system the program runs on. */
enum class OsType { Linux, Windows, MacOS };

/*! \brief The programs the page may run; there is no other. */
enum class Program {
    Server,     ///< the server program: the user's choice, else "skein" beside this program
    Rclone,     ///< "rclone" beside this program
    Umount,     ///< the system's umount
    Fusermount, ///< the system's fusermount, or fusermount3 where only fuse3 is installed
};

/*! \brief The system's name as the page shows it: "Linux", "Windows_NT" or "Darwin". */
QString osDisplayName(OsType os);

/*! \brief A failure raised by a host facility. Its text is shown to the user as it stands. */
class HostError : public std::runtime_error {
public:
    explicit HostError(const QString &text);
    QString text() const { return QString::fromUtf8(what()); }
};

/*! \brief One entry of the system's mount table. */
struct MountTableEntry {
    QString path;   // where it is mounted
    QString type;   // e.g. "fuse.rclone"
    QString source; // e.g. "skein:/local"
    QString line;   // the table's own line for it, where the system keeps a text table
};

/*! \brief What the desktop around the program offers, as far as the system tells. */
struct SystemFacts {
    QString system;       // the system's name and version, e.g. "Debian GNU/Linux 12 (bookworm)"
    QString kernel;       // e.g. "linux 6.1.0-18-amd64"
    QString architecture; // e.g. "x86_64"
    QString desktop;      // the desktop the session names (XDG_CURRENT_DESKTOP); empty when none
    QString sessionType;  // "x11", "wayland", "tty"… (XDG_SESSION_TYPE); empty when unknown
    QString windowSystem; // the window system Qt talks to: "xcb", "wayland", "windows", "cocoa"…
    bool trayAvailable = false;
    /*! True when the session bus has org.freedesktop.Notifications (running or startable), false
        when it has not; nothing where there is no session bus to ask. */
    std::optional<bool> notificationService;
    /*! Whether /dev/fuse exists; nothing on systems without it. */
    std::optional<bool> fuseDevice;
    QStringList fuseCommands; // fusermount and fusermount3 where found in the search path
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

struct HttpRequest {
    QByteArray method = "GET";
    QString url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;                          // sent when not empty (or when method is not GET)
    int transferTimeoutMs = 30000;            // the call fails when no byte moved for this long
    qint64 maxAnswerBytes = 16 * 1024 * 1024; // the call fails, and stops reading, once the answer is larger
};

/*! \brief Where the server program is run from. */
struct ServerProgram {
    QString path;        // the file run for Program::Server
    bool chosen = false; // the user chose it; otherwise it is the one beside this program
    bool exists = false; // a file is there
    QString beside;      // the one beside this program, run when none is chosen (there or not)
};

/*! \brief A stored value that could not be read, or only in part, and the copy kept of it. Nothing
    ever writes the copy again. */
struct UnreadableValue {
    QString key;         // empty: the storage file as a whole
    bool inPart = false; // what could be read is used; only the rest falls back to defaults
    int kept = 0;        // read in part: how many of its entries (settings, mounts) were read
    QString copy;        // the copy, beside the storage file; empty when none could be made
    QString copyError;   // why no copy could be made
};

struct HttpResponse {
    int status = 0;
    QByteArray body;
};

/*! \brief Who holds the listening TCP socket on a port. */
enum class PortHolder {
    Nobody,       // nothing listens there
    Process,      // the process asked about, and nothing else
    OtherProgram, // some other process holds it (alone or beside the one asked about)
    Unknown,      // this system does not tell
};

/*! \brief What a path on this machine is, as a place to mount onto. */
enum class FolderState {
    Missing,    // nothing is there
    Empty,      // a folder with nothing in it
    NotEmpty,   // a folder with files or folders in it
    NotAFolder, // a file or something else that is no folder
    Unanswered, // it did not answer in time, or could not be read
};

/*! \brief A process that holds a folder: its working folder or one of its open files lies inside it. */
struct FolderHolder {
    qint64 pid = 0;
    QString command; // the program's short name, as the system keeps it

    friend bool operator==(const FolderHolder &, const FolderHolder &) = default;
};

/*! \brief How far an update install has come. */
struct UpdateProgress {
    enum class Step { Downloading, Verifying, Installing };
    Step step = Step::Downloading;
    qint64 received = 0;         // bytes of the package downloaded so far
    std::optional<qint64> total; // the package's size, where known
};

/*! \brief The update install was cancelled while it downloaded; nothing was changed. */
class UpdateCancelled : public HostError {
public:
    UpdateCancelled();
};

/*! \brief A program run to completion did not end within its time limit; it was killed. */
class RunTimedOut : public HostError {
public:
    RunTimedOut(const QString &text, int limitMs);
    int limitMs() const { return m_limitMs; }

private:
    int m_limitMs;
};

/*! \brief The file offered as a program is none: missing, not a file, or not executable. */
class NotAProgram : public HostError {
public:
    using HostError::HostError;
};

/*! \brief What the update check found. */
struct UpdateInfo {
    QString version;
    QString currentVersion;
    QString notes;
    QString url;
    QString signature;
};

/*! \brief One entry of the page's part of the tray menu: an action, a separator, or a submenu
    titled \a text when it has children. Texts are shown as they stand (no mnemonics). */
struct TrayMenuItem {
    QString id; // what Host::trayItemTriggered() reports; empty for separators and submenus
    QString text;
    bool enabled = true;
    bool checkable = false;
    bool checked = false;
    bool separator = false;
    QList<TrayMenuItem> children;

    // Written out: a defaulted one would need QList's, which needs this one.
    friend bool operator==(const TrayMenuItem &a, const TrayMenuItem &b);
};

/*! \brief Facilities the page may use, each confined to the host's built-in permission scopes. */
class Host : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Processes.
    /*! \brief A long-running child with the program's environment plus \a extraEnv. Not started yet. */
    virtual ChildProcess *command(Program program, const QStringList &args,
                                  const QMap<QString, QString> &extraEnv = {}) = 0;
    /*! \brief Runs \a program to completion with an empty environment. The server program's
        commands are bounded: one still running after serverCommandLimitMs is killed and the run
        throws RunTimedOut; one printing more than serverOutputLimitChars characters is killed and it
        throws HostError. */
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
    /*! \brief Asks with the system's open dialog for a program file (titled \a title); nothing when
        the user cancelled. */
    virtual QCoro::Task<std::optional<QString>> chooseProgramFile(QString title) = 0;

    // Mounts.
    /*! \brief The system's mount table as it is now; nothing where the system cannot tell. */
    virtual std::optional<QList<MountTableEntry>> mountTable() = 0;
    /*! \brief Looks at the folder \a path away from the event thread: resolves true when it answered
        within \a timeoutMs (< 0: however long it takes), false when it failed or hung. */
    virtual QCoro::Task<bool> probeFolder(QString path, int timeoutMs) = 0;
    /*! \brief What \a path is (see FolderState), looked at on a thread of its own like probeFolder. */
    virtual QCoro::Task<FolderState> folderState(QString path, int timeoutMs) = 0;
    /*! \brief Makes the folder \a path and the folders above it that are missing; throws HostError
        with the reason when it cannot. */
    virtual void makeFolder(const QString &path) = 0;

    // Files, confined to dataDir(). Writes replace the file atomically and owner-only.
    virtual QString readTextFile(const QString &path) = 0;
    virtual void writeTextFile(const QString &path, const QString &contents) = 0;

    // Paths and versions.
    virtual QString dataDir() = 0;
    virtual QString joinPath(const QString &a, const QString &b) = 0;
    virtual QString appVersion() = 0;
    virtual QString hostVersion() = 0;
    virtual OsType osType() = 0;

    /*! \brief Who listens on TCP \a port: the process \a pid alone, another program, or nobody. */
    virtual PortHolder portHolder(quint16 port, qint64 pid) = 0;
    /*! \brief Other processes whose working folder or an open file lies inside \a path. The look is
        bounded in time and in entries read, so it may miss some; nothing where the system does not tell. */
    virtual QList<FolderHolder> folderHolders(const QString &path) = 0;

    /*! \brief A TCP port on 127.0.0.1 that nothing listens on right now (0 when the system gives
        none), for a child to serve on. Whoever listens there later is checked with portHolder(). */
    virtual quint16 freeLoopbackPort() = 0;

    /*! \brief Plain HTTP to 127.0.0.1 or localhost, never through a proxy: under /api/ (the server),
        or one of the methods of rclone's remote control the page reads and sets (/core/stats,
        /vfs/stats, /core/transferred, /core/bwlimit). Throws HostError with the client's text when no answer came, and
       as soon as the answer's body passes the request's maxAnswerBytes. */
    virtual QCoro::Task<HttpResponse> http(HttpRequest request) = 0;

    // The desktop.
    virtual void openWithSystem(const QString &pathOrUrl) = 0;
    virtual QCoro::Task<> messageDialog(const QString &title, const QString &text) = 0;
    virtual void writeClipboard(const QString &text) = 0;
    /*! \brief Asks with the system's save dialog where to save (titled \a title, starting at
        \a suggestedName in the user's documents folder) and writes \a contents there as UTF-8,
        replacing the file whole. Resolves with the chosen path, or nothing when the user
        cancelled; throws HostError when the file cannot be written. \a suggestedName is a file
        name alone: one naming a folder is refused. */
    virtual QCoro::Task<std::optional<QString>> saveTextFileAs(QString title, QString suggestedName,
                                                               QString contents) = 0;
    /*! \brief saveTextFileAs() for bytes: \a contents is written as it is, and the dialog offers
        files of \a suggestedName's kind (its suffixes). */
    virtual QCoro::Task<std::optional<QString>> saveFileAs(QString title, QString suggestedName,
                                                           QByteArray contents) = 0;
    /*! \brief The system's name and versions, the desktop and session, whether a tray and a
        notification service are there, and what FUSE mounting needs. */
    virtual QCoro::Task<SystemFacts> systemFacts() = 0;

    // The tray icon.
    /*! \brief A notification from the tray icon (a balloon beside it where the system has no
        notification service). */
    virtual void notify(const QString &title, const QString &text) = 0;
    /*! \brief The text shown while the pointer rests on the tray icon. */
    virtual void setTrayToolTip(const QString &text) = 0;
    /*! \brief The page's entries of the tray menu, between the fixed "Show" and "Quit", replacing
        the ones set before; a chosen one comes back as trayItemTriggered(). */
    virtual void setTrayMenu(const QList<TrayMenuItem> &items) = 0;
    /*! \brief Marks the tray icon with an emblem while something needs the user's attention. */
    virtual void setTrayAttention(bool attention) = 0;

    // Page local storage: string values by key, persisted at once.
    virtual std::optional<QString> storageGet(const QString &key) = 0;
    virtual void storageSet(const QString &key, const QString &value) = 0;
    virtual void storageRemove(const QString &key) = 0;
    /*! \brief Every key that holds a value, in the order they were first stored. */
    virtual QStringList storageKeys() = 0;
    /*! \brief What of the storage could not be read in this run, in the order found: the file as a
        whole (found when the host started), then the values the page reported. */
    virtual QList<UnreadableValue> unreadableStorage() = 0;
    /*! \brief The page could not read the value of \a key, or only in part (\a kept of its entries):
        the value is copied beside the storage file, owner-only, under a name with the time in it, and
        listed in unreadableStorage(). A copy of the same bytes made before is named again instead of
        made anew. Never throws: when no copy can be made, copyError says why. */
    virtual UnreadableValue keepUnreadable(const QString &key, bool inPart, int kept) = 0;

    /*! \brief The user's preferred UI languages, most preferred first (BCP 47 tags). */
    virtual QStringList preferredLanguages() = 0;
    /*! \brief True when the system prefers a dark colour scheme. */
    virtual bool darkScheme() = 0;

    // The main window.
    /*! \brief Shows the main window and brings it to the front (a minimised one stays minimised). */
    virtual void showMainWindow() = 0;
    virtual void hideMainWindow() = 0;

    // Launch at login, for this user. Throw HostError with the system's reason when it fails.
    virtual QCoro::Task<bool> launchAtLogin() = 0;
    virtual QCoro::Task<> setLaunchAtLogin(bool enabled) = 0;

    // The updater.
    /*! \brief True when a package manager installed the program: its updates come from there, and the
        program never checks for or installs one itself. */
    virtual bool updatesFromPackageManager() = 0;
    /*! \brief Resolves with the newer release, or nothing when this version is the latest. */
    virtual QCoro::Task<std::optional<UpdateInfo>> checkUpdate() = 0;
    /*! \brief Downloads, verifies and installs \a update; updateProgress() tells how far it came.
        Throws UpdateCancelled when cancelUpdate() stopped the download. */
    virtual QCoro::Task<> installUpdate(UpdateInfo update) = 0;
    /*! \brief Stops the download of the install under way, leaving everything as it was. Once the
        package is downloaded the install goes on: this changes nothing then. */
    virtual void cancelUpdate() = 0;
    /*! \brief Ends this process and starts the installed program anew. */
    virtual QCoro::Task<> relaunch() = 0;

    // The system's power state.
    /*! \brief Delays the system's shutdown and sleep while the program finishes what \a reason names
        (the system may show it); a call with another reason replaces it. The system bounds the delay
        itself. Nothing happens where the system offers no such lock. */
    virtual void holdShutdown(const QString &reason) = 0;
    /*! \brief Lets the system shut down and sleep again. */
    virtual void releaseShutdown() = 0;

Q_SIGNALS:
    /*! \brief The program was launched again while running: the second launch's arguments and
        working folder, handed over before it ended. */
    void secondLaunch(const QStringList &args, const QString &folder);
    void darkSchemeChanged(bool dark);
    /*! \brief The user chose the page's tray menu entry \a id. */
    void trayItemTriggered(const QString &id);
    /*! \brief The program is ending (Quit, or a relaunch): the host ends every child itself, and the
        page runs none of its own stop or unmount steps from now on. */
    void ending();
    /*! \brief An update install came as far as \a progress says. */
    void updateProgress(const skein::UpdateProgress &progress);
    /*! \brief The system is about to sleep or shut down; a held shutdown delays it until released. */
    void systemGoingDown();
    /*! \brief The system woke up from sleep. */
    void systemResumed();
    /*! \brief The network is reachable again after it was not. */
    void networkRestored();
};

} // namespace skein
