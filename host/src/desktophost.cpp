/*
 * Carries out the host's work on a desktop: child programs, files in the data folder, HTTP,
 * dialogs, tray, storage and relaunch. Calls that wait for a child, a reply or a dialog are
 * coroutines resumed by Qt signals, so the event loop keeps running meanwhile. Child programs stay
 * in one list until they end, and shutdownChildren() goes through that list to stop the ones still
 * running. Many failures are thrown as HostError with an English text, a key and the values that
 * belong in the message. The main window and the tray are set from outside, so calls that show,
 * hide or update them first test that they are there.
 */
#include "desktophost.h"

#include "atomicfile.h"
#include "autostart.h"
#include "childprocess.h"
#include "colorscheme.h"
#include "folderprobe.h"
#include "hostconfig.h"
#include "hostlog.h"
#include "hostparts.h"
#include "localstorage.h"
#include "loopbacklink.h"
#include "mainwindow.h"
#include "mounttable.h"
#include "networkreason.h"
#include "notifier.h"
#include "platform.h"
#include "scopes.h"
#include "systemfacts.h"
#include "tray.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QCoroSignal>

#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <cerrno>
#include <coroutine>

namespace skein {

namespace {
// Resumes directly when the child is over (a queued resumption would be dropped with the child).
struct EndAwaiter {
    DesktopChildProcess *child;
    // Kept here so that the slot can remove its own connection.
    QMetaObject::Connection connection;
    // This never looks whether the child is already over, so the caller must test that first, as
    // run() does.
    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        connection = QObject::connect(child, &DesktopChildProcess::ended, child, [this, waiter] {
            // Disconnected before resuming: a coroutine handle must not be resumed twice, and this
            // awaiter may be gone once resume() returns.
            QObject::disconnect(connection);
            // Ended by the exit clean-up: the page gets no chance to respond, so its caller stays suspended.
            if (child->isSilenced())
                return;
            waiter.resume();
        });
    }
    void await_resume() const {}
};
} // namespace

DesktopHost::DesktopHost(HostPaths paths, QObject *parent)
    : QObject(parent), m_paths(std::move(paths)), m_storage(std::make_unique<LocalStorage>(m_paths.storageFile)),
      m_autostart(std::make_unique<Autostart>(config::productName, QCoreApplication::applicationFilePath())),
      m_colorScheme(new ColorScheme(this))
{
    // The page's files hold the rclone token and the user's settings: no other user's to read.
    for (const QString &folder : {m_paths.dataDir, QFileInfo(m_paths.storageFile).absolutePath()}) {
        // A failure is only logged and construction goes on; later reads and writes report their
        // own errors.
        if (!platform::makePrivateFolder(folder))
            qCWarning(lcHost) << "cannot make the folder" << folder;
    }
    // Requests go straight to their address, whatever proxy the system or the application has set.
    m_network.setProxy(QNetworkProxy::NoProxy);
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy); // a redirect could leave the scope
    connect(m_colorScheme, &ColorScheme::darkChanged, this, &DesktopHost::darkSchemeChanged);
    // Made last, because the parts are given this host and should find its other members ready.
    m_parts = std::make_unique<HostParts>(*this);
}

DesktopHost::~DesktopHost() = default;

Host DesktopHost::parts() const
{
    HostParts &p = *m_parts;
    return Host{p.processes, p.files, p.system, p.desktop, p.tray, p.updates};
}

void DesktopHost::setMainWindow(QWidget *window)
{
    m_window = window;
}

// The function is called by relaunch(), after the children were stopped and before the new copy
// starts. It may be left unset.
void DesktopHost::setReleaseInstanceLock(std::function<void()> release)
{
    m_releaseInstanceLock = std::move(release);
}

// --- processes

