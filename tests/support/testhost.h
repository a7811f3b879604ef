#pragma once

// The one host of the page's suites: the real DesktopHost in temporary folders. Only what cannot
// run in a test is replaced, and each records what was asked of it: opening with the system (a
// browser or file manager), the native message dialog, the system's colour scheme and preferred
// languages, starting the program anew and ending it (the relaunch), and the updater, which is
// either a real one with loopback sources and a test key or scripted answers that can be held.
// It can also record the programs run and the HTTP requests sent through it.

#include "desktophost.h"
#include "updater.h"

#include <QList>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace skein::test {

class TestHost : public DesktopHost {
    Q_OBJECT
public:
    using Paths = HostPaths;

    /*! \brief Data in \a root/data, local storage in \a root/storage.json, sidecars from \a programDir. */
    explicit TestHost(const QString &root, const QString &programDir = QStringLiteral(SKEIN_BIN_DIR));
    explicit TestHost(HostPaths paths);

    // Opening with the system: recorded; refused with a HostError when refuseOpening is set.
    void openWithSystem(const QString &pathOrUrl) override;
    QStringList opened;
    bool refuseOpening = false;

    // The native message dialog: recorded as {title, text}.
    QCoro::Task<> messageDialog(const QString &title, const QString &text) override;
    QList<QStringList> dialogs;

    // Notifications: recorded as {title, text} and whole, then sent as the real host sends them.
    void notify(const Notification &notification) override;
    QList<QStringList> notifications;
    QList<Notification> sentNotifications;

    // The system's colour scheme (no desktop portal runs in a test): light until setDark().
    bool darkScheme() override { return m_dark; }
    void setDark(bool dark);

    // The system's preferred languages: the real ones unless set.
    QStringList preferredLanguages() override;
    std::optional<QStringList> languages;

    // Programs run and HTTP requests sent, recorded and passed on to the real host.
    QCoro::Task<ProcessOutput> run(Program program, const QStringList &args) override;
    QCoro::Task<HttpResponse> http(HttpRequest request) override;
    QList<QStringList> runs; // the program's name ("server", "rclone", "umount", "fusermount"), its arguments
    QStringList urls;
    std::function<void()> afterRun; // called as each program run to completion ends, before its caller resumes

    // The updater: the real one when set, else the scripted answers below.
    std::unique_ptr<Updater> updater;
    std::optional<UpdateInfo> checkAnswer;
    std::optional<QString> checkError;
    std::optional<QString> installError;
    bool holdUpdater = false; // checks and installs wait for release()
    int checks = 0;
    QList<UpdateInfo> installs;
    void release();
    QCoro::Task<std::optional<UpdateInfo>> checkUpdate() override;
    QCoro::Task<> installUpdate(UpdateInfo update) override;
    void cancelUpdate() override;
    // What the install says of its package manager (the real answer is the install folder's).
    bool packageManaged = false;
    bool updatesFromPackageManager() override { return packageManaged; }
    // Whether the build names a real update source (the test build's own are placeholders).
    bool updateSource = true;
    bool hasUpdateSource() override { return updater || updateSource; }
    // What the system is said to offer; the real facts when unset.
    std::optional<SystemFacts> facts;
    QCoro::Task<SystemFacts> systemFacts() override;

    // The relaunch: starting the program anew and ending this one, recorded.
    bool startSucceeds = true;
    int starts = 0;
    QList<int> quits;

Q_SIGNALS:
    void released();

protected:
    bool startDetachedCopy() override;
    void quitApplication(int status) override;

private:
    bool m_dark = false;
};

} // namespace skein::test
