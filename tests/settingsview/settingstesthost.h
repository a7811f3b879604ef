#pragma once

// The real DesktopHost in temporary folders. Replaced and recorded: starting the program anew
// and ending it (a relaunch cannot run inside a test). The updater is either the real one with
// loopback sources and a test key, or scripted answers that can be held until released.

#include "desktophost.h"
#include "updater.h"

#include <QCoroSignal>
#include <QStringList>

#include <memory>
#include <optional>

namespace skein::test {

class SettingsTestHost : public DesktopHost {
    Q_OBJECT
public:
    explicit SettingsTestHost(const QString &root)
        : DesktopHost(HostPaths{QStringLiteral(SKEIN_BIN_DIR), root + QStringLiteral("/data"),
                                root + QStringLiteral("/storage.json")})
    {}

    // When set, checks and installs go to this real updater.
    std::unique_ptr<Updater> updater;
    // Scripted updater.
    std::optional<UpdateInfo> checkAnswer;
    std::optional<QString> checkError;
    std::optional<QString> installError;
    bool holdUpdater = false;
    int checks = 0;
    QList<UpdateInfo> installs;

    // What the install says of its package manager (the real answer is the install folder's).
    bool packageManaged = false;
    bool updatesFromPackageManager() override { return packageManaged; }

    // Recorded relaunch.
    bool startSucceeds = true;
    int starts = 0;
    QList<int> quits;

    QCoro::Task<std::optional<UpdateInfo>> checkUpdate() override
    {
        ++checks;
        if (updater)
            co_return co_await updater->check(QStringLiteral("0.1.0"));
        if (holdUpdater)
            co_await qCoro(this, &SettingsTestHost::released);
        if (checkError)
            throw HostError(*checkError);
        co_return checkAnswer;
    }
    QCoro::Task<> installUpdate(UpdateInfo update) override
    {
        installs.append(update);
        if (updater) {
            connect(updater.get(), &Updater::progress, this, &Host::updateProgress, Qt::UniqueConnection);
            co_await updater->install(update);
            co_return;
        }
        if (holdUpdater)
            co_await qCoro(this, &SettingsTestHost::released);
        if (installError)
            throw HostError(*installError);
    }
    void cancelUpdate() override
    {
        if (updater)
            updater->cancel();
    }
    void release()
    {
        holdUpdater = false;
        Q_EMIT released();
    }

Q_SIGNALS:
    void released();

protected:
    bool startDetachedCopy() override
    {
        ++starts;
        return startSucceeds;
    }
    void quitApplication(int status) override { quits.append(status); }
};

} // namespace skein::test