ChildProcess *DesktopHost::command(Program which, const QStringList &args, const QMap<QString, QString> &extraEnv)
{
    const QString program = programFor(which);
    // Starts from the host's own environment; where a name is in both, the value from extraEnv
    // wins.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = extraEnv.begin(); it != extraEnv.end(); ++it)
        env.insert(it.key(), it.value());
    const bool terminalOutput = scopes::outputThroughTerminal(which);
    auto *child = new DesktopChildProcess(m_nextChildId++, program, args, env, terminalOutput, this);
    // A missing sidecar is noted on the child and not thrown here, so the caller gets a child
    // object in either case.
    if (scopes::isSidecar(which))
        child->setMissing(scopes::missingSidecar(which, program));
    m_children.append(child);
    // The signal comes from the child itself, so it is deleted later and not inside its own
    // emission.
    connect(child, &DesktopChildProcess::ended, this, [this, child] {
        m_children.removeAll(child);
        child->deleteLater();
    });
    // The child has not been spawned yet, which leaves the caller time to connect to its signals
    // first.
    return child;
}

// Gathers both output streams line by line until the child ends, then throws if it was stopped for
// time or size. The exit code is handed back without being judged. Since args is a reference, it
// is used only before the first suspension; after that the caller's list may be gone.
QCoro::Task<ProcessOutput> DesktopHost::run(Program which, const QStringList &args)
{
    const QString program = programFor(which);
    // A default-constructed environment is truly empty.
    auto *child = new DesktopChildProcess(m_nextChildId++, program, args, QProcessEnvironment(), false, this);
    if (scopes::isSidecar(which))
        child->setMissing(scopes::missingSidecar(which, program));
    m_children.append(child);
    QStringList out, err;
    // The outer optional tells whether closed() has come; the inner one holds the exit code, if
    // there was one.
    std::optional<std::optional<int>> code;
    // Every program run to completion answers at once: one that hangs (a server program that never
    // ends, an unmount stuck in a dead mount) or never stops printing is stopped.
    qsizetype printed = 0;
    bool overflowed = false;
    const auto collect = [&printed, &overflowed, child](QStringList &into, const QString &line) {
        if (overflowed)
            return;
        // Both streams share this count, and the 1 stands for the line break: lines of 3 and 5
        // characters count 4 + 6 = 10. An endless run of empty lines therefore reaches the limit
        // too. Output of exactly the limit is still accepted.
        printed += line.size() + 1;
        if (printed > Processes::serverOutputLimitChars) {
            overflowed = true;
            // The run is not over yet: further lines are dropped, and the error is thrown only
            // after the child has ended.
            child->killSoon();
            return;
        }
        into << line;
    };
    // These slots write to locals of this coroutine, which stay alive in its frame while it is
    // suspended.
    connect(child, &ChildProcess::stdoutLine, child, [&out, &collect](const QString &line) { collect(out, line); });
    connect(child, &ChildProcess::stderrLine, child, [&err, &collect](const QString &line) { collect(err, line); });
    connect(child, &ChildProcess::closed, child, [&code](std::optional<int> c, std::optional<int>) { code = c; });
    // Connected before the awaiter's slot and so called before it: the child is off the list when
    // the coroutine resumes. The deferred deletion keeps the object valid until the signal has
    // been delivered.
    connect(child, &DesktopChildProcess::ended, this, [this, child] {
        m_children.removeAll(child);
        child->deleteLater();
    });
    // Lives in this frame: it cannot fire once the run is over.
    QTimer limit;
    bool timedOut = false;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, child, [&timedOut, child] {
        timedOut = true;
        child->killSoon();
    });
    co_await child->spawn();
    // If closed() already came during spawn(), ended() may have passed as well, and waiting for it
    // would never finish. The time limit starts only here, so the time taken by spawn() does not
    // count.
    if (!code) {
        limit.start(Processes::serverCommandLimitMs);
        co_await EndAwaiter{child, {}};
    }
    const QString shown = QDir::toNativeSeparators(program);
    // Tested before the size, so a run that hit both limits is reported as timed out.
    if (timedOut)
        throw RunTimedOut(
            QStringLiteral("%1 did not end within %2 s; it was stopped")
                .arg(shown)
                .arg(Processes::serverCommandLimitMs / 1000),
            Processes::serverCommandLimitMs, QStringLiteral("host_run_timed_out"),
            {{QStringLiteral("program"), shown}, {QStringLiteral("seconds"), Processes::serverCommandLimitMs / 1000}});
    if (overflowed)
        throw HostError(
            QStringLiteral("%1 printed more than %2 K characters; it was stopped")
                .arg(shown)
                .arg(Processes::serverOutputLimitChars / 1024),
            QStringLiteral("host_output_too_large"),
            {{QStringLiteral("program"), shown}, {QStringLiteral("size"), Processes::serverOutputLimitChars / 1024}});
    // Without a closed() signal the result is the same as for a child that gave no exit code.
    co_return ProcessOutput{out.join(u'\n'), err.join(u'\n'), code.value_or(std::nullopt)};
}

