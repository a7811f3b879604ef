/*
 * Polls the remote control of each mount that is up and hands the figures, or the reason there are
 * none, to the store. A single-shot timer drives poll(), which starts one ask() per mount and
 * rearms itself while a mount runs; after that, watch() has to start it again.
 */
#include "mountfigureswatch.h"

#include "core/pageerror.h"
#include "mountstore.h"
#include "rcloneremote.h"

namespace skein {

MountFiguresWatch::MountFiguresWatch(MountStore &store) : m_store(store)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &MountFiguresWatch::poll);
}

void MountFiguresWatch::watch()
{
    // Goes through the event loop, so several calls in a row end in one poll.
    m_timer.start(0);
}

void MountFiguresWatch::poll()
{
    bool running = false;
    for (const MountRecord &record : m_store.mounts()) {
        const MountRuntime &runtime = record.runtime;
        if (!runtime.mounted())
            continue;
        // Set before the skips below, so a mount that is starting or still being asked keeps the
        // timer going.
        running = true;
        // While rclone comes up its remote control may not listen yet; once the mount answers, it does.
        if (!runtime.remote || runtime.health == MountHealth::Starting || m_asking.contains(record.id))
            continue;
        // Must come before ask(), which runs at once up to its first wait and takes the id out
        // again when done.
        m_asking.insert(record.id);
        ask(this, record.id, runtime.logOwner, runtime.pid, *runtime.remote).then([] {}, [](const std::exception &) {});
    }
    if (running)
        m_timer.start(m_intervalMs);
}

QCoro::Task<> MountFiguresWatch::ask(QPointer<MountFiguresWatch> self, QString id, quint64 owner, qint64 pid,
                                     RcloneRemote remote)
{
    Host &host = self->m_store.host();
    std::optional<MountFigures> figures;
    QString trouble;
    try {
        const auto vfs = co_await callRcloneRemote(host, pid, remote, QStringLiteral("vfs/stats"));
        const auto core = co_await callRcloneRemote(host, pid, remote, QStringLiteral("core/stats"));
        figures = readMountFigures(vfs, core);
        if (!figures)
            trouble = QStringLiteral("rclone's remote control answered with figures the program does not understand");
    } catch (const std::exception &e) {
        trouble = errorDisplayText(e);
    }
    if (!self)
        co_return;
    // Done on success and failure alike; an id left here would not be asked again.
    self->m_asking.remove(id);
    if (figures)
        self->m_store.setFigures(id, owner, figures);
    else
        self->m_store.noteRemoteTrouble(id, owner, trouble);
}

} // namespace skein
