/*
 * Carries out, inside the running instance, what another launch asked for on its command line.
 * runRemoteCommand picks the step by action: status is built as JSON at once, while the server and
 * mount actions are coroutines awaiting the stores. Mount paths go through recordAt to find their
 * record, and a mount is then polled by mountAnswered until it is up. Failures travel as
 * exceptions, and success without output is an empty string.
 */
#include "session/remotecommands.h"

#include "core/pageerror.h"
#include "mounts/mountstore.h"
#include "server/serverstore.h"
#include "session/session.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QDir>
#include <QPointer>

#include <nlohmann/json.hpp>

namespace skein {

namespace {
constexpr int kMountReadyMs = 60000;

// These words end up in the status JSON, so scripts may depend on them; they are not translated.
const char *healthName(MountHealth health)
{
    switch (health) {
    case MountHealth::Starting:
        return "starting";
    case MountHealth::Mounted:
        return "mounted";
    case MountHealth::Failed:
        return "failed";
    case MountHealth::Unhealthy:
        return "unhealthy";
    case MountHealth::WaitingForServer:
        return "waiting-for-server";
    case MountHealth::NotMounted:
        break;
    }
    return "not-mounted";
}

QString cleanFolder(const QString &path)
{
    // Makes spellings comparable: "/mnt/a/" and "/mnt/x/../a" both become "/mnt/a". It works on
    // the text alone and does not resolve symbolic links.
    return QDir::cleanPath(path);
}

// The record mounted at \a path (relative to \a cwd); fails with the folders there are.
MountRecord recordAt(const MountStore &mounts, const QString &path, const QString &cwd)
{
    // An absolute path ignores cwd; "music/" asked from /home/u becomes /home/u/music.
    const QString wanted = cleanFolder(QDir(cwd).absoluteFilePath(path));
    QStringList known;
    for (const MountRecord &record : mounts.mounts()) {
        // Returns a copy, which the callers can keep using across their awaits even if the store's
        // list changes.
        if (cleanFolder(record.settings.dst) == wanted)
            return record;
        known << record.settings.dst;
    }
    throw PageError(known.isEmpty() ? QStringLiteral("no mount is set up for %1; there are none").arg(wanted)
                                    : QStringLiteral("no mount is set up for %1; the mounts are at: %2")
                                          .arg(wanted, known.join(QStringLiteral(", "))));
}

// Waits, bounded, until the record has answered as mounted; fails when it failed instead.
QCoro::Task<> mountAnswered(QPointer<MountStore> mounts, QString id)
{
    // Both parameters are held by value because the coroutine is suspended between rounds; the
    // QPointer turns null if the store is destroyed meanwhile, which ends the loop.
    const QDeadlineTimer deadline(kMountReadyMs);
    while (mounts && !deadline.hasExpired()) {
        // Looked up anew in each round, since the record may change or be removed during the
        // sleep.
        const auto record = mounts->find(id);
        if (!record)
            throw PageError(QStringLiteral("the mount was removed"));
        switch (record->runtime.health) {
        case MountHealth::Mounted:
            co_return;
        case MountHealth::Failed:
        case MountHealth::Unhealthy:
            throw PageError(QStringLiteral("the mount failed: %1").arg(record->runtime.healthDetail));
        case MountHealth::NotMounted:
            // Not mounted is no failure while the store is still busy with the record; once it is
            // idle, nothing more will come.
            if (!mounts->isBusy(id))
                throw PageError(QStringLiteral("the mount stopped"));
            break;
        case MountHealth::Starting:
        case MountHealth::WaitingForServer:
            break;
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    }
    throw PageError(QStringLiteral("the mount did not answer within %1 s").arg(kMountReadyMs / 1000));
}
} // namespace

QString sessionStatusJson(const Session &session)
{
    const ServerStore &server = session.server();
    nlohmann::ordered_json out;
    const bool running = server.pid() != -1;
    const ServerTrouble trouble = session.serverTrouble();
    // Starting wins over running, so a server that has a process but is still starting shows
    // "starting" along with its pid.
    const char *state = server.starting() ? "starting" : running ? "running" : "stopped";
    // Trouble replaces the state only without a process. A running server keeps its state, though
    // the problem is still listed below.
    if (!running && trouble.kind == ServerTrouble::Kind::Missing)
        state = "missing";
    else if (!running && trouble.kind == ServerTrouble::Kind::Broken)
        state = "broken";
    // The pid key is there in either case, null when no process runs, so readers need not test for
    // it.
    out["server"] = {{"state", state},
                     {"pid", running ? nlohmann::ordered_json(server.pid()) : nlohmann::ordered_json(nullptr)}};
    if (trouble.kind != ServerTrouble::Kind::None)
        out["server"]["problem"] = {{"program", trouble.path.toStdString()}, {"detail", trouble.detail.toStdString()}};
    if (session.state() == Session::State::StartFailed)
        out["startFailure"] = session.startFailure().toStdString();
    // An explicit array, so that a system without mounts prints [] and not null.
    nlohmann::ordered_json mounts = nlohmann::ordered_json::array();
    for (const MountRecord &record : session.mounts().mounts()) {
        const MountRuntime &runtime = record.runtime;
        mounts.push_back({{"id", record.id.toStdString()},
                          {"src", record.settings.src.toStdString()},
                          {"dst", record.settings.dst.toStdString()},
                          {"state", healthName(runtime.health)},
                          {"busy", session.mounts().isBusy(record.id)},
                          {"uploadsQueued", runtime.uploads.size()}});
    }
    out["mounts"] = mounts;
    return QString::fromStdString(out.dump(2));
}

// The command and cwd are taken by value because they must survive the awaits; the session is a
// reference and has to outlive the task.
QCoro::Task<QString> runRemoteCommand(Session &session, CommandLine command, QString cwd)
{
    ServerStore &server = session.server();
    MountStore &mounts = session.mounts();
    switch (command.action) {
    case CommandLine::Action::Status:
        co_return sessionStatusJson(session);
    case CommandLine::Action::StartServer:
        // A start already under way is joined, not repeated. The wait for the port follows in
        // either case, so success means more than a process existing.
        if (server.pid() == -1 && !server.starting())
            co_await server.startServer();
        co_await server.ownServerPort();
        co_return QString();
    case CommandLine::Action::StopServer:
        // With no process there is nothing to stop, and the command succeeds.
        if (server.pid() != -1)
            co_await server.stopServer();
        co_return QString();
    case CommandLine::Action::Mount: {
        const MountRecord record = recordAt(mounts, command.path, cwd);
        // A folder already mounted skips the mount call, and the wait below then returns on its
        // first look.
        if (record.runtime.health != MountHealth::Mounted)
            co_await mounts.mount(record.id);
        co_await mountAnswered(&mounts, record.id);
        co_return QString();
    }
    case CommandLine::Action::Unmount: {
        const MountRecord record = recordAt(mounts, command.path, cwd);
        co_await mounts.unmount(record.id);
        co_return QString();
    }
    case CommandLine::Action::Show:
    case CommandLine::Action::Quit:
    case CommandLine::Action::Launch:
    case CommandLine::Action::Help:
    case CommandLine::Action::Version:
    case CommandLine::Action::Invalid:
        break;
    }
    // value(0) gives an empty string for actions without words, where indexing the empty list
    // would be out of range.
    throw PageError(QStringLiteral("%1 is not something the running program does").arg(command.words().value(0)));
}

} // namespace skein
