/*
 * Looks up, downloads, verifies and installs a release in coroutines that wait for network replies
 * without blocking the event loop. check() asks the sources through fetch() and remembers the
 * announced package size by address. install() looks that size up, downloads into a fresh staging
 * folder, unpacks only after verifyPackage() accepts the signature, and replaces files only after
 * the packaged version passes. The download flag, cancel flag and current reply are members, which
 * is how cancel() reaches a suspended download. Failures carry a text, a key and values, while a
 * cancelled download throws UpdateCancelled.
 */
#include "updater.h"

#include "hostconfig.h"
#include "hostlog.h"
#include "networkreason.h"
#include "semver.h"
#include "updaterfolder.h"
#include "updaterinstall.h"
#include "updatermanifest.h"

#include <QDir>
#include <QFile>
#include <QNetworkReply>
#include <QPointer>
#include <QTemporaryDir>
#include <QUrl>

#include <QCoroSignal>

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <memory>

// Stays outside the namespace because Q_INIT_RESOURCE declares a function that must resolve at
// global scope.
static void initUpdaterResources()
{
    Q_INIT_RESOURCE(updater);
}

namespace skein {

namespace {

HostError noUrl()
{
    return HostError(QStringLiteral("the `url` field was not set on the updater response"),
                     QStringLiteral("host_update_no_url"));
}

HostError noSignature()
{
    return HostError(QStringLiteral("the `signature` field was not set on the updater response"),
                     QStringLiteral("host_update_no_signature"));
}

HostError httpStatus(int status)
{
    return HostError(QStringLiteral("HTTP %1").arg(status), QStringLiteral("host_http_status"),
                     {{QStringLiteral("status"), status}});
}

HostError notSemantic(const QString &version)
{
    return HostError(QStringLiteral("The program's version \"%1\" is not a semantic version").arg(version),
                     QStringLiteral("host_version_not_semantic"), {{QStringLiteral("version"), version}});
}

// Reads the error from the reply, so it has to be called while the reply still exists.
HostError unreachable(const QNetworkReply &reply)
{
    return HostError(reply.errorString(), QStringLiteral("host_unreachable"),
                     {{QStringLiteral("address"), reply.url().authority()},
                      {QStringLiteral("why"), reply.errorString()},
                      {QStringLiteral("why_key"), networkReasonKey(reply.error())}});
}

// The staging folders an install makes: QTemporaryDir fills in the Xs.
const QString stagingPrefix = QStringLiteral(".skein-desktop-update-");

// A limit on silence, not on the whole request: setTransferTimeout() starts over whenever bytes
// move.
constexpr int manifestTimeoutMs = 30 * 1000;
constexpr qint64 manifestCap = 1024 * 1024;

} // namespace

// Both branches give the Base64 of the key's text, the form the Updater constructor takes. The
// configured value already is Base64, while the resource holds the plain text and is encoded here.
// An unreadable resource gives an empty array.
QByteArray releasePublicKey()
{
    QByteArray configured = config::updatePublicKey();
    if (!configured.isEmpty())
        return configured;
    initUpdaterResources();
    QFile file(QStringLiteral(":/updater/release.pub"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toBase64();
}

bool updater::isPlaceholderAddress(const QString &url)
{
    const QUrl address(url);
    // The scheme is tested before the host, so a file: address or a bare path counts as a
    // placeholder whatever follows.
    if (!address.isValid() || (address.scheme() != QLatin1String("https") && address.scheme() != QLatin1String("http")))
        return true;
    const QString host = address.host().toLower();
    if (host.isEmpty())
        return true;
    // Whole names are listed apart from suffixes, and the suffixes begin with a dot, so that only
    // complete labels match: updates.example.com is a placeholder, myexample.com is not.
    static const QStringList names = {QStringLiteral("example"), QStringLiteral("example.com"),
                                      QStringLiteral("example.net"), QStringLiteral("example.org")};
    static const QStringList suffixes = {QStringLiteral(".example"),     QStringLiteral(".invalid"),
                                         QStringLiteral(".test"),        QStringLiteral(".example.com"),
                                         QStringLiteral(".example.net"), QStringLiteral(".example.org")};
    // A fully qualified name may end in a dot. "updates.example.com." loses it here and then
    // matches the suffix ".example.com"; without this step it would pass as a real host.
    const QString bare = host.endsWith(QLatin1Char('.')) ? host.chopped(1) : host;
    if (names.contains(bare) || bare == QLatin1String("invalid") || bare == QLatin1String("test"))
        return true;
    return std::any_of(suffixes.cbegin(), suffixes.cend(), [&bare](const QString &s) { return bare.endsWith(s); });
}

Updater::Updater(QStringList sources, QByteArray publicKeyBase64, QString installDir, QObject *parent)
    : QObject(parent), m_sources(std::move(sources)), m_key(minisign::parsePublicKey(publicKeyBase64)),
      m_installDir(std::move(installDir)), m_target(updateTarget())
{
    // A missing key does not stop check() from answering. It is verifyPackage() that refuses,
    // after the download and before anything is unpacked.
    if (!m_key)
        qCWarning(lcHost) << "updater: the release public key cannot be read; no update will be installed";
}

// The address is taken by value because the coroutine outlives the call expression; a reference
// could dangle once it suspends.
QCoro::Task<QByteArray> Updater::fetch(QString url, int timeoutMs)
{
    QNetworkRequest request{QUrl(url)};
    // Redirects are followed, but not from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(timeoutMs);
    // The deleter uses deleteLater() because the coroutine resumes from the reply's own finished
    // signal, and deleting the sender outright there is not allowed.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(m_network.get(request),
                                                                    [](QNetworkReply *r) { r->deleteLater(); });
    // A manifest is a few hundred bytes; an answer that keeps coming is not one.
    bool tooLarge = false;
    // Nothing is read before the end, so bytesAvailable() is the size of the answer so far.
    // Exactly 1048576 bytes still pass; one more aborts the request, which also ends the wait
    // below.
    const QMetaObject::Connection onData = connect(reply.get(), &QNetworkReply::readyRead, this, [&] {
        if (reply->bytesAvailable() > manifestCap) {
            tooLarge = true;
            reply->abort();
        }
    });
    // A reply that has already finished will not emit the signal again, and waiting for it would
    // never end.
    if (!reply->isFinished())
        co_await qCoro(reply.get(), &QNetworkReply::finished);
    // The handler refers to locals of this frame, so it must not run once they are gone.
    disconnect(onData);
    // Tested first because abort() leaves an error on the reply, which would otherwise be reported
    // as an unreachable server.
    if (tooLarge)
        throw HostError(QStringLiteral("the answer is larger than %1 bytes").arg(manifestCap),
                        QStringLiteral("host_update_answer_too_large"), {{QStringLiteral("size"), manifestCap}});
    // The attribute is missing when no HTTP answer came, and toInt() then gives 0. The status goes
    // before the network error because Qt also reports a 404 as an error, and "HTTP 404" says
    // more.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 0 && (status < 200 || status > 299))
        throw httpStatus(status);
    // A 200 whose body broke off lands here through error(), and a reply without any HTTP status
    // through the 0.
    if (reply->error() != QNetworkReply::NoError || status == 0)
        throw unreachable(*reply);
    co_return reply->readAll();
}

// Tries the sources in order. A source that fails or gives an incomplete release is passed over;
// the first other answer decides, whether it is an update or none.
QCoro::Task<std::optional<UpdateInfo>> Updater::check(QString currentVersion)
{
    const std::optional<SemVer> current = parseSemVer(currentVersion);
    if (!current)
        throw notSemantic(currentVersion);

    std::optional<HostError> releaseError; // a real release that lacks what this system needs
    // This text survives only when the list of sources is empty, since each failing source
    // overwrites it.
    HostError lastError(QStringLiteral("no update source is configured"), QStringLiteral("host_update_no_source"));
    for (const QString &source : m_sources) {
        UpdateManifest manifest;
        try {
            const QByteArray body = co_await fetch(source, manifestTimeoutMs);
            manifest = parseManifest(body, m_target);
        } catch (const std::exception &e) {
            QVariantMap values{{QStringLiteral("source"), source}};
            // A HostError keeps its key and values inside the new error; other exceptions have
            // only their text to pass on.
            if (const auto *host = dynamic_cast<const HostError *>(&e))
                values.insert(QStringLiteral("failure"), host->asValue());
            else
                values.insert(QStringLiteral("failure"), QString::fromUtf8(e.what()));
            lastError = HostError(QStringLiteral("%1: %2").arg(source, QString::fromUtf8(e.what())),
                                  QStringLiteral("host_update_source_failed"), values);
            qCInfo(lcHost) << "update source failed:" << lastError.text();
            continue;
        }
        // Ends the check without asking later sources: with 1.4.0 running, an announced 1.4.0 or
        // 1.3.9 gives nothing, even if an earlier source had set releaseError.
        if (compareSemVer(*parseSemVer(manifest.version), *current) <= 0)
            co_return std::nullopt;
        if (manifest.url.isEmpty() || manifest.signature.isEmpty()) {
            // The first incomplete release is the one reported, and a missing address goes before
            // a missing signature.
            if (!releaseError)
                releaseError = manifest.url.isEmpty() ? noUrl() : noSignature();
            qCInfo(lcHost) << "update source" << source << "answered:" << releaseError->text();
            continue;
        }
        // The size is kept here because the UpdateInfo below is built without it; install() finds
        // it again by the address. Removing the entry keeps a size from an earlier check from
        // being applied to a manifest that no longer gives one.
        if (manifest.size)
            m_announcedSizes.insert(manifest.url, *manifest.size);
        else
            m_announcedSizes.remove(manifest.url);
        co_return UpdateInfo{manifest.version, currentVersion, manifest.notes, manifest.url, manifest.signature};
    }
    // Knowing that a newer release exists but is incomplete outranks the failure of some other
    // source.
    if (releaseError)
        throw *releaseError;
    throw HostError(QStringLiteral("Could not check for updates: %1").arg(lastError.text()),
                    QStringLiteral("host_update_check_failed"), {{QStringLiteral("failure"), lastError.asValue()}});
}

// Returning normally is the only sign of success; each other outcome throws, so install() cannot
// go on by overlooking a result.
void Updater::verifyPackage(const QString &packageFile, const QString &signatureText) const
{
    if (!m_key)
        throw HostError(QStringLiteral("The update cannot be verified: the program's release key is not valid"),
                        QStringLiteral("host_update_no_key"));
    const std::optional<minisign::Signature> signature = minisign::parseSignature(signatureText.toUtf8());
    if (!signature)
        throw HostError(QStringLiteral("The update cannot be verified: its signature is not a minisign signature"),
                        QStringLiteral("host_update_bad_signature"));
    QFile file(packageFile);
    if (!file.open(QIODevice::ReadOnly))
        throw HostError(QStringLiteral("The update cannot be verified: %1").arg(file.errorString()),
                        QStringLiteral("host_update_unreadable"), {{QStringLiteral("why"), file.errorString()}});
    switch (minisign::verifyFile(*m_key, *signature, file)) {
    case minisign::Result::Ok:
        return;
    // Both key ids go into the error, so that a package signed with another key can be told from a
    // damaged one.
    case minisign::Result::KeyIdMismatch: {
        const QString signedBy = QString::fromLatin1(minisign::keyIdHex(signature->keyId));
        const QString expected = QString::fromLatin1(minisign::keyIdHex(m_key->keyId));
        throw HostError(QStringLiteral("The update was not signed with the release key (key %1, expected %2)")
                            .arg(signedBy, expected),
                        QStringLiteral("host_update_wrong_key"),
                        {{QStringLiteral("key"), signedBy}, {QStringLiteral("expected"), expected}});
    }
    // In minisign the global signature covers the comment as well as the package signature, hence
    // a reason of its own.
    case minisign::Result::InvalidGlobalSignature:
        throw HostError(QStringLiteral("The update's signature comment was altered"),
                        QStringLiteral("host_update_comment_altered"));
    // Any result not named above counts as a refusal, including one added to the enum later.
    default:
        throw HostError(QStringLiteral("The update package does not match its signature"),
                        QStringLiteral("host_update_mismatch"));
    }
}

// Writes the package to path as it arrives. Errors inside the handlers cannot be thrown through
// Qt's signal code, so they are stored in failure and thrown after the reply has finished.
QCoro::Task<> Updater::download(QString url, QString path, std::optional<qint64> size)
{
    // An announced size takes the place of the general cap. With 5000 announced, byte 5001 fails
    // as too large, and an end at 4999 fails the length check further down.
    const qint64 cap = size.value_or(m_downloadCap);
    QFile out(path);
    // NewOnly makes opening fail if the file already exists, so the package is not written over or
    // through something else.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw HostError(QStringLiteral("The update could not be saved: %1").arg(out.errorString()),
                        QStringLiteral("host_update_not_saved"), {{QStringLiteral("why"), out.errorString()}});

    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(m_stallMs);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(m_network.get(request),
                                                                    [](QNetworkReply *r) { r->deleteLater(); });
    // Qt holds no more than this in memory; the rest waits in the socket until it is written out.
    reply->setReadBufferSize(256 * 1024);
    // Lets cancel() abort this reply. It has to be cleared before the unique_ptr lets the reply
    // go.
    m_reply = reply.get();
    qint64 received = 0;
    std::optional<qint64> total = size;
    QElapsedTimer sinceTold;
    // At most one report per 100 ms, except that reaching the total is always told. While the
    // total is unknown, received never equals the empty optional, so only the interval counts.
    const auto tell = [&](bool always) {
        // Often enough for a moving figure, not once per chunk.
        if (!always && sinceTold.isValid() && sinceTold.elapsed() < 100 && received != total)
            return;
        sinceTold.start();
        Q_EMIT progress(UpdateProgress{UpdateProgress::Step::Downloading, received, total});
    };
    // Gives the listener a first figure of 0 before the server has answered.
    tell(true);
    std::optional<HostError> failure;
    // Keeps the first cause: the abort brings an error of its own, which must not replace it. The
    // abort also finishes the reply and so wakes the waiting coroutine.
    const auto fail = [&](const HostError &why) {
        if (!failure)
            failure = why;
        reply->abort();
    };
    const auto tooLarge = [cap] {
        return HostError(QStringLiteral("it is larger than %1 bytes").arg(cap), QStringLiteral("host_update_too_large"),
                         {{QStringLiteral("size"), cap}});
    };
    // Everything that has arrived goes to the file at once, never past the cap.
    const auto drain = [&] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status != 0 && (status < 200 || status > 299)) {
            // An error page is read and dropped; the reply ends by itself unless the page does not.
            if (!failure)
                failure = httpStatus(status);
            // Skipped bytes count towards the cap too, so an endless error page is cut off. None
            // of them reach the file.
            received += reply->skip(reply->bytesAvailable());
            if (received > cap)
                reply->abort();
            return;
        }
        // A declared length above the cap is refused before a byte of the package is written.
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        if (announced.isValid() && announced.toLongLong() > cap)
            return fail(tooLarge());
        // A length from the header serves the progress figure only; the final length check uses
        // the announced size alone.
        if (!total && announced.isValid())
            total = announced.toLongLong();
        char chunk[64 * 1024];
        while (!failure && reply->bytesAvailable() > 0) {
            const qint64 n = reply->read(chunk, sizeof chunk);
            if (n <= 0)
                break;
            // Checked before writing. With a cap of 100000, 65536 bytes received and 40000 just
            // read, the sum is 105536, and none of this chunk is written.
            if (received + n > cap)
                return fail(tooLarge());
            // A short write, as on a full disk, is a failure; going on would leave a gap in the
            // package.
            if (out.write(chunk, n) != n)
                return fail(HostError(QStringLiteral("it could not be saved: %1").arg(out.errorString()),
                                      QStringLiteral("host_update_write_failed"),
                                      {{QStringLiteral("why"), out.errorString()}}));
            received += n;
        }
        tell(false);
    };
    const QMetaObject::Connection onData = connect(reply.get(), &QNetworkReply::readyRead, this, drain);
    if (!reply->isFinished())
        co_await qCoro(reply.get(), &QNetworkReply::finished);
    disconnect(onData);
    m_reply = nullptr;
    // Data may still sit in the reply when it finishes, so the rest is fetched once more. After a
    // failure or a cancel there is nothing worth keeping.
    if (!failure && !m_cancelled)
        drain();
    out.close();
    // Comes before the error tests because the abort in cancel() leaves the same
    // OperationCanceledError as a stall.
    if (m_cancelled)
        throw UpdateCancelled();

    const auto error = reply->error();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Cancels are already thrown and aborts by fail() have set failure, so what remains is the
    // transfer timeout. 60000 ms is told as 60 seconds.
    if (!failure && error == QNetworkReply::OperationCanceledError)
        failure = HostError(QStringLiteral("nothing arrived for %1 seconds").arg(m_stallMs / 1000.0),
                            QStringLiteral("host_update_stalled"), {{QStringLiteral("seconds"), m_stallMs / 1000.0}});
    if (!failure && error == QNetworkReply::RemoteHostClosedError)
        failure = HostError(QStringLiteral("the connection closed before the whole package arrived"),
                            QStringLiteral("host_update_cut"));
    if (!failure && error != QNetworkReply::NoError)
        failure = status != 0 && (status < 200 || status > 299) ? httpStatus(status) : unreachable(*reply);
    // Catches a reply that ended without an error but brought less than the manifest promised.
    // Without an announced size only the signature can tell.
    if (!failure && size && received != *size)
        failure = HostError(QStringLiteral("it ended after %1 of %2 bytes").arg(received).arg(*size),
                            QStringLiteral("host_update_short"),
                            {{QStringLiteral("received"), received}, {QStringLiteral("size"), *size}});
    if (failure)
        throw HostError(QStringLiteral("The update could not be downloaded: %1").arg(failure->text()),
                        QStringLiteral("host_update_download_failed"),
                        {{QStringLiteral("failure"), failure->asValue()}});
}

