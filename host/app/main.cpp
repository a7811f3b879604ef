// The composition root: builds the facilities, the tray and the window, wires them, and only then
// starts the event loop.

#include "desktophost.h"
#include "hostconfig.h"
#include "hostlog.h"
#include "hostpaths.h"
#include "mainwindow.h"
#include "singleinstance.h"
#include "startupmarker.h"
#include "terminationsignals.h"
#include "tray.h"
#include "updater.h"
#include "updaterinstall.h"

#include "locales/i18n.h"
#include "mounts/mountstore.h"
#include "server/serverstore.h"
#include "shell/errorboundary.h"
#include "shell/mainlayout.h"
#include "shell/pageframe.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>

using namespace skein;

namespace {

int runApplication(QApplication &app, SingleInstance &instance)
{
    Tray tray;
    instance.listen();

    DesktopHost host(HostPaths::standard());
    host.setTray(&tray);
    host.setReleaseInstanceLock([&instance] { instance.release(); });
    QObject::connect(&instance, &SingleInstance::secondLaunch, &host, [&host](QStringList args, QString cwd) {
        std::printf("%s\n", qPrintable(secondLaunchLine(config::productName, args, cwd)));
        std::fflush(stdout);
        Q_EMIT host.secondLaunch(args, cwd);
    });

    // The page: its stores first (they outlive the window and its views), the language chosen at once.
    I18n i18n(host);
    ServerStore server(host);
    MountStore mounts(host, server);

    MainWindow window;
    tray.attach(&window);
    host.setMainWindow(&window);

    // The page's frame goes in last and starts once everything is wired.
    auto *page = new PageFrame(host, i18n, server, &mounts);
    window.setContent(page);

    // Quit, and SIGTERM or SIGINT (logout, a service manager, Ctrl-C) alike: the mounts stop first,
    // their queued uploads given their time, then every child ends and the program exits. Asked
    // again meanwhile, it ends at once.
    bool quitting = false;
    const auto quit = [&host, &mounts, page, &quitting] {
        const auto end = [&host] {
            host.shutdownChildren();
            QCoreApplication::exit(0);
        };
        if (std::exchange(quitting, true)) {
            end();
            return;
        }
        if (mounts.hasQueuedUploads()) {
            // Visible progress: the Mount tab shows what is still uploading.
            host.showMainWindow();
            if (MainLayout *layout = page->mainLayout())
                layout->select(QStringLiteral("mount"));
        }
        mounts.unmountAll().then(end, [end](const std::exception &e) {
            qCWarning(lcHost) << "stopping the mounts at quit:" << e.what();
            end();
        });
    };
    QObject::connect(&tray, &Tray::quitRequested, &host, quit);
    onTerminationSignal(&host, quit);

    page->start();
    // Off the way to the first paint: the window waits for the server's version anyway.
    QTimer::singleShot(0, &host, [] { removeStaleUpdates(updater::defaultInstallDir()); });
    reportStartupWhenShown(&window, [page] { return page->state() == PageFrame::State::Ready; });

    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setApplicationName(config::productName);
    QCoreApplication::setApplicationVersion(config::version);
    // Asked by scripts/release and by people; answered before anything else starts.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s %s\n", qPrintable(config::productName), qPrintable(config::version));
        return 0;
    }
    // A second launch hands over before it connects to the window system, so it ends at once.
    SingleInstance instance(config::identifier);
    if (!instance.claim()) {
        QCoreApplication app(argc, argv);
        if (!instance.handOver(QCoreApplication::arguments(), QDir::currentPath()))
            std::fprintf(stderr, "%s is already running, but it did not answer; this launch ends here.\n",
                         qPrintable(config::productName));
        return 0;
    }
    GuardedApplication app(argc, argv); // catches a failure in an event handler for the page's error boundary
    QGuiApplication::setDesktopFileName(config::desktopEntryId); // ties the window to the installed entry
    QApplication::setQuitOnLastWindowClosed(false);              // closing the window only hides it
    try {
        return runApplication(app, instance);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "error while running the application: %s\n", e.what());
        std::abort();
    }
}