std::optional<QList<MountTableEntry>> DesktopHost::mountTable()
{
    return mountTableWatch()->table();
}

MountTableWatch *DesktopHost::mountTableWatch()
{
    // The watch is made on first use, also when mountTable() is what asks for it. Until then no
    // mountTableChanged signal comes from it.
    if (!m_mountTable) {
        m_mountTable = new MountTableWatch(this);
        connect(m_mountTable, &MountTableWatch::changed, this, &DesktopHost::mountTableChanged);
    }
    return m_mountTable;
}

QCoro::Task<bool> DesktopHost::probeFolder(QString path, int timeoutMs)
{
    // The qualifier picks the free function; without it this member would call itself. The same
    // holds for folderState() and systemFacts().
    return skein::probeFolder(path, timeoutMs);
}

QCoro::Task<FolderState> DesktopHost::folderState(QString path, int timeoutMs)
{
    return skein::folderState(path, timeoutMs);
}

void DesktopHost::makeFolder(const QString &path)
{
    // The user named the folder to mount onto; it is made for them and nothing else is touched.
    const QFileInfo info(path);
    // A file in the way gets its own message, since mkpath() would only answer false.
    if (info.exists() && !info.isDir())
        throw HostError(QStringLiteral("%1 is not a folder").arg(QDir::toNativeSeparators(path)),
                        QStringLiteral("host_not_folder"), {{QStringLiteral("path"), QDir::toNativeSeparators(path)}});
    // Missing parent folders are made too, and a folder that already exists counts as success.
    if (!QDir().mkpath(path))
        throw HostError(QStringLiteral("could not make the folder %1").arg(QDir::toNativeSeparators(path)),
                        QStringLiteral("host_make_folder_failed"),
                        {{QStringLiteral("path"), QDir::toNativeSeparators(path)}});
}

// Asks the running children to end, waits for them together and kills those that are left. It
// blocks its caller, for about the grace time at most while waiting for the children to end by
// themselves.
void DesktopHost::shutdownChildren()
{
    Q_EMIT ending();
    // Guarded pointers, because a child may be deleted while another one is being waited for.
    QList<QPointer<DesktopChildProcess>> live;
    for (const auto &child : std::as_const(m_children)) {
        if (child && child->isRunning()) {
            // Silenced before it is told to end, so that a run() waiting for this child stays
            // suspended when ended() arrives.
            child->silence();
            child->signalEnd();
            live << child;
        }
    }
    // One deadline for all children, not one for each. With a grace of 5000 ms, say, a first child
    // that takes 3000 leaves 2000 for the second, and once the time is used up the rest are waited
    // for with 0.
    const QDeadlineTimer deadline(config::childTerminateGraceMs);
    for (const auto &child : std::as_const(live))
        if (child)
            child->waitEnded(int(std::max<qint64>(0, deadline.remainingTime())));
    for (const auto &child : std::as_const(live)) {
        if (child && child->isRunning()) {
            qCWarning(lcHost) << "child" << child->id() << "did not end in time; killing it";
            child->killNow();
        }
    }
}

int DesktopHost::childEndGraceMs()
{
    return config::childTerminateGraceMs;
}

