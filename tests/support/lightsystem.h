#pragma once

// The light double of the machine around the program: the real mount table, folders, loopback ports
// and HTTP, read the plain way; the power state and the network are whatever the test says
// (goDown(), resume(), restoreNetwork()), and a held shutdown is only recorded. Changes of the mount
// table are told as the kernel tells them.

#include "loopbackgate.h"
#include "system.h"

#include <QNetworkAccessManager>

namespace skein::test {

/*! \brief Carries a folder look's answer (or its time limit) back to the waiting coroutine. */
class ProbeRelay final : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void answered();
};

class LightSystem final : public System {
    Q_OBJECT
public:
    LightSystem();
    ~LightSystem() override;

    std::optional<QList<MountTableEntry>> mountTable() override;
    QCoro::Task<bool> probeFolder(QString path, int timeoutMs) override;
    QCoro::Task<FolderState> folderState(QString path, int timeoutMs) override;
    void makeFolder(const QString &path) override;
    PortHolder portHolder(quint16 port, qint64 pid) override;
    QList<FolderHolder> folderHolders(const QString &path) override;
    quint16 freeLoopbackPort() override;
    QCoro::Task<HttpResponse> http(HttpRequest request) override;
    TokenGate &tokenGate() override { return gate; }
    QString appVersion() override { return QStringLiteral(SKEIN_APP_VERSION); }
    QString hostVersion() override { return QString::fromLatin1(qVersion()); }
    OsType osType() override { return OsType::Linux; }
    QCoro::Task<SystemFacts> systemFacts() override;
    void holdShutdown(const QString &reason) override { holds << reason; }
    void releaseShutdown() override { holds << QString(); }

    QStringList urls;  // every HTTP request's URL, in order
    QStringList holds; // each hold's reason; an empty text for each release
    gate::LoopbackGate gate;

private:
    QNetworkAccessManager m_network;
    int m_mountInfo = -1; // polled by the event loop: the kernel marks it when the table changes
    QObject *m_mountWatch = nullptr;
    QList<quint16> m_handedPorts;
};

} // namespace skein::test
