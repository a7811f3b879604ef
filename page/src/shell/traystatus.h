#pragma once

#include <QObject>

namespace skein {

class Host;
class I18n;
class MountStore;
class ServerStore;

/*! \brief The tray icon's tooltip text: whether the server runs and how many mounts are up. */
QString trayToolTip(const I18n &i18n, bool serverRunning, int mountsUp);

/*! \brief Keeps the tray icon's tooltip on the server's state and the number of mounts up, in the
    active language. */
class TrayStatus : public QObject {
    Q_OBJECT
public:
    TrayStatus(Host &host, I18n &i18n, ServerStore &server, MountStore *mounts, QObject *parent = nullptr);

    QString text() const { return m_text; }

private:
    void refresh();

    Host &m_host;
    I18n &m_i18n;
    ServerStore &m_server;
    MountStore *m_mounts;
    QString m_text;
};

} // namespace skein
