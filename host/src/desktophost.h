#pragma once

#include "host.h"
#include "hostpaths.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QPointer>

#include <functional>
#include <memory>

class QWidget;

namespace skein {

class Autostart;
class ColorScheme;
class DesktopChildProcess;
class LocalStorage;
class NetworkWatch;
class SystemPower;
class Tray;
class Updater;

/*! \brief The Qt implementation of the host facilities. Every request is checked against the
    built-in permission scopes before anything is done. */
class DesktopHost : public Host {
    Q_OBJECT
public:
    explicit DesktopHost(HostPaths paths, QObject *parent = nullptr);
    ~DesktopHost() override;

    /*! \brief The window that showMainWindow() and hideMainWindow() act on (none: both do nothing). */
    void setMainWindow(QWidget *window);
    /*! \brief The tray icon notifications, the tooltip, the page's menu entries and the emblem go
        to, and whose chosen entries come back as trayItemTriggered(); without one notifications are
        only logged. */
    void setTray(Tray *tray);
    /*! \brief Called by relaunch() before the new instance starts, to release the single-instance lock. */
    void setReleaseInstanceLock(std::function<void()> release);
    const HostPaths &paths() const { return m_paths; }

    /*! \brief Exit clean-up: asks every live child to end, gives them at most the grace time in all,
        then kills what remains. Blocks; no child event reaches the page any more. */
    void shutdownChildren();
    /*! \brief Live children started through command(), for diagnosis and tests. */
    int liveChildCount() const;

    ChildProcess *command(Program program, const QStringList &args,
                          const QMap<QString, QString> &extraEnv = {}) override;
    QCoro::Task<ProcessOutput> run(Program program, const QStringList &args) override;
    int childEndGraceMs() override;
    std::optional<QList<MountTableEntry>> mountTable() override;
    QCoro::Task<bool> probeFolder(QString path, int timeoutMs) override;
    QCoro::Task<FolderState> folderState(QString path, int timeoutMs) override;
    void makeFolder(const QString &path) override;

    QString readTextFile(const QString &path) override;
    void writeTextFile(const QString &path, const QString &contents) override;

    QString dataDir() override;
    QString joinPath(const QString &a, const QString &b) override;
    QString appVersion() override;
    QString hostVersion() override;
    OsType osType() override;

    PortHolder portHolder(quint16 port, qint64 pid) override;
    quint16 freeLoopbackPort() override;
    QList<FolderHolder> folderHolders(const QString &path) override;
    QCoro::Task<HttpResponse> http(HttpRequest request) override;

    void openWithSystem(const QString &pathOrUrl) override;
    QCoro::Task<> messageDialog(const QString &title, const QString &text) override;
    void writeClipboard(const QString &text) override;
    QCoro::Task<std::optional<QString>> saveTextFileAs(QString title, QString suggestedName, QString contents) override;
    ServerProgram serverProgram() override;
    void setServerProgram(const QString &path) override;
    QCoro::Task<std::optional<QString>> chooseProgramFile(QString title) override;
    QCoro::Task<std::optional<QString>> saveFileAs(QString title, QString suggestedName, QByteArray contents) override;
    QCoro::Task<SystemFacts> systemFacts() override;
    void notify(const QString &title, const QString &text) override;
    void setTrayToolTip(const QString &text) override;
    void setTrayMenu(const QList<TrayMenuItem> &items) override;
    void setTrayAttention(bool attention) override;

    std::optional<QString> storageGet(const QString &key) override;
    void storageSet(const QString &key, const QString &value) override;
    void storageRemove(const QString &key) override;
    QStringList storageKeys() override;
    QList<UnreadableValue> unreadableStorage() override;
    UnreadableValue keepUnreadable(const QString &key, bool inPart, int kept) override;

    QStringList preferredLanguages() override;
    bool darkScheme() override;

    void showMainWindow() override;
    void hideMainWindow() override;
    QCoro::Task<bool> launchAtLogin() override;
    QCoro::Task<> setLaunchAtLogin(bool enabled) override;

    bool updatesFromPackageManager() override;
    QCoro::Task<std::optional<UpdateInfo>> checkUpdate() override;
    QCoro::Task<> installUpdate(UpdateInfo update) override;
    void cancelUpdate() override;
    QCoro::Task<> relaunch() override;

    void holdShutdown(const QString &reason) override;
    void releaseShutdown() override;

protected:
    // The system's power and network are watched from the first time the page listens to them.
    void connectNotify(const QMetaMethod &signal) override;
    /*! \brief Starts the program anew, detached, with this process's arguments. */
    virtual bool startDetachedCopy();
    /*! \brief Ends the event loop with \a status. */
    virtual void quitApplication(int status);

private:
    // Asks where with the system's save dialog, then writes \a contents there whole.
    QCoro::Task<std::optional<QString>> saveBytes(QString title, QString suggestedName, QString filter,
                                                  QByteArray contents);

    HostPaths m_paths;
    // The file behind \a program: the user's server program where one is chosen.
    QString programFor(Program program);
    QNetworkAccessManager m_network;
    std::unique_ptr<LocalStorage> m_storage;
    std::unique_ptr<Autostart> m_autostart;
    ColorScheme *m_colorScheme = nullptr;
    QPointer<QWidget> m_window;
    QPointer<Tray> m_tray;
    QList<QPointer<DesktopChildProcess>> m_children;
    quint64 m_nextChildId = 1;
    // Ports freeLoopbackPort() handed out lately: the system may offer a closed probe's port again at
    // once, before the child that was given it listens there.
    QList<quint16> m_handedPorts;
    std::function<void()> m_releaseInstanceLock;
    Updater *m_updater = nullptr;
    SystemPower *power();
    SystemPower *m_power = nullptr;
    NetworkWatch *m_networkWatch = nullptr;
};

} // namespace skein