int DesktopHost::liveChildCount() const
{
    return int(std::count_if(m_children.begin(), m_children.end(), [](const auto &c) { return c && c->isRunning(); }));
}

// --- files, paths, versions

QString DesktopHost::readTextFile(const QString &path)
{
    // Only the opening uses the resolved path; the messages name the path as the caller gave it.
    const QString resolved = scopes::confinePath(m_paths.dataDir, path);
    const auto failed = [&path](const QString &why, int error = 0) {
        QVariantMap values{{QStringLiteral("path"), path}, {QStringLiteral("why"), why}};
        // An error of 0 means that there is no system error number to pass on.
        if (error)
            values.insert(QStringLiteral("errno"), error);
        return HostError(QStringLiteral("failed to read %1: %2").arg(path, why), QStringLiteral("host_read_failed"),
                         values);
    };
    QFile file;
    // Opened without waiting for a writer, and read only when it is a regular file: a FIFO put in
    // the place of a log would otherwise stop the event loop.
    const int fd = platform::openForReading(resolved);
    if (fd < 0) {
        // Saved at once, because later calls may change errno.
        const int error = errno;
        throw failed(qt_error_string(error), error);
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        // The file object takes over the descriptor only when open() succeeds, so on failure it
        // has to be closed here.
        platform::closeHandle(fd);
        throw failed(file.errorString());
    }
    if (!platform::isRegularFile(fd))
        throw HostError(QStringLiteral("failed to read %1: it is not a regular file").arg(path),
                        QStringLiteral("host_read_not_file"), {{QStringLiteral("path"), path}});
    const qint64 size = file.size();
    // Of a file that is too long only the end is read: one that is 100 bytes over the limit is
    // read from offset 100. The cut can fall inside a UTF-8 character, which then decodes to a
    // replacement character at the start.
    if (size > Files::maxTextFileBytes && !file.seek(size - Files::maxTextFileBytes))
        throw failed(file.errorString());
    return QString::fromUtf8(file.read(Files::maxTextFileBytes));
}

void DesktopHost::writeTextFile(const QString &path, const QString &contents)
{
    // The result is not looked at: the write below decides whether the call fails.
    platform::makePrivateFolder(m_paths.dataDir);
    // Files here hold secrets (the rclone token): owner-only, replaced atomically.
    const QString error = writeFileAtomically(scopes::confinePath(m_paths.dataDir, path), contents.toUtf8());
    if (!error.isEmpty())
        throw HostError(QStringLiteral("failed to write %1: %2").arg(path, error), QStringLiteral("host_write_failed"),
                        {{QStringLiteral("path"), path}, {QStringLiteral("why"), error}});
}

QString DesktopHost::dataDir()
{
    return QDir::toNativeSeparators(m_paths.dataDir);
}

QString DesktopHost::joinPath(const QString &a, const QString &b)
{
    // Joins and tidies, so "a/b" and "../c" give "a/c" with the system's separators. A second part
    // with a leading slash is still placed under the first.
    return QDir::toNativeSeparators(QDir::cleanPath(a + u'/' + b));
}

QString DesktopHost::appVersion()
{
    return config::version;
}

QString DesktopHost::hostVersion()
{
    // The version of Qt the program is running with, not the version of the program itself.
    return QString::fromLatin1(qVersion());
}

OsType DesktopHost::osType()
{
    return platform::osType();
}

PortHolder DesktopHost::portHolder(quint16 port, qint64 pid)
{
    return platform::portHolder(port, pid);
}

// Remembers the last 64 ports it handed out, so that two callers in a row do not get the same one
// before the first has opened it. Returns 0 when listening fails or when 16 tries all gave
// remembered ports.
quint16 DesktopHost::freeLoopbackPort()
{
    // The system hands out a port nobody holds; it is free again once the probe closes.
    for (int attempt = 0; attempt < 16; ++attempt) {
        // Declared inside the loop, so each probe closes its port again before the next try or the
        // return.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return 0;
        const quint16 port = probe.serverPort();
        if (m_handedPorts.contains(port))
            continue;
        m_handedPorts.append(port);
        if (m_handedPorts.size() > 64)
            m_handedPorts.removeFirst();
        return port;
    }
    return 0;
}

