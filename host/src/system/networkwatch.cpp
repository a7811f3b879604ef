/*
 * Turns Qt's reachability reports into a single restored() for each return from offline to online.
 * The constructor picks a backend and records the starting state; the connected lambda then
 * updates m_wasOffline.
 */
#include "networkwatch.h"

#include "hostlog.h"

#include <QNetworkInformation>

#include <utility>

namespace skein {

NetworkWatch::NetworkWatch(QObject *parent) : QObject(parent)
{
    // NetworkManager, where it runs, knows best; otherwise any backend that tells reachability (GLib's
    // watches the routes).
    if (!QNetworkInformation::loadBackendByName(u"networkmanager") &&
        !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        qCInfo(lcHost) << "no network information backend here: the mounts are not looked at again when the "
                          "network comes back";
        return;
    }
    QNetworkInformation *info = QNetworkInformation::instance();
    m_watching = true;
    // Reachability limited to the local network or site counts as offline too. Unknown does not,
    // so a start at Unknown followed by Online emits nothing.
    m_wasOffline = info->reachability() != QNetworkInformation::Reachability::Online &&
                   info->reachability() != QNetworkInformation::Reachability::Unknown;
    qCDebug(lcHost) << "network information from" << info->backendName();
    connect(info, &QNetworkInformation::reachabilityChanged, this,
            [this](QNetworkInformation::Reachability reachability) {
                using R = QNetworkInformation::Reachability;
                if (reachability == R::Online) {
                    // Reads and clears the flag in one step, so a repeated Online is not told
                    // twice.
                    if (std::exchange(m_wasOffline, false)) {
                        qCInfo(lcHost) << "the network is back";
                        Q_EMIT restored();
                    }
                } else if (reachability != R::Unknown) {
                    // Unknown leaves the flag alone: Disconnected, Unknown, Online still ends in
                    // one restored().
                    m_wasOffline = true;
                }
            });
}

} // namespace skein
