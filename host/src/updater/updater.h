#pragma once

// The host's updater: finds a newer release in the update sources, downloads it, checks its
// minisign signature and installs it.

#include "host.h"
#include "minisign.h"

#include <QHash>
#include <QNetworkAccessManager>
#include <QObject>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace skein {

namespace updater {
/*! \brief True for an address no release can come from: not http(s), or a host under a name reserved
    for examples and tests (example, example.com/.net/.org, .example, .invalid, .test). */
bool isPlaceholderAddress(const QString &url);
} // namespace updater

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

    /*! \brief Downloads \a update (never more than its announced size, or the cap), verifies its signature
        against the release key, checks that the version the package carries is the announced one and newer
        than \a update's current version, and only then installs it. Throws HostError with the reason; the
        installed program is then unchanged and nothing of the download is left. progress() tells how far
        it came; cancel() stops the download, and the install then throws UpdateCancelled. */
    QCoro::Task<> install(UpdateInfo update);
    /*! \brief Stops the download of the install under way; after the download it changes nothing. */
    void cancel();

    /*! \brief The network access the updater uses (its own; e.g. to set a proxy). */
    QNetworkAccessManager *network() { return &m_network; }

    /*! \brief The most a package may weigh when its manifest gives no size (512 MiB). */
    void setDownloadCap(qint64 bytes) { m_downloadCap = bytes; }
    /*! \brief How long a download may go without receiving anything (60 s). */
    void setStallTimeout(int ms) { m_stallMs = ms; }
    /*! \brief Called before each file of an install is swapped in; for tests that interrupt an install. */
    void setInstallStepHook(std::function<void(const QString &)> hook) { m_stepHook = std::move(hook); }

Q_SIGNALS:
    void progress(const skein::UpdateProgress &progress);

private:
    QCoro::Task<QByteArray> fetch(QString url, int timeoutMs);
    QCoro::Task<> download(QString url, QString path, std::optional<qint64> size);
    // Tells of a step and lets the event loop draw it before the step blocks it.
    QCoro::Task<> announce(UpdateProgress::Step step);
    void verifyPackage(const QString &packageFile, const QString &signature) const;

    QStringList m_sources;
    std::optional<minisign::PublicKey> m_key;
    QString m_installDir;
    QString m_target;
    QNetworkAccessManager m_network;
    QHash<QString, qint64> m_announcedSizes; // package address → size its manifest gave
    qint64 m_downloadCap = 512ll * 1024 * 1024;
    int m_stallMs = 60 * 1000;
    std::function<void(const QString &)> m_stepHook;
    bool m_downloading = false;
    bool m_cancelled = false;
    QNetworkReply *m_reply = nullptr; // the download under way
};

/*! \brief Removes the staging folders an interrupted update left where updates of \a installDir are
    prepared. One still holding files of the version it replaced (a failed restore names it) is kept. */
void removeStaleUpdates(const QString &installDir);

/*! \brief The release key this build trusts, as Base64 of its text: the build setting, or the key
    shipped in the program's resources when that is empty. */
QByteArray releasePublicKey();

} // namespace skein
