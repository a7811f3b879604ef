/*
 * Splits the one DesktopHost into the parts the page uses: processes, files, system, desktop, tray
 * and updates. Calls go down: a part holds a reference to the host and hands arguments and results
 * through, so checks and state stay with the host, which has to outlive its parts. Signals come
 * up: the host's signals are linked to the part's own, in the constructors where the host starts
 * nothing for a listener, and on first use in NativeSystem, where listening starts a watcher.
 */
#include "hostparts.h"

#include "desktophost.h"

#include <QMetaMethod>

#include <utility>

namespace skein {

NativeProcesses::NativeProcesses(DesktopHost &host) : m_host(host)
{
    // A signal linked straight to a signal: with both objects in one thread, the host's emit
    // returns only after the page's directly connected listeners have run.
    connect(&host, &DesktopHost::ending, this, &Processes::ending);
}
// The part keeps no record of the child; counting the live ones and ending them at exit stays with
// DesktopHost.
ChildProcess *NativeProcesses::command(Program program, const QStringList &args, const QMap<QString, QString> &extraEnv)
{
    return m_host.command(program, args, extraEnv);
}
QCoro::Task<ProcessOutput> NativeProcesses::run(Program program, const QStringList &args)
{
    // Not a coroutine itself: the host's task is returned as it is, and args goes on by reference
    // with no copy made here.
    return m_host.run(program, args);
}
int NativeProcesses::childEndGraceMs()
{
    return m_host.childEndGraceMs();
}
ServerProgram NativeProcesses::serverProgram()
{
    return m_host.serverProgram();
}
void NativeProcesses::setServerProgram(const QString &path)
{
    m_host.setServerProgram(path);
}

// This part links no signals and only forwards; an exception from the host would reach the page's
// call unchanged.
QString NativeFiles::readTextFile(const QString &path)
{
    return m_host.readTextFile(path);
}
void NativeFiles::writeTextFile(const QString &path, const QString &contents)
{
    m_host.writeTextFile(path, contents);
}
QString NativeFiles::dataDir()
{
    return m_host.dataDir();
}
QString NativeFiles::joinPath(const QString &a, const QString &b)
{
    return m_host.joinPath(a, b);
}
// The optional passes through untouched, so a missing value stays distinct from a stored empty
// string.
std::optional<QString> NativeFiles::storageGet(const QString &key)
{
    return m_host.storageGet(key);
}
void NativeFiles::storageSet(const QString &key, const QString &value)
{
    m_host.storageSet(key, value);
}
void NativeFiles::storageRemove(const QString &key)
{
    m_host.storageRemove(key);
}
QStringList NativeFiles::storageKeys()
{
    return m_host.storageKeys();
}
QList<UnreadableValue> NativeFiles::unreadableStorage()
{
    return m_host.unreadableStorage();
}
UnreadableValue NativeFiles::keepUnreadable(const QString &key, bool inPart, int kept)
{
    return m_host.keepUnreadable(key, inPart, kept);
}

std::optional<QList<MountTableEntry>> NativeSystem::mountTable()
{
    return m_host.mountTable();
}
QCoro::Task<bool> NativeSystem::probeFolder(QString path, int timeoutMs)
{
    // path is moved into the host's by-value parameter, which saves a copy; it must not be read
    // here afterwards.
    return m_host.probeFolder(std::move(path), timeoutMs);
}
QCoro::Task<FolderState> NativeSystem::folderState(QString path, int timeoutMs)
{
    return m_host.folderState(std::move(path), timeoutMs);
}
void NativeSystem::makeFolder(const QString &path)
{
    m_host.makeFolder(path);
}
PortHolder NativeSystem::portHolder(quint16 port, qint64 pid)
{
    return m_host.portHolder(port, pid);
}
QList<FolderHolder> NativeSystem::folderHolders(const QString &path)
{
    return m_host.folderHolders(path);
}
quint16 NativeSystem::freeLoopbackPort()
{
    return m_host.freeLoopbackPort();
}
QCoro::Task<HttpResponse> NativeSystem::http(HttpRequest request)
{
    return m_host.http(std::move(request));
}
TokenGate &NativeSystem::tokenGate()
{
    // Not virtual in the host, unlike the other methods called here, and returned by reference:
    // page and host work on the same gate.
    return m_host.tokenGate();
}
QString NativeSystem::appVersion()
{
    return m_host.appVersion();
}
QString NativeSystem::hostVersion()
{
    return m_host.hostVersion();
}
OsType NativeSystem::osType()
{
    return m_host.osType();
}
QCoro::Task<SystemFacts> NativeSystem::systemFacts()
{
    return m_host.systemFacts();
}
void NativeSystem::holdShutdown(const QString &reason)
{
    m_host.holdShutdown(reason);
}
void NativeSystem::releaseShutdown()
{
    m_host.releaseShutdown();
}
// Qt calls this when something connects to a signal of this part. The connection made to the host
// in turn runs DesktopHost::connectNotify(), which starts the matching watcher; linking in a
// constructor instead would start the watchers whether or not the page listens.
void NativeSystem::connectNotify(const QMetaMethod &signal)
{
    // The exchange comes after the signal test, so a flag is set only by its own signals. Example:
    // connecting to systemResumed turns m_power from false to true and links both power signals; a
    // later connection to systemGoingDown gets true back, matches no other branch and links
    // nothing. Without the flags each further connection would add a link, and one event would be
    // emitted several times.
    if ((signal == QMetaMethod::fromSignal(&System::systemGoingDown) ||
         signal == QMetaMethod::fromSignal(&System::systemResumed)) &&
        !std::exchange(m_power, true)) {
        connect(&m_host, &DesktopHost::systemGoingDown, this, &System::systemGoingDown);
        connect(&m_host, &DesktopHost::systemResumed, this, &System::systemResumed);
    } else if (signal == QMetaMethod::fromSignal(&System::networkRestored) && !std::exchange(m_network, true)) {
        connect(&m_host, &DesktopHost::networkRestored, this, &System::networkRestored);
    } else if (signal == QMetaMethod::fromSignal(&System::mountTableChanged) && !std::exchange(m_mounts, true)) {
        connect(&m_host, &DesktopHost::mountTableChanged, this, &System::mountTableChanged);
    }
    System::connectNotify(signal);
}

NativeDesktop::NativeDesktop(DesktopHost &host) : m_host(host)
{
    // The function-pointer form lets the compiler check the arguments: a host parameter that
    // cannot convert to the part's fails to build here instead of failing at run time.
    connect(&host, &DesktopHost::secondLaunch, this, &Desktop::secondLaunch);
    connect(&host, &DesktopHost::darkSchemeChanged, this, &Desktop::darkSchemeChanged);
}
void NativeDesktop::openWithSystem(const QString &pathOrUrl)
{
    m_host.openWithSystem(pathOrUrl);
}
QCoro::Task<> NativeDesktop::messageDialog(const QString &title, const QString &text)
{
    return m_host.messageDialog(title, text);
}
void NativeDesktop::writeClipboard(const QString &text)
{
    m_host.writeClipboard(text);
}
QCoro::Task<std::optional<QString>> NativeDesktop::saveTextFileAs(QString title, QString suggestedName,
                                                                  QString contents)
{
    return m_host.saveTextFileAs(std::move(title), std::move(suggestedName), std::move(contents));
}
QCoro::Task<std::optional<QString>> NativeDesktop::saveFileAs(QString title, QString suggestedName, QByteArray contents)
{
    return m_host.saveFileAs(std::move(title), std::move(suggestedName), std::move(contents));
}
QCoro::Task<std::optional<QString>> NativeDesktop::chooseFolder(QString title, QString start)
{
    return m_host.chooseFolder(std::move(title), std::move(start));
}
QCoro::Task<std::optional<QString>> NativeDesktop::chooseProgramFile(QString title)
{
    return m_host.chooseProgramFile(std::move(title));
}
QStringList NativeDesktop::preferredLanguages()
{
    return m_host.preferredLanguages();
}
bool NativeDesktop::darkScheme()
{
    return m_host.darkScheme();
}
void NativeDesktop::showMainWindow()
{
    m_host.showMainWindow();
}
void NativeDesktop::hideMainWindow()
{
    m_host.hideMainWindow();
}
QCoro::Task<bool> NativeDesktop::launchAtLogin()
{
    return m_host.launchAtLogin();
}
QCoro::Task<> NativeDesktop::setLaunchAtLogin(bool enabled)
{
    return m_host.setLaunchAtLogin(enabled);
}

NativeTrayIcon::NativeTrayIcon(DesktopHost &host) : m_host(host)
{
    // The way back for setTrayMenu() and notify(): a chosen entry or action arrives as its id.
    connect(&host, &DesktopHost::trayItemTriggered, this, &TrayIcon::trayItemTriggered);
    connect(&host, &DesktopHost::notificationAction, this, &TrayIcon::notificationAction);
}
void NativeTrayIcon::notify(const Notification &notification)
{
    m_host.notify(notification);
}
void NativeTrayIcon::setTrayToolTip(const QString &text)
{
    m_host.setTrayToolTip(text);
}
void NativeTrayIcon::setTrayMenu(const QList<TrayMenuItem> &items)
{
    m_host.setTrayMenu(items);
}
void NativeTrayIcon::setTrayFixedTexts(const QString &show, const QString &quit)
{
    m_host.setTrayFixedTexts(show, quit);
}
void NativeTrayIcon::setTrayAttention(bool attention)
{
    m_host.setTrayAttention(attention);
}

NativeUpdates::NativeUpdates(DesktopHost &host) : m_host(host)
{
    // This link does not create the updater. The host connects to the updater when a check or
    // install first needs it, so the path to the page is already in place when the first progress
    // arrives.
    connect(&host, &DesktopHost::updateProgress, this, &Updates::updateProgress);
}
bool NativeUpdates::updatesFromPackageManager()
{
    return m_host.updatesFromPackageManager();
}
bool NativeUpdates::hasUpdateSource()
{
    return m_host.hasUpdateSource();
}
QCoro::Task<std::optional<UpdateInfo>> NativeUpdates::checkUpdate()
{
    return m_host.checkUpdate();
}
QCoro::Task<> NativeUpdates::installUpdate(UpdateInfo update)
{
    // The host's installUpdate() is a coroutine that takes update by value, so the moved data
    // lives on in its frame after this function has returned.
    return m_host.installUpdate(std::move(update));
}
void NativeUpdates::cancelUpdate()
{
    m_host.cancelUpdate();
}
QCoro::Task<> NativeUpdates::relaunch()
{
    return m_host.relaunch();
}

} // namespace skein
