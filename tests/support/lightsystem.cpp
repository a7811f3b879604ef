/*
 * Answers the program's questions about the machine from the running Linux system: mounts and open
 * files from /proc, folders with plain file calls, ports with sockets, HTTP over one shared
 * network manager. Looks made through folderState() run on a separate thread, and their answer
 * returns through the event loop to the waiting coroutine. One descriptor stays open for the
 * object's life to signal mount table changes, while mountTable() opens the table afresh for each
 * reading. makeFolder() and http() throw HostError when they fail; mountTable() and folderState()
 * have a return value for it.
 */
#include "lightsystem.h"
#include "procnet_linux.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace skein::test {

namespace {

FolderState lookAt(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows links, so a link whose target is gone counts as not existing; it still
    // occupies the name, hence NotAFolder.
    if (!info.exists())
        return info.isSymLink() ? FolderState::NotAFolder : FolderState::Missing;
    if (!info.isDir())
        return FolderState::NotAFolder;
    // Reading the listing goes through whatever serves the folder, unlike the cached attributes; a
    // listing that fails (a mount whose server refuses it answers EIO) is no answer.
    DIR *dir = ::opendir(QFile::encodeName(path).constData());
    if (!dir)
        return FolderState::Unanswered;
    FolderState state = FolderState::Empty;
    // readdir() returns null both at the end and on an error. Only errno tells them apart, so it
    // has to be zero before the loop.
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            state = FolderState::NotEmpty;
            break;
        }
    }
    if (state == FolderState::Empty && errno != 0)
        state = FolderState::Unanswered;
    ::closedir(dir);
    return state;
}

// The mount table's escapes (\040 for a space and the like).
QString unescape(const QByteArray &field)
{
    QByteArray out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        // An escape is a backslash and three octal digits: in a\040b, 040 gives 32, a space, and i
        // moves on by 3 so that the loop's own step lands on b. Digits that are not octal leave
        // the backslash as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int c = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out += char(c);
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return QString::fromUtf8(out);
}

// Reads the link's text without visiting its target. readlink() writes no closing zero, so the
// length comes from its result; a link that cannot be read gives an empty text.
QString linkTarget(const QString &path)
{
    char target[4096] = {};
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target - 1);
    return n > 0 ? QString::fromUtf8(target, int(n)) : QString();
}

// The added slash keeps siblings apart: /mnt/a/b is inside /mnt/a, /mnt/ab is not. Only text is
// compared.
bool inside(const QString &file, const QString &folder)
{
    return file == folder || file.startsWith(folder + QLatin1Char('/'));
}

} // namespace

LightSystem::LightSystem()
{
    m_network.setProxy(QNetworkProxy::NoProxy);
    // A redirect reaches the caller as an answer of its own instead of being followed.
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_mountInfo = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (m_mountInfo >= 0) {
        pollfd first{m_mountInfo, POLLPRI, 0};
        ::poll(&first, 1, 0); // takes the mark of a new file away
        // A changed table is flagged as an exceptional condition, not as new data to read, so a
        // Read notifier would not do.
        auto *notifier = new QSocketNotifier(m_mountInfo, QSocketNotifier::Exception);
        connect(notifier, &QSocketNotifier::activated, this, &System::mountTableChanged);
        m_mountWatch = notifier;
    }
}

LightSystem::~LightSystem()
{
    // The notifier has to go before its descriptor is closed.
    delete m_mountWatch;
    if (m_mountInfo >= 0)
        ::close(m_mountInfo);
}

std::optional<QList<MountTableEntry>> LightSystem::mountTable()
{
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QList<MountTableEntry> entries;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // A varying number of optional fields precedes the lone dash, so type and source are
        // counted from it. In "40 28 0:35 / /mnt/a rw shared:5 - fuse x: rw" the dash is field 7,
        // the type field 8 and the source field 9; the mount point is always field 4. The empty
        // piece after the last newline fails the size check.
        const qsizetype dash = fields.indexOf("-");
        if (fields.size() < 5 || dash < 0 || dash + 2 >= fields.size())
            continue;
        entries.append({unescape(fields[4]), QString::fromUtf8(fields[dash + 1]), unescape(fields[dash + 2]),
                        QString::fromUtf8(line)});
    }
    return entries;
}

