// The composition root: builds the facilities, the tray and the window, wires them, and only then
// starts the event loop.

#include "desktophost.h"
#include "hostconfig.h"
#include "hostpaths.h"
#include "mainwindow.h"
#include "singleinstance.h"
#include "tray.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

#include <cstdio>
#include <exception>

using namespace skein;

namespace {

// Until the page's frame is in the window, show the window as the page's start would.
void installPlaceholderPage(MainWindow &window, DesktopHost &host)
{
    window.setContent(createPlaceholderContent());
    QTimer::singleShot(0, &host, [&host] { host.invoke(QStringLiteral("show_main")); });
}

int runApplication(QApplication &app, SingleInstance &instance)
{
    Tray tray;
    instance.listen();

    DesktopHost host(HostPaths::standard());
    host.setReleaseInstanceLock([&instance] { instance.release(); });
    QObject::connect(&instance, &SingleInstance::secondLaunch, &host, [&host](QStringList args, QString cwd) {
        std::printf("%s\n", qPrintable(secondLaunchLine(config::productName, args, cwd)));
        std::fflush(stdout);
        Q_EMIT host.hostEvent(QStringLiteral("single-instance"),
                              {{QStringLiteral("args"), args}, {QStringLiteral("cwd"), cwd}});
    });

    MainWindow window;
    tray.attach(&window);
    QObject::connect(&tray, &Tray::quitRequested, &host, [&host] {
        host.shutdownChildren();
        QCoreApplication::exit(0);
    });
    host.setMainWindow(&window);

    installPlaceholderPage(window, host);

    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setApplicationName(config::productName);
    QCoreApplication::setApplicationVersion(config::version);
    // A second launch hands over before it connects to the window system, so it ends at once.
    SingleInstance instance(config::identifier);
    if (!instance.claim()) {
        QCoreApplication app(argc, argv);
        return instance.handOver(QCoreApplication::arguments(), QDir::currentPath()) ? 0 : 1;
    }
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false); // closing the window only hides it
    try {
        return runApplication(app, instance);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "error while running the application: %s\n", e.what());
        std::abort();
    }
}
