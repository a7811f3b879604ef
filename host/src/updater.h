#pragma once

// The host's updater: finds a newer release in the update sources, downloads it, checks its
// minisign signature and installs it.

#include "host.h"
#include "minisign.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QStringList>

#include <QCoroTask>

#include <optional>

namespace skein {

/*! \brief Checks for and installs signed releases. Shows nothing: the page asks and answers. */
class Updater : public QObject {
    Q_OBJECT
public:
    /*! \brief \a sources are manifest addresses tried in order; \a publicKeyBase64 the Base64 of the
        release key's text form; \a installDir what an update replaces (see updater::defaultInstallDir()). */
    Updater(QStringList sources, QByteArray publicKeyBase64, QString installDir, QObject *parent = nullptr);

    /*! \brief The newer release, or nothing when \a currentVersion is the latest. A source that cannot
        be reached or answers no manifest gives way to the next; throws HostError when none answers, or
        when the newer release has no `url` or `signature` for this system. */
    QCoro::Task<std::optional<UpdateInfo>> check(QString currentVersion);

    /*! \brief Downloads \a update, verifies its signature against the release key and only then
        installs it. Throws HostError with the reason; the installed program is then unchanged. */
    QCoro::Task<> install(UpdateInfo update);

    /*! \brief The network access the updater uses (its own; e.g. to set a proxy). */
    QNetworkAccessManager *network() { return &m_network; }

private:
    QCoro::Task<QByteArray> fetch(QString url, int timeoutMs);
    void verifyPackage(const QByteArray &package, const QString &signature) const;

    QStringList m_sources;
    std::optional<minisign::PublicKey> m_key;
    QString m_installDir;
    QString m_target;
    QNetworkAccessManager m_network;
};

/*! \brief The release key this build trusts, as Base64 of its text: the build setting, or the key
    shipped in the program's resources when that is empty. */
QByteArray releasePublicKey();

} // namespace skein