QCoro::Task<FolderState> LightSystem::folderState(QString path, int timeoutMs)
{
    // The look may hang in a dead mount: it runs on a thread of its own, which may be left behind.
    // The relay carries the answer or the time limit back; it goes once both sides are done with it.
    struct Shared {
        std::optional<FolderState> answer;
        bool waiting = true;
    };
    auto *relay = new ProbeRelay;
    auto shared = std::make_shared<Shared>();
    // The thread takes copies of the path and the shared pointer, since this coroutine may be
    // finished long before a hanging look returns.
    std::thread([path, relay, shared] {
        const FolderState state = lookAt(path);
        QMetaObject::invokeMethod(
            relay,
            [relay, shared, state] {
                // Runs on the relay's own thread, the one that made it, so the shared state needs
                // no lock. When the time limit came first, nobody waits any more and the late
                // answer only frees the relay.
                if (!shared->waiting) {
                    relay->deleteLater();
                    return;
                }
                shared->answer = state;
                Q_EMIT relay->answered();
            },
            Qt::QueuedConnection);
    }).detach();
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, relay, [relay] { Q_EMIT relay->answered(); });
    // A negative limit means waiting for as long as the look takes.
    if (timeoutMs >= 0)
        limit.start(timeoutMs);
    // An answer that is ready before this line is not lost: it is queued and delivered only once
    // the event loop runs again.
    co_await qCoro(relay, &ProbeRelay::answered);
    shared->waiting = false;
    // With an answer stored, the thread's last use of the relay is over and it can go. Without
    // one, the queued call is still to come and deletes it.
    if (shared->answer)
        relay->deleteLater();
    co_return shared->answer.value_or(FolderState::Unanswered);
}

QCoro::Task<bool> LightSystem::probeFolder(QString path, int timeoutMs)
{
    const FolderState state = co_await folderState(std::move(path), timeoutMs);
    co_return state == FolderState::Empty || state == FolderState::NotEmpty;
}

void LightSystem::makeFolder(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists() && !info.isDir())
        throw HostError(QStringLiteral("%1 is not a folder").arg(path));
    if (!QDir().mkpath(path))
        throw HostError(QStringLiteral("could not make the folder %1").arg(path));
}

PortHolder LightSystem::portHolder(quint16 port, qint64 pid)
{
    // Listening sockets on the port, by inode, against the sockets the process holds.
    const QList<quint64> listening = procnet::listeningInodes(port);
    if (listening.isEmpty())
        return PortHolder::Nobody;
    const QList<quint64> own = procnet::socketInodesOf(pid);
    // Every listening socket must belong to the process: with sockets 10 and 11 on the port and
    // only 10 its own, the answer is OtherProgram.
    for (quint64 inode : std::as_const(listening))
        if (!own.contains(inode))
            return PortHolder::OtherProgram;
    return PortHolder::Process;
}

