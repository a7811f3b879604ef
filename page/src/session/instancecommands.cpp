/*
 * Carries out, inside the running program, what another launch asked for on its command line, and
 * renders the server and the mounts as JSON. runInstanceCommand() picks the store call by action
 * and awaits it, so the asking launch gets its answer after the work, not before. Mount paths go
 * through mountAt(), and after a mount request mountAnswered() polls the mount's health until it
 * settles or the time is up. Refusals are thrown as PageError with an English text, a
 * language-table key and that key's values.
 */
#include "session/instancecommands.h"

#include "core/pageerror.h"
#include "core/pause.h"
#include "mounts/mountstatus.h"
#include "mounts/mountstore.h"
#include "server/serverstore.h"
#include "session/session.h"

#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QDir>
#include <QPointer>

#include <nlohmann/json.hpp>

namespace skein {

namespace {
constexpr int kMountReadyMs = 60000;

// Makes different spellings of a folder comparable: /mnt/a/../b/ becomes /mnt/b. It works on the
// text alone, so symbolic links are not resolved.
QString cleanFolder(const QString &path)
{
    return QDir::cleanPath(path);
}

// The mount at \a path (relative to \a cwd); fails with the folders there are.
Mount *mountAt(const MountStore &mounts, const QString &path, const QString &cwd)
{
    // An absolute path stays as it is, a relative one is put behind cwd: with cwd /home/u,
    // data/../x ends as /home/u/x.
    const QString wanted = cleanFolder(QDir(cwd).absoluteFilePath(path));
    QStringList known;
    for (Mount *mount : mounts.mounts()) {
        if (cleanFolder(mount->settings().dst) == wanted)
            return mount;
        known << mount->settings().dst;
    }
    if (known.isEmpty())
        throw PageError(QStringLiteral("no mount is set up for %1; there are none").arg(wanted),
                        QStringLiteral("error_no_mount_none"), {{QStringLiteral("path"), wanted}});
    const QString folders = known.join(QStringLiteral(", "));
    throw PageError(QStringLiteral("no mount is set up for %1; the mounts are at: %2").arg(wanted, folders),
                    QStringLiteral("error_no_mount_at"),
                    {{QStringLiteral("path"), wanted}, {QStringLiteral("folders"), folders}});
}

// Waits, bounded, until the mount has answered as mounted; fails when it failed instead.
QCoro::Task<> mountAnswered(QPointer<Mount> mount)
{
    // Set once before the loop, so the pauses count against the limit.
    const QDeadlineTimer deadline(kMountReadyMs);
    while (!deadline.hasExpired()) {
        // Looked at anew after each pause: the QPointer is null once the Mount is destroyed, and
        // isRemoved() catches one that still exists as an object.
        if (!mount || mount->isRemoved())
            throw PageError(QStringLiteral("the mount was removed"), QStringLiteral("error_mount_removed"));
        switch (mount->health()) {
        case MountHealth::Mounted:
            co_return;
        case MountHealth::Failed:
        case MountHealth::Unhealthy:
            throw PageError(QStringLiteral("the mount failed: %1").arg(mount->healthDetail()),
                            QStringLiteral("error_mount_failed"), {{QStringLiteral("why"), mount->healthFailure()}});
        // Not mounted is final only for an idle mount; a busy one is still on its way and gets
        // another look.
        case MountHealth::NotMounted:
            if (!mount->isBusy())
                throw PageError(QStringLiteral("the mount stopped"), QStringLiteral("error_mount_stopped"));
            break;
        case MountHealth::Starting:
        case MountHealth::WaitingForServer:
            break;
        }
        co_await pause(std::chrono::milliseconds(100));
    }
    throw PageError(QStringLiteral("the mount did not answer within %1 s").arg(kMountReadyMs / 1000),
                    QStringLiteral("error_mount_no_answer"), {{QStringLiteral("seconds"), kMountReadyMs / 1000}});
}
} // namespace

QString sessionStatusJson(const Session &session)
{
    const ServerStore &server = session.server();
    nlohmann::ordered_json out;
    const bool running = server.pid() != -1;
    const ServerTrouble trouble = session.serverTrouble();
    const char *state = server.starting() ? "starting" : running ? "running" : "stopped";
    // Trouble replaces the word only while no process runs: with pid -1 and Missing the state is
    // "missing", with a live pid it stays "running", though "problem" is still added below.
    if (!running && trouble.kind == ServerTrouble::Kind::Missing)
        state = "missing";
    else if (!running && trouble.kind == ServerTrouble::Kind::Broken)
        state = "broken";
    // Both arms are wrapped as JSON because a number and nullptr have no common type; without a
    // process the pid prints as null, not -1.
    out["server"] = {{"state", state},
                     {"pid", running ? nlohmann::ordered_json(server.pid()) : nlohmann::ordered_json(nullptr)}};
    if (trouble.kind != ServerTrouble::Kind::None)
        out["server"]["problem"] = {{"program", trouble.path.toStdString()}, {"detail", trouble.detail.toStdString()}};
    if (session.state() == Session::State::StartFailed)
        out["startFailure"] = session.startFailure().toStdString();
    // Made an array explicitly: a default JSON value would print as null instead of [] when there
    // are no mounts.
    nlohmann::ordered_json mounts = nlohmann::ordered_json::array();
    for (const Mount *mount : session.mounts().mounts()) {
        const MountStatus status = mountStatus(*mount);
        mounts.push_back({{"id", mount->id().toStdString()},
                          {"src", mount->settings().src.toStdString()},
                          {"dst", mount->settings().dst.toStdString()},
                          {"state", healthName(status.health)},
                          {"busy", mount->isBusy()},
                          {"uploadsQueued", status.uploads}});
    }
    out["mounts"] = mounts;
    return QString::fromStdString(out.dump(2));
}

// command and cwd are taken by value so that they live in the coroutine's frame across its awaits;
// session is only referenced and must outlive the task.
QCoro::Task<QString> runInstanceCommand(Session &session, CommandLine command, QString cwd)
{
    ServerStore &server = session.server();
    MountStore &mounts = session.mounts();
    switch (command.action) {
    case CommandLine::Action::Status:
        co_return sessionStatusJson(session);
    case CommandLine::Action::StartServer:
        if (server.pid() == -1 && !server.starting())
            co_await server.startServer();
        // Awaited even when the server already runs or another start is under way, so that this
        // launch is not answered early.
        co_await server.ownServerPort();
        co_return QString();
    case CommandLine::Action::StopServer:
        if (server.pid() != -1)
            co_await server.stopServer();
        co_return QString();
    case CommandLine::Action::Mount: {
        const QPointer<Mount> mount = mountAt(mounts, command.path, cwd);
        // A mount that is already up skips mount(), and mountAnswered() then returns at once.
        if (mount->health() != MountHealth::Mounted)
            co_await mount->mount();
        co_await mountAnswered(mount);
        co_return QString();
    }
    case CommandLine::Action::Unmount: {
        co_await mountAt(mounts, command.path, cwd)->unmount();
        co_return QString();
    }
    // Listed one by one without a default, so that a compiler can warn when a new action is not
    // handled here.
    case CommandLine::Action::Show:
    case CommandLine::Action::Quit:
    case CommandLine::Action::Launch:
    case CommandLine::Action::Help:
    case CommandLine::Action::Version:
    case CommandLine::Action::Invalid:
        break;
    }
    // value(0) gives an empty string for an empty list, where at(0) would be out of range.
    throw PageError(QStringLiteral("%1 is not something the running program does").arg(command.words().value(0)),
                    QStringLiteral("error_not_instance_command"),
                    {{QStringLiteral("command"), command.words().value(0)}});
}

} // namespace skein
