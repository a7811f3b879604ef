#pragma once

#include "host.h"
#include "hostpaths.h"
#include "loopbackgate.h"

#include <QHash>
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
class LoopbackLink;
class MountTableWatch;
class NetworkWatch;
class Notifier;
class SystemPower;
class Tray;
class Updater;

class HostParts;

/*! \brief The Qt implementation of the host facilities. Every request is checked against the
    built-in permission scopes before anything is done. The page sees it through parts() (one
    object per part of Host, each passing on to the members here). */
class DesktopHost : public QObject {
    Q_OBJECT
public:
    explicit DesktopHost(HostPaths paths, QObject *parent = nullptr);
    ~DesktopHost() override;

    /*! \brief The host as the page sees it; the parts live as long as this object. */
    Host parts() const;
    operator Host() const { return parts(); } // NOLINT(google-explicit-constructor): the page takes a Host

    /*! \brief The window that showMainWindow() and hideMainWindow() act on (none: both do nothing). */
    void setMainWindow(QWidget *window);
    /*! \brief The tray icon the tooltip, the page's menu entries and the emblem go to, and whose
        chosen entries come back as trayItemTriggered(). Notifications go to the system's notification
        service, and to this icon's balloon where there is none; without either they are only logged. */
    void setTray(Tray *tray);
    /*! \brief Called by relaunch() before the new instance starts, to release the single-instance lock. */
    void setReleaseInstanceLock(std::function<void()> release);
    const HostPaths &paths() const { return m_paths; }

    /*! \brief Exit clean-up: asks every live child to end, gives them at most the grace time in all,
        then kills what remains. Blocks; no child event reaches the page any more. */
    void shutdownChildren();
    /*! \brief Live children started through command(), for diagnosis and tests. */
    int liveChildCount() const;

    virtual ChildProcess *command(Program program, const QStringList &args,
                                  const QMap<QString, QString> &extraEnv = {});
    virtual QCoro::Task<ProcessOutput> run(Program program, const QStringList &args);
    virtual int childEndGraceMs();
    virtual std::optional<QList<MountTableEntry>> mountTable();
    virtual QCoro::Task<bool> probeFolder(QString path, int timeoutMs);
    virtual QCoro::Task<FolderState> folderState(QString path, int timeoutMs);
    virtual void makeFolder(const QString &path);

    virtual QString readTextFile(const QString &path);
    virtual void writeTextFile(const QString &path, const QString &contents);

    virtual QString dataDir();
    virtual QString joinPath(const QString &a, const QString &b);
    virtual QString appVersion();
    virtual QString hostVersion();
    virtual OsType osType();

    virtual PortHolder portHolder(quint16 port, qint64 pid);
    virtual quint16 freeLoopbackPort();
    virtual QList<FolderHolder> folderHolders(const QString &path);
    virtual QCoro::Task<HttpResponse> http(HttpRequest request);
    TokenGate &tokenGate() { return m_gate; }

    virtual void openWithSystem(const QString &pathOrUrl);
    virtual QCoro::Task<> messageDialog(const QString &title, const QString &text);
    virtual void writeClipboard(const QString &text);
    virtual QCoro::Task<std::optional<QString>> saveTextFileAs(QString title, QString suggestedName, QString contents);
    virtual ServerProgram serverProgram();
    virtual void setServerProgram(const QString &path);
    virtual QCoro::Task<std::optional<QString>> chooseProgramFile(QString title);
    virtual QCoro::Task<std::optional<QString>> chooseFolder(QString title, QString start);
    virtual QCoro::Task<std::optional<QString>> saveFileAs(QString title, QString suggestedName, QByteArray contents);
    virtual QCoro::Task<SystemFacts> systemFacts();
    virtual void notify(const Notification &notification);
    virtual void setTrayToolTip(const QString &text);
    virtual void setTrayMenu(const QList<TrayMenuItem> &items);
    virtual void setTrayFixedTexts(const QString &show, const QString &quit);
    virtual void setTrayAttention(bool attention);

    virtual std::optional<QString> storageGet(const QString &key);
    virtual void storageSet(const QString &key, const QString &value);
    virtual void storageRemove(const QString &key);
    virtual QStringList storageKeys();
    virtual QList<UnreadableValue> unreadableStorage();
    virtual UnreadableValue keepUnreadable(const QString &key, bool inPart, int kept);

    virtual QStringList preferredLanguages();
    virtual bool darkScheme();

    virtual void showMainWindow();
    virtual void hideMainWindow();
    virtual QCoro::Task<bool> launchAtLogin();
    virtual QCoro::Task<> setLaunchAtLogin(bool enabled);

    virtual bool updatesFromPackageManager();
    virtual bool hasUpdateSource();
    virtual QCoro::Task<std::optional<UpdateInfo>> checkUpdate();
    virtual QCoro::Task<> installUpdate(UpdateInfo update);
    virtual void cancelUpdate();
    virtual QCoro::Task<> relaunch();

    virtual void holdShutdown(const QString &reason);
    virtual void releaseShutdown();

Q_SIGNALS:
    void secondLaunch(const QStringList &args, const QString &folder);
    void darkSchemeChanged(bool dark);
    void trayItemTriggered(const QString &id);
    void notificationAction(const QString &actionId);
    void ending();
    void updateProgress(const skein::UpdateProgress &progress);
    void systemGoingDown();
    void systemResumed();
    void networkRestored();
    void mountTableChanged();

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
    Notifier *m_notifier = nullptr;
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
    MountTableWatch *mountTableWatch();
    MountTableWatch *m_mountTable = nullptr;
    QHash<quint16, QPointer<LoopbackLink>> m_links; // kept connections to rclone's remote controls
    std::unique_ptr<HostParts> m_parts;
    gate::LoopbackGate m_gate;
};

} // namespace skein
