/*
 * Lists the tabs, pairing each key with a function that makes its view.
 */
#include "shell/viewmodules.h"

#include "shell/view.h"
#include "views/home/page.h"
#include "views/mount/page.h"
#include "views/settings/page.h"
#include "views/storage/page.h"

namespace skein {

namespace {
// Nothing is constructed here: the view comes into being when create is called, with the context
// and parent given then.
template <typename V> ViewModule module(const QString &key)
{
    return {key, [](PageContext context, QWidget *parent) -> View * { return new V(context, parent); }};
}

} // namespace

// One line per tab, in the tab bar's order.
QList<ViewModule> viewModules()
{
    return {
        module<HomeView>(QStringLiteral("home")),
        module<MountView>(QStringLiteral("mount")),
        module<StorageView>(QStringLiteral("storage")),
        module<SettingsView>(QStringLiteral("settings")),
    };
}

} // namespace skein
