/*
 * Checks for, installs and cancels updates through one Updater that is made on first need, belongs
 * to the host and reports its progress through the host's signal.
 */
#include "desktophost.h"

#include "hostconfig.h"
#include "updater.h"
#include "updaterinstall.h"

#include <algorithm>

// The updater's check and install, with the build's sources and release key.

namespace skein {

namespace {

// slot refers to the host's m_updater, so later calls find the object and progress is connected
// only once.
Updater *ensureUpdater(Updater *&slot, DesktopHost *owner)
{
    if (!slot) {
        slot = new Updater(config::updateSources(), releasePublicKey(), updater::defaultInstallDir(), owner);
        QObject::connect(slot, &Updater::progress, owner, &DesktopHost::updateProgress);
    }
    return slot;
}

} // namespace

bool DesktopHost::updatesFromPackageManager()
{
    return updater::isPackageManaged(updater::defaultInstallDir());
}

bool DesktopHost::hasUpdateSource()
{
    const QStringList sources = config::updateSources();
    // One real address among placeholders is enough for true; an empty list gives false.
    return std::any_of(sources.cbegin(), sources.cend(),
                       [](const QString &source) { return !updater::isPlaceholderAddress(source); });
}

QCoro::Task<std::optional<UpdateInfo>> DesktopHost::checkUpdate()
{
    std::optional<UpdateInfo> found = co_await ensureUpdater(m_updater, this)->check(appVersion());
    co_return found;
}

QCoro::Task<> DesktopHost::installUpdate(UpdateInfo update)
{
    co_await ensureUpdater(m_updater, this)->install(std::move(update));
}

void DesktopHost::cancelUpdate()
{
    // With no updater nothing has been started, so there is nothing to cancel.
    if (m_updater)
        m_updater->cancel();
}

} // namespace skein
