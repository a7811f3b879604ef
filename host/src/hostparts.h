/*
 * Splits one DesktopHost into six narrow QObject interfaces, so that code using files or the tray
 * deals with those calls and signals alone. A call goes in through the part's m_host reference, a
 * signal comes back out through the part. Apart from that reference only NativeSystem declares
 * fields of its own, three flags tied to who is listening. HostParts builds all six around the
 * same host, so that host has to outlive them.
 */
#pragma once

// The parts of Host over one DesktopHost: each member passes the call on, each of the host's
// signals reaches the part that carries it.

#include "host.h"

namespace skein {

// The parts hold no more than references to it, so this declaration is enough here; a constructor
// that does more than bind the reference needs the full class and is defined out of line.
class DesktopHost;

class NativeProcesses final : public Processes {
    Q_OBJECT
public:
    explicit NativeProcesses(DesktopHost &host);
    ChildProcess *command(Program program, const QStringList &args, const QMap<QString, QString> &extraEnv) override;
    QCoro::Task<ProcessOutput> run(Program program, const QStringList &args) override;
    int childEndGraceMs() override;
    ServerProgram serverProgram() override;
    void setServerProgram(const QString &path) override;

private:
    DesktopHost &m_host;
};

class NativeFiles final : public Files {
    Q_OBJECT
public:
    explicit NativeFiles(DesktopHost &host) : m_host(host) {}
    QString readTextFile(const QString &path) override;
    void writeTextFile(const QString &path, const QString &contents) override;
    QString dataDir() override;
    QString joinPath(const QString &a, const QString &b) override;
    std::optional<QString> storageGet(const QString &key) override;
    void storageSet(const QString &key, const QString &value) override;
    void storageRemove(const QString &key) override;
    QStringList storageKeys() override;
    QList<UnreadableValue> unreadableStorage() override;
    UnreadableValue keepUnreadable(const QString &key, bool inPart, int kept) override;

private:
    DesktopHost &m_host;
};

class NativeSystem final : public System {
    Q_OBJECT
public:
    explicit NativeSystem(DesktopHost &host) : m_host(host) {}
    std::optional<QList<MountTableEntry>> mountTable() override;
    // The path is taken by value: a coroutine keeps its own copy while it is suspended, where a
    // reference could be left pointing at a string the caller has already dropped.
    QCoro::Task<bool> probeFolder(QString path, int timeoutMs) override;
    QCoro::Task<FolderState> folderState(QString path, int timeoutMs) override;
    void makeFolder(const QString &path) override;
    PortHolder portHolder(quint16 port, qint64 pid) override;
    // An empty list does not prove that nobody holds the folder: on macOS and Windows
    // platform::folderHolders() returns one for every path, just as platform::portHolder() answers
    // Unknown for every port.
    QList<FolderHolder> folderHolders(const QString &path) override;
    quint16 freeLoopbackPort() override;
    QCoro::Task<HttpResponse> http(HttpRequest request) override;
    TokenGate &tokenGate() override;
    QString appVersion() override;
    QString hostVersion() override;
    OsType osType() override;
    QCoro::Task<SystemFacts> systemFacts() override;
    void holdShutdown(const QString &reason) override;
    void releaseShutdown() override;

protected:
    // The host watches power and network from the first time the page listens: so is it passed on.
    void connectNotify(const QMetaMethod &signal) override;

private:
    DesktopHost &m_host;
    // Qt calls connectNotify() for each new connection, not just the first, so whether a kind of
    // watching has been asked for must be remembered here between calls.
    bool m_power = false;
    bool m_network = false;
    bool m_mounts = false;
};

class NativeDesktop final : public Desktop {
    Q_OBJECT
public:
    explicit NativeDesktop(DesktopHost &host);
    void openWithSystem(const QString &pathOrUrl) override;
    QCoro::Task<> messageDialog(const QString &title, const QString &text) override;
    void writeClipboard(const QString &text) override;
    QCoro::Task<std::optional<QString>> saveTextFileAs(QString title, QString suggestedName, QString contents) override;
    QCoro::Task<std::optional<QString>> saveFileAs(QString title, QString suggestedName, QByteArray contents) override;
    QCoro::Task<std::optional<QString>> chooseProgramFile(QString title) override;
    QCoro::Task<std::optional<QString>> chooseFolder(QString title, QString start) override;
    QStringList preferredLanguages() override;
    bool darkScheme() override;
    void showMainWindow() override;
    void hideMainWindow() override;
    QCoro::Task<bool> launchAtLogin() override;
    QCoro::Task<> setLaunchAtLogin(bool enabled) override;

private:
    DesktopHost &m_host;
};

class NativeTrayIcon final : public TrayIcon {
    Q_OBJECT
public:
    explicit NativeTrayIcon(DesktopHost &host);
    using TrayIcon::notify;
    // Declaring this override alone would hide the base class's other notify() overloads by name;
    // the using line above keeps them callable on this type.
    void notify(const Notification &notification) override;
    void setTrayToolTip(const QString &text) override;
    void setTrayMenu(const QList<TrayMenuItem> &items) override;
    void setTrayFixedTexts(const QString &show, const QString &quit) override;
    void setTrayAttention(bool attention) override;

private:
    DesktopHost &m_host;
};

class NativeUpdates final : public Updates {
    Q_OBJECT
public:
    explicit NativeUpdates(DesktopHost &host);
    bool updatesFromPackageManager() override;
    bool hasUpdateSource() override;
    QCoro::Task<std::optional<UpdateInfo>> checkUpdate() override;
    QCoro::Task<> installUpdate(UpdateInfo update) override;
    void cancelUpdate() override;
    QCoro::Task<> relaunch() override;

private:
    DesktopHost &m_host;
};

/*! \brief One of each part, owned by the DesktopHost they pass on to. */
class HostParts {
public:
    // Each part binds the same reference. As direct members they are destroyed together with this
    // object, in reverse order of declaration, and since QObjects cannot be copied, neither can
    // HostParts.
    explicit HostParts(DesktopHost &host)
        : processes(host), files(host), system(host), desktop(host), tray(host), updates(host)
    {}
    NativeProcesses processes;
    NativeFiles files;
    NativeSystem system;
    NativeDesktop desktop;
    NativeTrayIcon tray;
    NativeUpdates updates;
};

} // namespace skein
