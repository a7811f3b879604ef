/*
 * Asks manifest addresses in turn for a newer release, then downloads its package, checks it
 * against the release key and passes it to the installer. check() and install() are coroutines
 * that share fetch() and report failure by throwing HostError. The UpdateInfo that check() returns
 * carries the address and signature install() works from. Key and target are settled at
 * construction; an unreadable key still lets check() work but makes verifyPackage() refuse, so
 * install() cannot get past it.
 */
#include "updater.h"

#include "hostconfig.h"
#include "hostlog.h"
#include "semver.h"
#include "updaterinstall.h"
#include "updatermanifest.h"

#include <QFile>
#include <QNetworkReply>
#include <QPointer>

#include <QCoroNetworkReply>

#include <memory>

// Stands outside the namespace because Q_INIT_RESOURCE declares a function that has to be found at
// global scope.
static void initUpdaterResources()
{
    Q_INIT_RESOURCE(updater);
}

namespace skein {

namespace {

// Shared by check() and install(), so a missing field reads the same wherever it is noticed.
const QString noUrlText = QStringLiteral("the `url` field was not set on the updater response");
const QString noSignatureText = QStringLiteral("the `signature` field was not set on the updater response");

constexpr int manifestTimeoutMs = 30 * 1000;
// A package arrives in one piece; this bounds a stalled transfer, not a slow one.
constexpr int downloadStallMs = 60 * 1000;

} // namespace

QByteArray releasePublicKey()
{
    const QByteArray configured = config::updatePublicKey();
    if (!configured.isEmpty())
        return configured;
    // The resource has to be registered before the open below can find it.
    initUpdaterResources();
    QFile file(QStringLiteral(":/updater/release.pub"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Encoded so that both ways out give Base64 of the key's text, the form the constructor takes.
    return file.readAll().toBase64();
}

Updater::Updater(QStringList sources, QByteArray publicKeyBase64, QString installDir, QObject *parent)
    : QObject(parent), m_sources(std::move(sources)), m_key(minisign::parsePublicKey(publicKeyBase64)),
      m_installDir(std::move(installDir)), m_target(updateTarget())
{
    if (!m_key)
        qCWarning(lcHost) << "updater: the release public key cannot be read; no update will be installed";
}

// The parameters are taken by value because the coroutine's frame must own them across the
// suspension; a reference could dangle by the time it resumes.
QCoro::Task<QByteArray> Updater::fetch(QString url, int timeoutMs)
{
    QNetworkRequest request{QUrl(url)};
    // Follows redirects, but not from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(timeoutMs);
    // The coroutine may resume from inside the reply's own finished signal, so the reply is
    // released with deleteLater() instead of a direct delete. The deleter also runs when a throw
    // below leaves the function.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(m_network.get(request),
                                                                    [](QNetworkReply *r) { r->deleteLater(); });
    co_await qCoro(reply.get()).waitForFinished();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError && status == 0)
        throw HostError(reply->errorString());
    // A 404 sets error() too, but it has a status, so it is reported here as "HTTP 404".
    if (status < 200 || status > 299)
        throw HostError(QStringLiteral("HTTP %1").arg(status));
    co_return reply->readAll();
}

QCoro::Task<std::optional<UpdateInfo>> Updater::check(QString currentVersion)
{
    // Parsed before any request, so an unusable version fails without touching the network.
    const std::optional<SemVer> current = parseSemVer(currentVersion);
    if (!current)
        throw HostError(QStringLiteral("The program's version \"%1\" is not a semantic version").arg(currentVersion));

    std::optional<QString> releaseError; // a real release that lacks what this system needs
    // Stands as the reason when m_sources is empty and the loop does not run.
    QString lastError = QStringLiteral("no update source is configured");
    for (const QString &source : m_sources) {
        UpdateManifest manifest;
        try {
            const QByteArray body = co_await fetch(source, manifestTimeoutMs);
            manifest = parseManifest(body, m_target);
        } catch (const std::exception &e) {
            // Overwritten by each failing source, so the final error names the last one; the log
            // line below keeps the others.
            lastError = QStringLiteral("%1: %2").arg(source, QString::fromUtf8(e.what()));
            qCInfo(lcHost) << "update source failed:" << lastError;
            continue;
        }
        // A source whose release is not newer settles the question and later sources are not
        // asked: running 1.4.0 and answered 1.4.0 compares as 0, so there is no update.
        if (compareSemVer(*parseSemVer(manifest.version), *current) <= 0)
            co_return std::nullopt;
        if (manifest.url.isEmpty() || manifest.signature.isEmpty()) {
            // The first incomplete release gives the reason, and a missing url is named before a
            // missing signature. The loop goes on, since a later source may have both.
            if (!releaseError)
                releaseError = manifest.url.isEmpty() ? noUrlText : noSignatureText;
            qCInfo(lcHost) << "update source" << source << "answered:" << *releaseError;
            continue;
        }
        co_return UpdateInfo{manifest.version, currentVersion, manifest.notes, manifest.url, manifest.signature};
    }
    // Comes before the connection error because it tells more: a newer release exists but cannot
    // be used here.
    if (releaseError)
        throw HostError(*releaseError);
    throw HostError(QStringLiteral("Could not check for updates: %1").arg(lastError));
}

void Updater::verifyPackage(const QByteArray &package, const QString &signatureText) const
{
    if (!m_key)
        throw HostError(QStringLiteral("The update cannot be verified: the program's release key is not valid"));
    const std::optional<minisign::Signature> signature = minisign::parseSignature(signatureText.toUtf8());
    if (!signature)
        throw HostError(QStringLiteral("The update cannot be verified: its signature is not a minisign signature"));
    switch (minisign::verify(*m_key, *signature, package)) {
    case minisign::Result::Ok:
        return;
    case minisign::Result::KeyIdMismatch:
        // Shows both key ids, which tells a package signed with another key apart from a damaged
        // one.
        throw HostError(QStringLiteral("The update was not signed with the release key (key %1, expected %2)")
                            .arg(QString::fromLatin1(minisign::keyIdHex(signature->keyId)),
                                 QString::fromLatin1(minisign::keyIdHex(m_key->keyId))));
    case minisign::Result::InvalidGlobalSignature:
        throw HostError(QStringLiteral("The update's signature comment was altered"));
    // Covers InvalidSignature; the two parse results cannot occur here, as key and signature were
    // parsed above.
    default:
        throw HostError(QStringLiteral("The update package does not match its signature"));
    }
}

QCoro::Task<> Updater::install(UpdateInfo update)
{
    if (update.url.isEmpty())
        throw HostError(noUrlText);
    if (update.signature.isEmpty())
        throw HostError(noSignatureText);
    QByteArray package;
    try {
        package = co_await fetch(update.url, downloadStallMs);
    } catch (const HostError &e) {
        // Rethrown with a prefix so the user sees which stage failed; errors from verification and
        // installation keep their own text.
        throw HostError(QStringLiteral("The update could not be downloaded: %1").arg(e.text()));
    }
    // Nothing touches the installed program before the signature holds.
    verifyPackage(package, update.signature);
    // Reached only if verifyPackage() returned, since each mismatch leaves the coroutine by a
    // throw.
    updater::installPackage(package, m_installDir);
    qCInfo(lcHost) << "update" << update.version << "installed into" << m_installDir;
}

} // namespace skein
