/*
 * Fetches the folders directly inside a server folder with a WebDAV PROPFIND and keeps the state
 * of a walk through them. The free coroutine sends the request through the gate and turns each bad
 * outcome into a PageError; the browser object calls it from open(), which start(), openChild(),
 * up() and retry() all end in. Each open() takes a new request number, and only the holder of the
 * latest number may write the result. A failure is stored instead of thrown, so callers learn the
 * outcome from the state after changed().
 */
#include "api/serverfolderbrowser.h"

#include "api/davlisting.h"
#include "core/pageerror.h"
#include "core/pagelog.h"
#include "host.h"
#include "server/serverstore.h"

#include <QElapsedTimer>

namespace skein {

namespace {

// Only what the picker needs: whether each entry is a folder.
const QByteArray propfindBody = QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                                  "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:resourcetype/>"
                                                  "</D:prop></D:propfind>\n");

// Accepts only 207, the Multi-Status answer of WebDAV. 404 is tested first so that a missing
// folder gets its own text; another status, even 200, counts as a refusal.
QStringList foldersOf(const HttpResponse &response, const QString &folder)
{
    const QVariantMap where{{QStringLiteral("path"), folder}};
    if (response.status == 404)
        throw PageError(QStringLiteral("there is no folder %1 on the server").arg(folder),
                        QStringLiteral("error_folder_not_found"), where);
    if (response.status != 207) {
        QVariantMap values = where;
        values.insert(QStringLiteral("status"), response.status);
        throw PageError(
            QStringLiteral("the server answered %1 when asked for the folders in %2").arg(response.status).arg(folder),
            QStringLiteral("error_folders_refused"), values);
    }
    QString problem;
    std::optional<QStringList> folders = parseDavFolders(response.body, folder, &problem);
    if (!folders) {
        QVariantMap values = where;
        values.insert(QStringLiteral("problem"), problem);
        throw PageError(
            QStringLiteral("the server's list of the folders in %1 cannot be read: %2").arg(folder, problem),
            QStringLiteral("error_folders_unreadable"), values);
    }
    return std::move(*folders);
}

} // namespace

QCoro::Task<QStringList> listServerFolders(ServerStore &server, QString folder, int timeoutMs)
{
    // Normalised once here, so the request's address, the parser and the failure texts all use the
    // same form of the path.
    folder = normalServerPath(folder);
    for (int attempt = 0;; ++attempt) {
        // Asked again on each attempt, so the second request uses the port the gate reports after
        // the token was renewed.
        const quint16 port = co_await server.openGate();
        HttpRequest request;
        request.method = "PROPFIND";
        request.url = QStringLiteral("http://127.0.0.1:%1").arg(port) + QString::fromLatin1(davFolderPath(folder));
        request.transferTimeoutMs = timeoutMs;
        request.maxAnswerBytes = maxFolderListingBytes;
        // The share takes its token as a bearer's, unlike the API; the gate keeps the word in front.
        request.headers.append({QByteArrayLiteral("Authorization"), "Bearer " + server.apiCredential()});
        request.headers.append({QByteArrayLiteral("Depth"), QByteArrayLiteral("1")});
        request.headers.append(
            {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/xml; charset=utf-8")});
        request.body = propfindBody;
        qCDebug(lcPage) << "list folders" << folder;
        QElapsedTimer waited;
        waited.start();
        HttpResponse response;
        try {
            response = co_await server.host().system.http(std::move(request));
        } catch (const HostError &) {
            // Nothing moved for the whole time-out: the server hangs. Any other failure tells its own.
            // The time-out's timer is a coarse one, which may fire up to 5 % early.
            if (waited.elapsed() < timeoutMs * 9 / 10)
                throw;
            // With the default of 10000 ms, a failure before 9000 ms is passed on unchanged, while
            // a later one is reported as no answer within 10 s.
            const double seconds = timeoutMs / 1000.0;
            throw PageError(QStringLiteral("the server did not answer within %1 s").arg(seconds),
                            QStringLiteral("error_folders_no_answer"), {{QStringLiteral("seconds"), seconds}});
        }
        // Only the first 401 renews the token. A second one falls through to foldersOf(), which
        // reports it as a refusal, so the loop runs at most twice.
        if (attempt == 0 && response.status == 401) {
            co_await server.renewGateToken();
            continue;
        }
        co_return foldersOf(response, folder);
    }
}

ServerFolderBrowser::ServerFolderBrowser(ServerStore &server, QObject *parent) : QObject(parent), m_server(server) {}

QCoro::Task<> ServerFolderBrowser::start(QString folder)
{
    // Set before the listing arrives, unlike in open(): should the listing fail, the walk still
    // stands at this folder, with listed() false.
    m_folder = normalServerPath(folder);
    m_folders.clear();
    m_listed = false;
    m_failure = nullptr;
    m_failedFolder.clear();
    Q_EMIT changed();
    co_await open(m_folder);
}

QCoro::Task<> ServerFolderBrowser::open(QString folder)
{
    folder = normalServerPath(folder);
    // The number is kept in the coroutine's frame and compared after the wait. If request 1
    // returns while request 2 is under way, 1 no longer equals m_request and its result is
    // dropped.
    const quint64 request = ++m_request;
    m_loading = true;
    m_pending = folder;
    Q_EMIT changed();
    const QPointer<ServerFolderBrowser> self(this);
    std::exception_ptr failure;
    QStringList folders;
    try {
        folders = co_await listServerFolders(m_server, folder, m_timeoutMs);
    } catch (...) {
        failure = std::current_exception();
    }
    // The guard must be tested first, since reading m_request touches the object, which may have
    // been destroyed during the wait.
    if (!self || request != m_request)
        co_return; // gone, or overtaken by a later request
    m_loading = false;
    m_pending.clear();
    m_failure = failure;
    // The folder, its list and the listed flag stay untouched here; only the failed path is noted,
    // for retry().
    if (failure) {
        m_failedFolder = folder;
        qCInfo(lcPage) << "listing the server's folder" << folder << "failed:" << errorDisplayText(failure);
    } else {
        m_failedFolder.clear();
        m_folder = folder;
        m_folders = std::move(folders);
        m_listed = true;
    }
    Q_EMIT changed();
}

QCoro::Task<> ServerFolderBrowser::openChild(QString name)
{
    return open(childServerPath(m_folder, name));
}

QCoro::Task<> ServerFolderBrowser::up()
{
    return open(parentServerPath(m_folder));
}

QCoro::Task<> ServerFolderBrowser::retry()
{
    // The failed path is cleared by a successful listing and by start(), so a non-empty one
    // belongs to a failure not yet made good.
    return open(m_failedFolder.isEmpty() ? m_folder : m_failedFolder);
}

} // namespace skein
