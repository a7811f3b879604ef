// The Mount tab with 200 mounts against 3, the whole program in one process (the session, the
// frame with its four tabs, the tray's menu and status) at the window's default size, on the real
// stand-in server, Debian's rclone and FUSE:
//   - first open: from choosing the Mount tab to its first complete drawing, wall and CPU time, and
//     what the process's resident memory grew by;
//   - one mount action: the program's own CPU time (the sidecars not counted) for mounting one of the
//     mounts until it answers and unmounting it again, the median of several rounds.
// The two list sizes alternate within one run, so each figure stands beside its anchor.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_mounttab [ROUNDS]

#include "desktophost.h"
#include "locales/i18n.h"
#include "mounts/mountstate.h"
#include "mounts/mountstore.h"
#include "server/serverstore.h"
#include "session/session.h"
#include "settings/preferences.h"
#include "shell/mainlayout.h"
#include "shell/pageframe.h"
#include "shell/view.h"
#include "tabs.h"

#include <QApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

using namespace skein;

namespace {

double cpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
            double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec)) /
           1000.0;
}

qint64 rssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

QCoro::Task<> settle(QCoro::Task<> task, QString *failure)
{
    try {
        co_await task;
    } catch (const std::exception &e) {
        *failure = QString::fromUtf8(e.what());
    }
}

struct Figures {
    double openWallMs = 0;
    double openCpuMs = 0;
    qint64 openRssKiB = 0;
    double actionCpuMs = 0;
    double actionWallMs = 0;
};

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

Figures runOnce(int count, int rounds)
{
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    QDir().mkpath(data);
    MountState state;
    for (int i = 0; i < count; ++i) {
        MountRecord record;
        record.id = newMountId();
        record.settings.src = QStringLiteral("/");
        record.settings.dst = dir.filePath(QStringLiteral("mnt-%1").arg(i));
        QDir().mkpath(record.settings.dst);
        state.mounts << record;
    }
    Figures figures;
    {
        DesktopHost host(HostPaths{QStringLiteral(SKEIN_BIN_DIR), data, dir.filePath(QStringLiteral("storage.json"))});
        host.storageSet(QStringLiteral("mount"), mountStateToStored(state));
        host.storageSet(Preferences::languageKey, QStringLiteral("en"));
        Preferences prefs(host);
        I18n i18n(host, prefs);
        auto session = std::make_unique<Session>(host, prefs, i18n);
        auto frame = std::make_unique<PageFrame>(*session);
        frame->setModules(programTabs());
        host.setMainWindow(frame.get());
        frame->resize(800, 744);
        frame->show();
        frame->start();
        session->start();
        if (!waitFor([&] { return frame->state() == PageFrame::State::Ready && session->server().pid() != -1; },
                     30000)) {
            std::fprintf(stderr, "the program did not start\n");
            std::exit(1);
        }
        // Settle: the Home tab drawn, the server's first lines in.
        waitFor([] { return false; }, 500);

        if (auto *view = frame->mainLayout()->view(QStringLiteral("mount")); view && view->isBuilt())
            std::fprintf(stderr, "the Mount tab was built before it was chosen\n");
        const qint64 rss0 = rssKiB();
        const double cpu0 = cpuMs();
        QElapsedTimer wall;
        wall.start();
        frame->mainLayout()->select(QStringLiteral("mount"));
        frame->grab(); // laid out and drawn in full
        figures.openWallMs = double(wall.nsecsElapsed()) / 1e6;
        figures.openCpuMs = cpuMs() - cpu0;
        figures.openRssKiB = rssKiB() - rss0;

        Mount *mount = session->mounts().mounts().first();
        QList<double> cpu;
        QList<double> wallMs;
        for (int round = 0; round < rounds; ++round) {
            waitFor([] { return false; }, 300);
            const double before = cpuMs();
            QElapsedTimer took;
            took.start();
            QString failure;
            QCoro::waitFor(settle(mount->mount(), &failure));
            const bool up = waitFor([&] { return mount->health() == MountHealth::Mounted; }, 30000);
            QCoro::waitFor(settle(mount->unmount(), &failure));
            // Down: its rclone ended and the end line is in.
            waitFor([&] { return mount->log()->entries().last().startsWith(QStringLiteral("mount finished")); }, 10000);
            if (!up || !failure.isEmpty()) {
                std::fprintf(stderr, "a mount action failed: %s\n", qPrintable(failure));
                std::exit(1);
            }
            cpu << cpuMs() - before;
            wallMs << double(took.nsecsElapsed()) / 1e6;
        }
        figures.actionCpuMs = median(cpu);
        figures.actionWallMs = median(wallMs);
        QString failure;
        QCoro::waitFor(settle(session->stop(), &failure));
        frame.reset();
        session.reset();
        host.shutdownChildren();
    }
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("skein.*.debug=false\nskein.*.info=false"));
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QList<Figures> few;
    QList<Figures> many;
    // Alternating, after one warm-up of each, so a busy moment of the machine falls on both.
    runOnce(3, 1);
    runOnce(200, 1);
    for (int i = 0; i < 3; ++i) {
        few << runOnce(3, rounds);
        many << runOnce(200, rounds);
    }
    const auto med = [](const QList<Figures> &runs, double Figures::*field) {
        QList<double> values;
        for (const Figures &f : runs)
            values << f.*field;
        return median(values);
    };
    const auto medRss = [](const QList<Figures> &runs) {
        QList<double> values;
        for (const Figures &f : runs)
            values << double(f.openRssKiB);
        return median(values);
    };
    std::printf("%-34s %12s %12s %8s\n", "median of 3 runs", "3 mounts", "200 mounts", "ratio");
    const auto row = [&](const char *name, double a, double b) {
        std::printf("%-34s %12.1f %12.1f %7.2fx\n", name, a, b, a > 0 ? b / a : 0.0);
    };
    row("first open, wall ms", med(few, &Figures::openWallMs), med(many, &Figures::openWallMs));
    row("first open, CPU ms", med(few, &Figures::openCpuMs), med(many, &Figures::openCpuMs));
    row("first open, RSS growth KiB", medRss(few), medRss(many));
    row("mount action, own CPU ms", med(few, &Figures::actionCpuMs), med(many, &Figures::actionCpuMs));
    row("mount action, wall ms", med(few, &Figures::actionWallMs), med(many, &Figures::actionWallMs));
    return 0;
}
