/*
 * Puts recorders and scripted answers in front of the real desktop host. Several overrides first
 * note what was asked of them in a public list or counter, then hand on to DesktopHost, answer
 * from a field the test has set, or throw a HostError the test asked for. Checks and installs go
 * to a real Updater when one is set; otherwise they can wait for the signal that release() emits
 * and only then read their scripted outcome.
 */
#include "testhost.h"

#include <QCoroSignal>

namespace skein::test {

TestHost::TestHost(const QString &root, const QString &programDir)
    : TestHost(HostPaths{programDir, root + QStringLiteral("/data"), root + QStringLiteral("/storage.json")})
{}

TestHost::TestHost(HostPaths paths) : DesktopHost(std::move(paths)) {}

void TestHost::openWithSystem(const QString &pathOrUrl)
{
    opened << pathOrUrl;
    if (refuseOpening)
        throw HostError(QStringLiteral("failed to open ") + pathOrUrl);
}

QCoro::Task<> TestHost::messageDialog(const QString &title, const QString &text)
{
    dialogs << QStringList{title, text};
    co_return;
}

void TestHost::notify(const Notification &notification)
{
    notifications << QStringList{notification.title, notification.text};
    sentNotifications << notification;
    DesktopHost::notify(notification);
}

void TestHost::setDark(bool dark)
{
    m_dark = dark;
    Q_EMIT darkSchemeChanged(dark);
}

QStringList TestHost::preferredLanguages()
{
    return languages ? *languages : DesktopHost::preferredLanguages();
}

QCoro::Task<ProcessOutput> TestHost::run(Program program, const QStringList &args)
{
    // Indexed by the number of the enum value, so the order here has to match that of Program. A
    // number past the end gives an empty name.
    static const QStringList names{QStringLiteral("server"), QStringLiteral("rclone"), QStringLiteral("umount"),
                                   QStringLiteral("fusermount")};
    runs.append(QStringList{names.value(int(program))} + args);
    ProcessOutput output = co_await DesktopHost::run(program, args);
    if (afterRun)
        afterRun();
    co_return output;
}

QCoro::Task<HttpResponse> TestHost::http(HttpRequest request)
{
    urls.append(request.url);
    return DesktopHost::http(std::move(request));
}

void TestHost::release()
{
    // Cleared before the signal, so a check started by a resumed waiter does not wait again.
    holdUpdater = false;
    Q_EMIT released();
}

QCoro::Task<SystemFacts> TestHost::systemFacts()
{
    if (facts)
        co_return *facts;
    co_return co_await DesktopHost::systemFacts();
}

QCoro::Task<std::optional<UpdateInfo>> TestHost::checkUpdate()
{
    ++checks;
    if (updater)
        co_return co_await updater->check(QStringLiteral("0.1.0"));
    if (holdUpdater)
        co_await qCoro(this, &TestHost::released);
    // Read after the wait, so a test can still choose the outcome while the check is held. An
    // error wins over an answer.
    if (checkError)
        throw HostError(*checkError);
    co_return checkAnswer;
}

QCoro::Task<> TestHost::installUpdate(UpdateInfo update)
{
    installs.append(update);
    if (updater) {
        // A second install with the same updater would otherwise connect again and report every
        // progress step twice.
        connect(updater.get(), &Updater::progress, this, &DesktopHost::updateProgress, Qt::UniqueConnection);
        co_await updater->install(update);
        co_return;
    }
    if (holdUpdater)
        co_await qCoro(this, &TestHost::released);
    if (installError)
        throw HostError(*installError);
}

void TestHost::cancelUpdate()
{
    if (updater)
        updater->cancel();
}

bool TestHost::startDetachedCopy()
{
    ++starts;
    return startSucceeds;
}

void TestHost::quitApplication(int status)
{
    quits.append(status);
}

} // namespace skein::test
