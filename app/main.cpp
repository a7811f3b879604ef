// The composition root: builds the facilities, the session, the tray and the window, wires them,
// and only then starts the session and the event loop. The tab list lives here alone.

#include "desktophost.h"
#include "hostconfig.h"
#include "hostlog.h"
#include "hostpaths.h"
#include "mainwindow.h"
#include "singleinstance.h"
#include "startupmarker.h"
#include "startupsteps.h"
#include "tabs.h"
#include "terminationsignals.h"
#include "tray.h"
#include "updater.h"
#include "updaterinstall.h"

#include "core/pageerror.h"
#include "locales/i18n.h"
#include "session/commandline.h"
#include "session/instancecommands.h"
#include "session/session.h"
#include "settings/preferences.h"
#include "shell/errorboundary.h"
#include "shell/mainlayout.h"
#include "shell/pageframe.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSessionManager>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>

using namespace skein;

namespace {

// The language of what a launch that only answers, hands over or asks says on its terminal: the one
// the running program stored, else the system's. Read only: such a launch writes nothing.
QString launchLanguage()
{
    static const QString language = [] {
        QString stored;
        QFile file(HostPaths::standardStorageFile());
        if (file.size() < (1 << 20) && file.open(QIODevice::ReadOnly))
            stored = QJsonDocument::fromJson(file.readAll()).object().value(Preferences::languageKey).toString();
        return I18n::chooseLanguage(stored, QLocale::system().uiLanguages());
    }();
    return language;
}

QString launchText(const char *key, QVariantMap values = {})
{
    values.insert(QStringLiteral("product"), config::productName);
    return I18n::translateIn(launchLanguage(), QString::fromLatin1(key), values);
}

// A command may wait for queued uploads (60 s) and for a mount to answer.
constexpr int kCommandWaitMs = 180000;

QCoro::Task<> answerCommand(QPointer<PendingCommand> pending, Session *session, CommandLine line, QString cwd)
{
    try {
        const QString output = co_await runInstanceCommand(*session, line, cwd);
        if (pending)
            pending->respond(true, output);
    } catch (const std::exception &e) {
        if (pending)
            pending->respond(false, errorDisplayText(e, session->i18n().translator()));
    }
}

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

    // The page: the running system first (it outlives the window and its views), the language
    // chosen at once.
    Preferences prefs(host);
    I18n i18n(host, prefs);
    Session session(host, prefs, i18n);

    MainWindow window;
    // With no tray to bring it back, closing only minimises.
    window.setTrayShown([&tray] { return tray.available(); });
    tray.attach(&window);
    host.setMainWindow(&window);

    auto *page = new PageFrame(session);
    page->setModules(programTabs());
    window.setContent(page);

    // Quit, SIGTERM or SIGINT (a service manager, Ctrl-C) and the desktop session ending alike: the
    // session goes down cleanly (the mounts first, their queued uploads given their time, then the
    // server), then every child the host still holds ends and the program exits. Asked again
    // meanwhile, it ends at once.
    bool quitting = false;
    const auto quit = [&host, &session, &quitting] {
        const auto end = [&host] {
            host.shutdownChildren();
            QCoreApplication::exit(0);
        };
        if (std::exchange(quitting, true)) {
            end();
            return;
        }
        session.stop().then(end);
    };
    // Visible progress: the Mount tab shows what is still uploading.
    QObject::connect(&session, &Session::waitingForUploads, page, [&host, page] {
        host.showMainWindow();
        if (MainLayout *layout = page->mainLayout())
            layout->select(QStringLiteral("mount"));
    });
    QObject::connect(&tray, &Tray::quitRequested, &host, quit);
    // Another launch's command-line action, against this running program.
    QObject::connect(
        &instance, &SingleInstance::commandReceived, &host, [&host, &session, quit](PendingCommand *pending) {
            const CommandLine line = parseCommandLine(pending->words());
            switch (line.action) {
            case CommandLine::Action::Show:
                host.showMainWindow();
                pending->respond(true, QString());
                return;
            case CommandLine::Action::Quit:
                pending->respond(true, QString());
                quit();
                return;
            default:
                break;
            }
            if (!line.actsOnInstance()) {
                pending->respond(false, line.error.isEmpty()
                                            ? session.i18n().translate(QStringLiteral("error_not_for_instance"))
                                            : line.error);
                return;
            }
            answerCommand(pending, &session, line, pending->cwd());
        });
    onTerminationSignal(&host, quit);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &host, [quit](QSessionManager &manager) {
        // Logging out or shutting down: nothing to ask the user, the way down is the same as Quit's.
        manager.release();
        quit();
    });

    reportMountSteps(session);
    page->start();
    session.start();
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
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine line = parseCommandLine(arguments);
    // Answered before anything else starts (--version is asked by scripts/release).
    switch (line.action) {
    case CommandLine::Action::Invalid:
        std::fprintf(stderr, "%s: %s\n", qPrintable(config::productName),
                     qPrintable(commandLineError(line, launchLanguage())));
        return 2;
    case CommandLine::Action::Help:
        std::printf("%s", qPrintable(commandLineHelp(config::productName, launchLanguage())));
        return 0;
    case CommandLine::Action::Version:
        std::printf("%s %s\n", qPrintable(config::productName), qPrintable(config::version));
        return 0;
    default:
        break;
    }
    // A second launch hands over before it connects to the window system, so it ends at once.
    SingleInstance instance(config::identifier);
    if (!instance.problem().isEmpty()) {
        // Another user could answer or squat a lock or socket in a shared place: none is used.
        const Translate inLanguage = [](const QString &key, const QVariantMap &values) {
            return I18n::translateIn(launchLanguage(), key, values);
        };
        std::fprintf(stderr, "%s\n",
                     qPrintable(launchText("launch_cannot_start", {{QStringLiteral("problem"),
                                                                    failureText(*instance.failure(), inLanguage)}})));
        return 1;
    }
    if (!instance.claim()) {
        if (line.actsOnInstance()) {
            QCoreApplication app(argc, argv);
            const auto reply = instance.sendCommand(line.words(), QDir::currentPath(), kCommandWaitMs);
            if (!reply) {
                std::fprintf(stderr, "%s\n", qPrintable(launchText("launch_no_answer")));
                return 1;
            }
            if (reply->running) {
                if (!reply->text.isEmpty())
                    std::fprintf(reply->ok ? stdout : stderr, "%s\n", qPrintable(reply->text));
                return reply->ok ? 0 : 1;
            }
            // The lock's holder was only asking too, and is gone: nothing runs (said below).
        } else {
            const auto handedOver = [&] {
                QCoreApplication app(argc, argv);
                return instance.handOver(QCoreApplication::arguments(), QDir::currentPath());
            }();
            if (handedOver == SingleInstance::HandOver::Unanswered)
                std::fprintf(stderr, "%s\n", qPrintable(launchText("launch_handover_no_answer")));
            if (handedOver != SingleInstance::HandOver::Claimed)
                return 0;
            // The lock was held by a launch that only asked a question: this one is the program.
        }
    }
    if (line.actsOnInstance()) {
        instance.release();
        std::fprintf(stderr, "%s\n", qPrintable(launchText("launch_not_running")));
        return 1;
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