// Compares the working directory and open descriptors of each other process with the folder. A
// process whose links cannot be read does not count as a holder.
QList<FolderHolder> LightSystem::folderHolders(const QString &path)
{
    // Read with readdir alone: looking at what a link names could hang in a dead mount.
    const auto names = [](const QByteArray &dir) {
        QList<QByteArray> found;
        if (DIR *d = ::opendir(dir.constData())) {
            while (const dirent *entry = ::readdir(d))
                if (entry->d_name[0] != '.')
                    found << QByteArray(entry->d_name);
            ::closedir(d);
        }
        return found;
    };
    QList<FolderHolder> holders;
    const QString folder = QDir::cleanPath(path);
    for (const QByteArray &name : names("/proc")) {
        bool ok = false;
        const qint64 pid = name.toLongLong(&ok);
        // Entries of /proc that are not numbers are no processes, and this program itself is left
        // out.
        if (!ok || pid == QCoreApplication::applicationPid())
            continue;
        const QString proc = QStringLiteral("/proc/") + QString::fromLatin1(name);
        bool holds = inside(linkTarget(proc + QStringLiteral("/cwd")), folder);
        for (const QByteArray &fd : names(QFile::encodeName(proc + QStringLiteral("/fd")))) {
            if (holds)
                break;
            holds = inside(linkTarget(proc + QStringLiteral("/fd/") + QString::fromLatin1(fd)), folder);
        }
        if (!holds)
            continue;
        QFile comm(proc + QStringLiteral("/comm"));
        comm.open(QIODevice::ReadOnly);
        holders.append({pid, QString::fromUtf8(comm.readAll().trimmed())});
    }
    return holders;
}

quint16 LightSystem::freeLoopbackPort()
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return 0;
        const quint16 port = probe.serverPort();
        // The system may offer the same port again once the probe is closed, so ports already
        // handed out are skipped. After 16 tries without a new one the result is 0.
        if (m_handedPorts.contains(port))
            continue;
        m_handedPorts.append(port);
        return port;
    }
    return 0;
}

QCoro::Task<HttpResponse> LightSystem::http(HttpRequest request)
{
    urls.append(request.url);
    QNetworkRequest req{QUrl(request.url)};
    req.setTransferTimeout(request.transferTimeoutMs);
    for (const auto &[name, value] : std::as_const(request.headers))
        req.setRawHeader(name, value);
    QNetworkReply *reply = request.method == "GET" && request.body.isEmpty()
                               ? m_network.get(req)
                               : m_network.sendCustomRequest(req, request.method, request.body);
    bool tooLarge = false;
    const qint64 cap = request.maxAnswerBytes;
    const auto watch = [reply, cap, &tooLarge] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // The announced length stops a large answer early; the bytes received cover answers that
        // announce none. Nothing is read before the end, so bytesAvailable() is the whole body so
        // far. With a cap of 1000, 1000 bytes pass and 1001 do not.
        if (!tooLarge && ((length.isValid() && length.toLongLong() > cap) || reply->bytesAvailable() > cap)) {
            // Set before abort(), which can signal at once and must find the reason recorded.
            tooLarge = true;
            reply->abort();
        }
    };
    const auto onHeaders = QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, watch);
    const auto onData = QObject::connect(reply, &QNetworkReply::readyRead, reply, watch);
    co_await reply;
    QObject::disconnect(onHeaders);
    QObject::disconnect(onData);
    // Deletion waits for the event loop, so the reply can still be read below, and the throwing
    // paths free it too.
    reply->deleteLater();
    if (tooLarge)
        throw HostError(
            QStringLiteral("the answer from %1 is larger than %2 bytes").arg(reply->url().authority()).arg(cap));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A transfer that runs out of time also ends as cancelled. The size check has to come first,
    // or an answer that was too large would be reported as a timeout.
    if (!status.isValid() && reply->error() == QNetworkReply::OperationCanceledError)
        throw HostError(QStringLiteral("no answer from %1 within %2 s")
                            .arg(reply->url().authority())
                            .arg(request.transferTimeoutMs / 1000.0));
    // Only a request without any HTTP status throws here; a 404 or 500 is returned like other
    // answers.
    if (!status.isValid())
        throw HostError(reply->errorString());
    co_return HttpResponse{status.toInt(), reply->readAll()};
}

QCoro::Task<SystemFacts> LightSystem::systemFacts()
{
    SystemFacts facts;
    facts.system = QSysInfo::prettyProductName();
    facts.kernel = QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion();
    facts.architecture = QSysInfo::currentCpuArchitecture();
    facts.fuseDevice = QFileInfo::exists(QStringLiteral("/dev/fuse"));
    co_return facts;
}

} // namespace skein::test