// --- HTTP

QCoro::Task<HttpResponse> DesktopHost::http(HttpRequest request)
{
    // The request is taken by value, so it stays valid in this coroutine's frame while the reply
    // is awaited.
    const QUrl url = scopes::checkHttpUrl(request.url, request.method);
    // A URL without an explicit port has port -1 here and takes the general way below.
    if (config::rcloneControlPaths.contains(url.path()) && url.port() > 0) {
        // rclone's figures are asked for every second or two while shown: one kept connection per
        // rclone, read in whole buffers (Qt's HTTP reads an answer's head a byte per system call).
        m_links.removeIf([](const auto &entry) { return entry.value().isNull(); });
        LoopbackLink *link = m_links.value(quint16(url.port()));
        if (!link) {
            link = new LoopbackLink(quint16(url.port()), this);
            m_links.insert(quint16(url.port()), link);
        }
        co_return co_await link->send(std::move(request), url.path(QUrl::FullyEncoded).toLatin1());
    }
    QNetworkRequest req(url);
    // This limits the time without any progress, not the length of the whole transfer.
    req.setTransferTimeout(request.transferTimeoutMs);
    for (const auto &[name, value] : std::as_const(request.headers))
        req.setRawHeader(name, value);
    // The get() call used here carries no body, so a GET with one has to go out as a custom
    // request.
    QNetworkReply *reply = request.method == "GET" && request.body.isEmpty()
                               ? m_network.get(req)
                               : m_network.sendCustomRequest(req, request.method, request.body);
    // Checked as it arrives: an answer that keeps coming is dropped at the cap, not read to its end.
    const qint64 cap = request.maxAnswerBytes;
    bool tooLarge = false;
    const auto watch = [reply, cap, &tooLarge] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // Nothing is read before the end, so bytesAvailable() is the size of the body received so
        // far. A declared length over the cap stops the transfer early; an answer of exactly the
        // cap is accepted.
        if (!tooLarge && ((length.isValid() && length.toLongLong() > cap) || reply->bytesAvailable() > cap)) {
            // Set before abort(), which can emit signals that lead back into this function.
            tooLarge = true;
            reply->abort();
        }
    };
    const QMetaObject::Connection onHeaders = connect(reply, &QNetworkReply::metaDataChanged, this, watch);
    const QMetaObject::Connection onData = connect(reply, &QNetworkReply::readyRead, this, watch);
    // A reply that is already finished will not emit the signal again, and waiting for it would
    // hang.
    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    // The slots refer to a local of this coroutine, while the reply lives on until its deferred
    // deletion.
    disconnect(onHeaders);
    disconnect(onData);
    reply->deleteLater();
    const QString address = reply->url().authority();
    if (tooLarge)
        throw HostError(QStringLiteral("the answer from %1 is larger than %2 bytes").arg(address).arg(cap),
                        QStringLiteral("host_answer_too_large"),
                        {{QStringLiteral("address"), address}, {QStringLiteral("size"), cap}});
    // With a status the answer is returned, be it 200, 404 or a redirect. Only a reply that never
    // got one becomes an exception.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Nothing else aborts a reply but the transfer time-out, which Qt reports as a cancel.
    if (!status.isValid() && reply->error() == QNetworkReply::OperationCanceledError)
        throw HostError(
            QStringLiteral("no answer from %1 within %2 s").arg(address).arg(request.transferTimeoutMs / 1000.0),
            QStringLiteral("host_no_answer"),
            {{QStringLiteral("address"), address}, {QStringLiteral("seconds"), request.transferTimeoutMs / 1000.0}});
    if (!status.isValid())
        throw HostError(reply->errorString(), QStringLiteral("host_unreachable"),
                        {{QStringLiteral("address"), address},
                         {QStringLiteral("why"), reply->errorString()},
                         {QStringLiteral("why_key"), networkReasonKey(reply->error())}});
    co_return HttpResponse{status.toInt(), reply->readAll()};
}

