#pragma once

// The machine around the program: its mount table and folders, loopback ports and HTTP, power.

#include "hosterror.h"
#include "tokengate.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

namespace skein {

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

struct HttpRequest {
    QByteArray method = "GET";
    QString url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;                          // sent when not empty (or when method is not GET)
    int transferTimeoutMs = 30000;            // the call fails when no byte moved for this long
    qint64 maxAnswerBytes = 16 * 1024 * 1024; // the call fails, and stops reading, once the answer is larger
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

/*! \brief What the page may ask of the machine: mounts and folders, ports and HTTP on loopback,
    versions and facts, and the power state. */
class System : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Mounts.
    /*! \brief The system's mount table as it is now; nothing where the system cannot tell. Cheap to
        ask again: it is read anew only after a change. */
    virtual std::optional<QList<MountTableEntry>> mountTable() = 0;
    /*! \brief Looks at the folder \a path away from the event thread: resolves true when it answered
        within \a timeoutMs (< 0: however long it takes), false when it failed or hung. */
    virtual QCoro::Task<bool> probeFolder(QString path, int timeoutMs) = 0;
    /*! \brief What \a path is (see FolderState), looked at on a thread of its own like probeFolder. */
    virtual QCoro::Task<FolderState> folderState(QString path, int timeoutMs) = 0;
    /*! \brief Makes the folder \a path and the folders above it that are missing; throws HostError
        with the reason when it cannot. */
    virtual void makeFolder(const QString &path) = 0;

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
    /*! \brief The gate every request carrying the administrator token goes through. */
    virtual TokenGate &tokenGate() = 0;

    // The program and the machine.
    virtual QString appVersion() = 0;
    virtual QString hostVersion() = 0;
    virtual OsType osType() = 0;
    /*! \brief The system's name and versions, the desktop and session, whether a tray and a
        notification service are there, and what FUSE mounting needs. */
    virtual QCoro::Task<SystemFacts> systemFacts() = 0;

    // The system's power state.
    /*! \brief Delays the system's shutdown and sleep while the program finishes what \a reason names
        (the system may show it); a call with another reason replaces it. The system bounds the delay
        itself. Nothing happens where the system offers no such lock. */
    virtual void holdShutdown(const QString &reason) = 0;
    /*! \brief Lets the system shut down and sleep again. */
    virtual void releaseShutdown() = 0;

Q_SIGNALS:
    /*! \brief The system is about to sleep or shut down; a held shutdown delays it until released. */
    void systemGoingDown();
    /*! \brief The system woke up from sleep. */
    void systemResumed();
    /*! \brief The network is reachable again after it was not. */
    void networkRestored();
    /*! \brief Something was mounted or unmounted (never told where the system does not tell). */
    void mountTableChanged();
};

} // namespace skein