namespace {

// The version the signed package carries must be the announced one, and newer than what runs.
void checkPackagedVersion(const QString &packaged, const QString &announced, const QString &running)
{
    // A valid signature shows who made the package, not which version it is. With 1.4.0 running
    // and 1.5.0 announced, a correctly signed 1.3.0 is stopped by the comparison with the
    // announced version.
    const std::optional<SemVer> p = parseSemVer(packaged);
    if (!p)
        throw HostError(QStringLiteral("The update package cannot be installed: its version \"%1\" is not a "
                                       "semantic version")
                            .arg(packaged),
                        QStringLiteral("host_update_package_version_bad"), {{QStringLiteral("version"), packaged}});
    const std::optional<SemVer> a = parseSemVer(announced);
    if (!a || compareSemVer(*p, *a) != 0)
        throw HostError(QStringLiteral("The update package holds version %1, not the announced %2; it was not "
                                       "installed")
                            .arg(packaged, announced),
                        QStringLiteral("host_update_version_mismatch"),
                        {{QStringLiteral("version"), packaged}, {QStringLiteral("announced"), announced}});
    const std::optional<SemVer> r = parseSemVer(running);
    if (!r)
        throw notSemantic(running);
    // Needed besides the match above: if the announcement itself says 1.3.0 while 1.4.0 runs,
    // package and announcement agree and only this test refuses.
    if (compareSemVer(*p, *r) <= 0)
        throw HostError(QStringLiteral("The update package holds version %1, which is not newer than the running "
                                       "%2; it was not installed")
                            .arg(packaged, running),
                        QStringLiteral("host_update_not_newer"),
                        {{QStringLiteral("version"), packaged}, {QStringLiteral("running"), running}});
}

} // namespace