// --- the desktop

void DesktopHost::openWithSystem(const QString &pathOrUrl)
{
    // Text without a scheme, such as "notes.txt", is taken as a file relative to the current
    // folder and not as a host name.
    const QUrl url = QUrl::fromUserInput(pathOrUrl, QDir::currentPath(), QUrl::AssumeLocalFile);
    if (!QDesktopServices::openUrl(url))
        throw HostError(
            QStringLiteral("could not open %1: no program on this system is set up to open it").arg(pathOrUrl),
            QStringLiteral("host_open_failed"), {{QStringLiteral("path"), pathOrUrl}});
}

QCoro::Task<> DesktopHost::messageDialog(const QString &title, const QString &text)
{
    // Untitled, Qt would title it with the executable's name.
    auto *box = new QMessageBox(QMessageBox::Information, title.isEmpty() ? config::windowTitle : title, text,
                                QMessageBox::Ok, m_window);
    box->setTextFormat(Qt::PlainText); // the text may come from a child's output
    // Returns at once, unlike exec(), so no nested event loop runs while the box is open.
    box->open();
    co_await qCoro(box, &QDialog::finished);
    box->deleteLater(); // not on close: that would drop the resumption queued on it
}

void DesktopHost::writeClipboard(const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
}

QCoro::Task<std::optional<QString>> DesktopHost::saveTextFileAs(QString title, QString suggestedName, QString contents)
{
    return saveBytes(std::move(title), std::move(suggestedName), QStringLiteral("Text (*.txt *.log);;All files (*)"),
                     contents.toUtf8());
}

QCoro::Task<std::optional<QString>> DesktopHost::saveFileAs(QString title, QString suggestedName, QByteArray contents)
{
    // "skein-diagnostics.tar.gz" offers "*.tar.gz" files.
    const QString suffix = QFileInfo(suggestedName).completeSuffix();
    const QString filter =
        suffix.isEmpty() ? QStringLiteral("All files (*)") : QStringLiteral("*.%1;;All files (*)").arg(suffix);
    return saveBytes(std::move(title), std::move(suggestedName), filter, std::move(contents));
}

