/*
 * Counts the mounts that answer, reads the server's pid and hands the host a finished tooltip.
 * Each store signal and a language change lead to refresh(), which rebuilds the whole text and
 * passes it on only when it differs from the last one. Without a mount store the count stays 0.
 */
#include "shell/traystatus.h"

#include "host.h"
#include "locales/i18n.h"
#include "mounts/mountstore.h"
#include "server/serverstore.h"

#include <algorithm>

namespace skein {

QString trayToolTip(const I18n &i18n, bool serverRunning, int mountsUp)
{
    return QStringLiteral("Skein Desktop\n") +
           i18n.translate(serverRunning ? QStringLiteral("tray_server_running")
                                        : QStringLiteral("tray_server_stopped")) +
           QStringLiteral("\n") +
           i18n.translate(QStringLiteral("tray_mounts_up"), {{QStringLiteral("count"), mountsUp}});
}

TrayStatus::TrayStatus(Host &host, I18n &i18n, ServerStore &server, MountStore *mounts, QObject *parent)
    : QObject(parent), m_host(host), m_i18n(i18n), m_server(server), m_mounts(mounts)
{
    connect(&server, &ServerStore::pidChanged, this, &TrayStatus::refresh);
    connect(&i18n, &I18n::languageChanged, this, &TrayStatus::refresh);
    if (mounts) {
        connect(mounts, &MountStore::mountsChanged, this, &TrayStatus::refresh);
        connect(mounts, &MountStore::recordChanged, this, &TrayStatus::refresh);
    }
    // Sets the first tooltip without waiting for a signal. The text is never empty, so it differs
    // from the initial m_text and is sent.
    refresh();
}

void TrayStatus::refresh()
{
    const int up = m_mounts ? int(std::count_if(m_mounts->mounts().cbegin(), m_mounts->mounts().cend(),
                                                [](const MountRecord &record) {
                                                    // Up means answering, as the row's state chip says.
                                                    return record.runtime.health == MountHealth::Mounted;
                                                }))
                            : 0;
    // A pid of -1 means that no server runs.
    const QString text = trayToolTip(m_i18n, m_server.pid() != -1, up);
    // Many record changes leave the count alone, so the host isn't called for them.
    if (text == m_text)
        return;
    m_text = text;
    m_host.setTrayToolTip(text);
}

} // namespace skein
