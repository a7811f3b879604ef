/*
 * Pairs each tab's key with a factory, so listing the tabs constructs no view until a factory is
 * called.
 */
#include "tabs.h"

#include "views/home/page.h"
#include "views/mount/page.h"
#include "views/settings/page.h"
#include "views/storage/page.h"

namespace skein {

namespace {
template <typename V> ViewModule tab(const QString &key)
{
    return {key, [](PageContext context, QWidget *parent) -> View * { return new V(context, parent); }};
}
} // namespace

QList<ViewModule> programTabs()
{
    // The "mount" key is also what main.cpp selects while uploads are pending; change both
    // together.
    return {
        tab<HomeView>(QStringLiteral("home")),
        tab<MountView>(QStringLiteral("mount")),
        tab<StorageView>(QStringLiteral("storage")),
        tab<SettingsView>(QStringLiteral("settings")),
    };
}

} // namespace skein