QCoro::Task<std::optional<QString>> DesktopHost::saveBytes(QString title, QString suggestedName, QString filter,
                                                           QByteArray contents)
{
    // The name is checked before it is joined to a folder and before the dialog is shown.
    scopes::checkFileName(suggestedName);
    // The documents folder where there is one, else the home folder: never the program's working folder.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    auto *dialog = new QFileDialog(m_window, title, QDir(folder).filePath(suggestedName), filter);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->open();
    const int result = co_await qCoro(dialog, &QDialog::finished);
    // Read before the dialog is deleted; an empty list gives an empty path, which is treated like
    // a cancel.
    const QString path = dialog->selectedFiles().value(0);
    dialog->deleteLater(); // not on close: that would drop the resumption queued on it
    if (result != QDialog::Accepted || path.isEmpty())
        co_return std::nullopt;
    // The user chose this file in the system's own dialog: that is the permission to write it.
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a failed save
    // leaves an existing file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) < 0 || !file.commit())
        throw HostError(
            QStringLiteral("Could not save %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()),
            QStringLiteral("host_save_failed"),
            {{QStringLiteral("path"), QDir::toNativeSeparators(path)}, {QStringLiteral("why"), file.errorString()}});
    qCInfo(lcHost) << "saved" << contents.size() << "bytes to" << path;
    co_return path;
}

// --- the server program

namespace {
// The storage key for the user's choice; no value means the program resolved from the program
// folder.
const QString kServerProgramKey = QStringLiteral("serverProgram");
} // namespace

QString DesktopHost::programFor(Program program)
{
    // Only the server program can be replaced by the user's choice; the others are resolved from
    // the program folder.
    if (program == Program::Server) {
        const ServerProgram server = serverProgram();
        if (server.chosen)
            return server.path;
    }
    return scopes::resolveProgram(program, m_paths.programDir);
}

ServerProgram DesktopHost::serverProgram()
{
    ServerProgram program;
    std::optional<QString> chosen;
    // Unreadable storage is logged and treated as if nothing was chosen, so the default program
    // can still be used.
    try {
        chosen = storageGet(kServerProgramKey);
    } catch (const std::exception &e) {
        qCWarning(lcHost) << "the chosen server program cannot be read:" << e.what();
    }
    // A stored path counts as chosen even when its file is gone. This is reported through the
    // exists field, and the default does not silently take its place.
    if (chosen && !chosen->isEmpty() && QFileInfo(*chosen).isAbsolute()) {
        program.path = *chosen;
        program.chosen = true;
    }
    // Filled in also when there is a choice, so the caller can tell the two paths apart.
    program.beside = scopes::resolveProgram(Program::Server, m_paths.programDir);
    if (!program.chosen)
        program.path = program.beside;
    const QFileInfo info(program.path);
    program.exists = info.exists() && info.isFile();
    return program;
}

void DesktopHost::setServerProgram(const QString &path)
{
    // An empty path takes back the choice, and serverProgram() returns to the default.
    if (path.isEmpty()) {
        storageRemove(kServerProgramKey);
        return;
    }
    const QFileInfo info(path);
    // Folders can carry the executable permission too, so being a file is tested as well. Refusing
    // relative paths matches serverProgram(), which ignores them when it reads the value back.
    if (!info.isAbsolute() || !info.isFile() || !info.isExecutable())
        throw NotAProgram(QStringLiteral("%1 is not a program that can be run").arg(QDir::toNativeSeparators(path)));
    storageSet(kServerProgramKey, info.absoluteFilePath());
}

QCoro::Task<std::optional<QString>> DesktopHost::chooseProgramFile(QString title)
{
    auto *dialog = new QFileDialog(m_window, title, QDir::homePath());
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->open();
    const int result = co_await qCoro(dialog, &QDialog::finished);
    const QString path = dialog->selectedFiles().value(0);
    dialog->deleteLater(); // not on close: that would drop the resumption queued on it
    if (result != QDialog::Accepted || path.isEmpty())
        co_return std::nullopt;
    // The choice is only returned here; it takes effect when it is passed to setServerProgram().
    co_return path;
}

QCoro::Task<std::optional<QString>> DesktopHost::chooseFolder(QString title, QString start)
{
    const QFileInfo at(start);
    // The suggested start is used only when it is an absolute path to an existing folder;
    // otherwise the dialog opens in the home folder.
    const QString from = !start.isEmpty() && at.isAbsolute() && at.isDir() ? at.absoluteFilePath() : QDir::homePath();
    auto *dialog = new QFileDialog(m_window, title, from);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->open();
    const int result = co_await qCoro(dialog, &QDialog::finished);
    const QString path = dialog->selectedFiles().value(0);
    dialog->deleteLater(); // not on close: that would drop the resumption queued on it
    if (result != QDialog::Accepted || path.isEmpty())
        co_return std::nullopt;
    co_return QDir::toNativeSeparators(path);
}

QCoro::Task<SystemFacts> DesktopHost::systemFacts()
{
    return skein::systemFacts();
}

void DesktopHost::setTray(Tray *tray)
{
    // The previous tray is disconnected first, so its menu no longer reaches this host. Passing
    // null leaves the host without a tray.
    if (m_tray)
        disconnect(m_tray, nullptr, this, nullptr);
    m_tray = tray;
    if (tray)
        connect(tray, &Tray::pageItemTriggered, this, &DesktopHost::trayItemTriggered);
}

void DesktopHost::notify(const Notification &notification)
{
    qCInfo(lcHost).noquote() << "notification:" << notification.title << "-" << notification.text;
    // Made with the first notification. The slots are connected before anything is sent, so a
    // report that notifications are unavailable is not missed.
    if (!m_notifier) {
        m_notifier = new Notifier(this);
        connect(m_notifier, &Notifier::actionInvoked, this, &DesktopHost::notificationAction);
        connect(m_notifier, &Notifier::unavailable, this, [this](const Notification &unsent) {
            // The tray shows what the notifier could not send; without a tray the text is found
            // only in the log.
            if (m_tray)
                m_tray->notify(unsent.title, unsent.text);
        });
    }
    m_notifier->send(notification);
}

void DesktopHost::setTrayToolTip(const QString &text)
{
    // Without a tray this does nothing, and the text is not kept for a tray that is set later. The
    // three calls below behave the same way.
    if (m_tray)
        m_tray->setToolTip(text);
}

void DesktopHost::setTrayMenu(const QList<TrayMenuItem> &items)
{
    if (m_tray)
        m_tray->setPageItems(items);
}

void DesktopHost::setTrayFixedTexts(const QString &show, const QString &quit)
{
    if (m_tray)
        m_tray->setFixedTexts(show, quit);
}

void DesktopHost::setTrayAttention(bool attention)
{
    if (m_tray)
        m_tray->setAttention(attention);
}

// --- local storage

std::optional<QString> DesktopHost::storageGet(const QString &key)
{
    return m_storage->get(key);
}

void DesktopHost::storageSet(const QString &key, const QString &value)
{
    m_storage->set(key, value);
}

void DesktopHost::storageRemove(const QString &key)
{
    m_storage->remove(key);
}

QStringList DesktopHost::storageKeys()
{
    return m_storage->keys();
}

QList<UnreadableValue> DesktopHost::unreadableStorage()
{
    return m_storage->unreadable();
}

UnreadableValue DesktopHost::keepUnreadable(const QString &key, bool inPart, int kept)
{
    return m_storage->keepUnreadable(key, inPart, kept);
}

QStringList DesktopHost::preferredLanguages()
{
    return QLocale::system().uiLanguages();
}

bool DesktopHost::darkScheme()
{
    return m_colorScheme->dark();
}

// --- the main window and launch at login

void DesktopHost::showMainWindow()
{
    if (m_window)
        presentWindow(m_window);
}

void DesktopHost::hideMainWindow()
{
    if (m_window)
        m_window->hide();
}

QCoro::Task<bool> DesktopHost::launchAtLogin()
{
    co_return m_autostart->isEnabled();
}

QCoro::Task<> DesktopHost::setLaunchAtLogin(bool enabled)
{
    if (enabled)
        m_autostart->enable();
    else
        m_autostart->disable();
    co_return;
}

// --- relaunch

QCoro::Task<> DesktopHost::relaunch()
{
    // The order matters: the children must be over and the instance lock given up before the new
    // copy starts. A copy that found the lock still held would hand its arguments to this process
    // instead of becoming the first instance.
    shutdownChildren();
    if (m_releaseInstanceLock)
        m_releaseInstanceLock();
    // When the start fails this process keeps running, with its children already stopped and the
    // lock released.
    if (!startDetachedCopy())
        throw HostError(QStringLiteral("failed to start %1 again").arg(QCoreApplication::applicationFilePath()),
                        QStringLiteral("host_relaunch_failed"),
                        {{QStringLiteral("program"), QCoreApplication::applicationFilePath()}});
    // This only tells the event loop to end, so the coroutine still completes normally.
    quitApplication(0);
    co_return;
}

bool DesktopHost::startDetachedCopy()
{
    // The first argument is the program's own name and is left out. Keeping the working folder
    // lets relative paths in the others mean the same as before.
    return QProcess::startDetached(QCoreApplication::applicationFilePath(), QCoreApplication::arguments().mid(1),
                                   QDir::currentPath());
}

void DesktopHost::quitApplication(int status)
{
    QCoreApplication::exit(status);
}

} // namespace skein