void Updater::cancel()
{
    if (!m_downloading)
        return;
    qCInfo(lcHost) << "update download cancelled";
    // Set before the abort, which can emit finished at once and resume download(); that code must
    // already see the flag.
    m_cancelled = true;
    // The reply is null when a progress listener cancels during the last drain. The flag alone
    // then makes download() throw.
    if (m_reply)
        m_reply->abort();
}

namespace {
// One turn of the event loop, so that what was just told reaches the window before a long step. The
// timer lives in the awaiting frame: a frame destroyed meanwhile is never resumed.
struct NextTurn {
    // Owned here so that destroying the frame destroys the timer, and with it the pending call to
    // resume.
    std::unique_ptr<QTimer> timer;

    // Always suspends, since giving up the turn is the whole purpose.
    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        timer = std::make_unique<QTimer>();
        timer->setSingleShot(true);
        QObject::connect(timer.get(), &QTimer::timeout, [waiter] { waiter.resume(); });
        timer->start(0);
    }
    void await_resume() const {}
};
} // namespace

QCoro::Task<> Updater::announce(UpdateProgress::Step step)
{
    // These steps have no measure of their own, so they are told with 0 bytes and no total.
    Q_EMIT progress(UpdateProgress{step, 0, std::nullopt});
    co_await NextTurn{};
}

