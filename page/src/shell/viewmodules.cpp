#include "shell/viewmodules.h"

#include "shell/view.h"
#include "views/home/page.h"
#include "views/mount/page.h"
#include "views/settings/page.h"

namespace skein {

namespace {
template <typename V> ViewModule module(const QString &key)
{
    return {key, [](PageContext context, QWidget *parent) -> View * { return new V(context, parent); }};
}

ViewModule emptyModule(const QString &key)
{
    return {key, [key](PageContext context, QWidget *parent) -> View * { return new EmptyView(context, key, parent); }};
}
} // namespace

// One line per tab. A tab whose view is still to come shows an EmptyView.
QList<ViewModule> viewModules()
{
    return {
        module<HomeView>(QStringLiteral("home")),
        module<MountView>(QStringLiteral("mount")),
        emptyModule(QStringLiteral("storage")),
        module<SettingsView>(QStringLiteral("settings")),
    };
}

} // namespace skein