QCoro::Task<> Updater::install(UpdateInfo update)
{
    // The UpdateInfo comes back from the caller, so what check() made sure of is tested again.
    if (update.url.isEmpty())
        throw noUrl();
    if (update.signature.isEmpty())
        throw noSignature();
    // Refused before anything is downloaded: a layout that cannot be updated gets the same answer later.
    updater::checkInstallable(m_installDir);

    // The folder deletes itself when this frame ends, by success or by exception, which is what
    // clears away the package and the unpacked tree.
    QTemporaryDir staging(updater::stagingParent(m_installDir) + QLatin1Char('/') + stagingPrefix +
                          QStringLiteral("XXXXXX"));
    if (!staging.isValid()) {
        const QString parent = QDir::toNativeSeparators(updater::stagingParent(m_installDir));
        throw HostError(QStringLiteral("Cannot update: no room to prepare the update in %1 (%2)")
                            .arg(parent, staging.errorString()),
                        QStringLiteral("host_update_no_room"),
                        {{QStringLiteral("path"), parent}, {QStringLiteral("why"), staging.errorString()}});
    }
    const QString packageFile = staging.filePath(updater::packageFileName());
    // An address that check() did not record a size for leaves this empty, and the general cap
    // applies.
    const std::optional<qint64> size =
        m_announcedSizes.contains(update.url) ? std::optional(m_announcedSizes.value(update.url)) : std::nullopt;
    // An earlier cancelled install left this set; without the reset the next download would end as
    // cancelled.
    m_cancelled = false;
    m_downloading = true;
    // The flag must drop on failure as well, or a later cancel() would act as if a download were
    // still running.
    try {
        co_await download(update.url, packageFile, size);
    } catch (...) {
        m_downloading = false;
        throw;
    }
    m_downloading = false;
    // Nothing is unpacked before the signature holds.
    co_await announce(UpdateProgress::Step::Verifying);
    // Runs after the file is complete and closed, and throws before unpackPackage() gets to read
    // the archive.
    verifyPackage(packageFile, update.signature);
    co_await announce(UpdateProgress::Step::Installing);
    const QString packaged = updater::unpackPackage(packageFile, staging.path());
    checkPackagedVersion(packaged, update.version, update.currentVersion);
    // Asked again because the event loop ran during the download, and the folder may have changed
    // since the first answer.
    updater::checkInstallable(m_installDir);
    try {
        updater::installPackage(packageFile, staging.path(), m_installDir, m_stepHook);
    } catch (const updater::RestoreIncomplete &) {
        staging.setAutoRemove(false); // it holds what could not be put back
        throw;
    }
    qCInfo(lcHost) << "update" << packaged << "installed into" << m_installDir;
}

void removeStaleUpdates(const QString &installDir)
{
    // An empty path must stop here: QDir would take it as the current directory and the search
    // would run there.
    const QString parent = updater::stagingParent(installDir);
    if (parent.isEmpty())
        return;
    // Hidden is needed because the prefix starts with a dot. Links are left out, so that a
    // matching link does not lead the removal to another folder.
    const QFileInfoList found =
        QDir(parent).entryInfoList({stagingPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &info : found) {
        // "previous" is the name the Linux installPackage() gives the folder for replaced files.
        // If it does not exist it counts as empty, and the staging folder is removed.
        QDir staging(info.filePath());
        // A restore that failed left the old files there, the only copy of them.
        if (!QDir(staging.filePath(QStringLiteral("previous")))
                 .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            qCWarning(lcHost) << "update: keeping" << info.filePath() << "which holds files of an earlier version";
            continue;
        }
        if (staging.removeRecursively())
            qCInfo(lcHost) << "update: removed" << info.filePath() << "left by an interrupted update";
        else
            qCWarning(lcHost) << "update: could not remove" << info.filePath() << "left by an interrupted update";
    }
}

} // namespace skein
