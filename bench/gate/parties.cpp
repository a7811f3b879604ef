/*
 * Runs a storage server and rclone mounts as child processes and takes them down again.
 * Server::start() writes a configuration with a free port, waits until that port accepts, gets the
 * admin token from a second run of the same program and creates the storage with it over HTTP.
 * Mount::start() mounts that storage path, so it comes after. A step that fails throws, while
 * Mount::stop() returns its problems as text, which lets the destructor call it.
 */
#include "parties.h"

#include "support.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>

#include <cstdio>

namespace benchgate {

Server::Server(QString skein, QString dataDir, QString storageDir, QProcessEnvironment env, QString log)
    : m_skein(std::move(skein)), m_dataDir(std::move(dataDir)), m_storageDir(std::move(storageDir)), m_env(env),
      m_log(std::move(log))
{}

Server::~Server()
{
    endChild(m_process, 15000);
}

void Server::start()
{
    m_port = quint16(freePort());
    // Has to be written before the child starts, because the loop below polls the port given here.
    // The data folder must exist already: QFile creates no folders.
    writeText(m_dataDir + QStringLiteral("/config.json"),
              QStringLiteral("{\"scheme\": {\"http_port\": %1}}\n").arg(m_port).toUtf8());
    startChild(m_process, m_skein, {QStringLiteral("server"), QStringLiteral("--data=") + m_dataDir}, m_env, m_log);
    const QDeadlineTimer deadline(30000);
    while (!listening(m_port)) {
        checkStop();
        // Doubles as the pause between polls: it waits up to 20 ms and returns true early if the
        // child ends.
        if (m_process.waitForFinished(20))
            throw failure(QStringLiteral("the server ended before it listened; ") + logTail(m_log));
        if (deadline.hasExpired())
            throw failure(QStringLiteral("the server does not listen on port %1 after 30 s; ").arg(m_port) +
                          logTail(m_log));
    }

    QProcess admin;
    admin.setProcessEnvironment(m_env);
    admin.setProcessChannelMode(QProcess::MergedChannels);
    admin.start(m_skein, {QStringLiteral("admin"), QStringLiteral("token"), QStringLiteral("--data=") + m_dataDir});
    admin.waitForFinished(20000);
    const QString said = QString::fromUtf8(admin.readAll());
    const QRegularExpressionMatch token = QRegularExpression(QStringLiteral("Admin token: (\\S+)")).match(said);
    if (!token.hasMatch())
        throw failure(QStringLiteral("`skein admin token` gave no token: ") + said.trimmed());
    m_token = token.captured(1).toUtf8();

    const QJsonObject addition{{QStringLiteral("root_folder_path"), m_storageDir}};
    // The addition is JSON inside a JSON string, so it is serialized on its own first and then
    // escaped as one value of the outer object.
    const QJsonObject body{
        {QStringLiteral("mount_path"), QStringLiteral("/local")},
        {QStringLiteral("driver"), QStringLiteral("Local")},
        {QStringLiteral("addition"), QString::fromUtf8(QJsonDocument(addition).toJson(QJsonDocument::Compact))}};
    const Reply created = httpRequest(m_port, "POST", "/api/admin/storage/create",
                                      {{"Authorization", m_token}, {"Content-Type", "application/json"}},
                                      QJsonDocument(body).toJson(QJsonDocument::Compact));
    // A body that is not JSON parses to an empty object, whose code reads as 0, so it is refused
    // as well.
    if (created.status != 200 ||
        QJsonDocument::fromJson(created.body).object().value(QStringLiteral("code")).toInt() != 200)
        throw failure(QStringLiteral("the server did not create the storage at /local: HTTP %1 %2")
                          .arg(created.status)
                          .arg(QString::fromUtf8(created.body.left(300))));
}

Mount::Mount(MountSetup setup, QString log) : m_setup(std::move(setup)), m_log(std::move(log)) {}

Mount::~Mount()
{
    if (const QString problem = stop(); !problem.isEmpty())
        std::fprintf(stderr, "bench_gate: %s\n", qPrintable(problem));
}

void Mount::start()
{
    QStringList args{QStringLiteral("mount"),
                     QStringLiteral("skein:/local"),
                     m_setup.mountPoint,
                     QStringLiteral("--config"),
                     m_setup.config,
                     QStringLiteral("--vfs-cache-mode"),
                     m_setup.mode,
                     QStringLiteral("--timeout"),
                     QStringLiteral("2h"),
                     QStringLiteral("--header"),
                     QStringLiteral("Referer:"),
                     QStringLiteral("--cache-dir"),
                     m_setup.cacheDir};
    // In mode "off" m_rcPort stays 0 and rclone gets no remote control, so pendingUploads() needs
    // one of the other modes.
    if (m_setup.mode != QLatin1String("off")) {
        m_rcPort = quint16(freePort());
        args << QStringLiteral("-v") << QStringLiteral("--vfs-write-back") << QStringLiteral("0s")
             << QStringLiteral("--rc") << QStringLiteral("--rc-no-auth") << QStringLiteral("--rc-addr")
             << QStringLiteral("127.0.0.1:%1").arg(m_rcPort);
    }
    // An older mount here would satisfy the wait below at once, and stop() would later unmount it.
    // As m_started is still false, throwing leaves it alone.
    if (mountedAt(m_setup.mountPoint))
        throw failure(QStringLiteral("%1 is mounted already").arg(m_setup.mountPoint));
    startChild(m_process, m_setup.rclone, args, m_setup.env, m_log);
    // Set before the wait, so that a timeout or an interrupt in the loop still makes the
    // destructor unmount.
    m_started = true;
    const QDeadlineTimer deadline(kMountTimeoutMs);
    while (!mountedAt(m_setup.mountPoint) || !QFileInfo(m_setup.mountPoint).isDir()) {
        checkStop();
        if (m_process.waitForFinished(10))
            throw failure(QStringLiteral("rclone ended before it mounted; ") + logTail(m_log));
        if (deadline.hasExpired())
            throw failure(QStringLiteral("rclone has not mounted %1 after %2 s; ")
                              .arg(m_setup.mountPoint)
                              .arg(kMountTimeoutMs / 1000) +
                          logTail(m_log));
    }
}

QString Mount::stop()
{
    if (!m_started)
        return {};
    // Cleared first, so the destructor's call after an explicit stop() does nothing.
    m_started = false;
    // A busy mount point makes fusermount fail, so it is tried up to 50 times with 100 ms between,
    // about 5 s plus the time fusermount takes.
    for (int i = 0; i < 50 && mountedAt(m_setup.mountPoint); ++i) {
        if (runQuiet(m_setup.fusermount, {QStringLiteral("-u"), m_setup.mountPoint}) == 0)
            break;
        QThread::msleep(100);
    }
    QString problem;
    // waitForFinished() also returns false when the process has ended already; the state tells
    // that case from a real timeout.
    if (!m_process.waitForFinished(30000) && m_process.state() != QProcess::NotRunning) {
        problem = QStringLiteral("rclone did not end within 30 s of the unmount; ");
        endChild(m_process, 10000);
    }
    // The lazy unmount takes the mount out of the folder tree even while files on it are open, so
    // it is the last resort.
    if (mountedAt(m_setup.mountPoint)) {
        runQuiet(m_setup.fusermount, {QStringLiteral("-uz"), m_setup.mountPoint});
        problem += QStringLiteral("%1 would not unmount, detached it; ").arg(m_setup.mountPoint);
    }
    if (mountedAt(m_setup.mountPoint))
        problem += QStringLiteral("%1 is STILL MOUNTED; ").arg(m_setup.mountPoint);
    return problem.isEmpty() ? problem : problem + logTail(m_log);
}

int Mount::pendingUploads()
{
    const Reply reply = httpRequest(m_rcPort, "POST", "/vfs/stats", {{"Content-Type", "application/json"}}, "{}");
    const QJsonObject cache =
        QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("diskCache")).toObject();
    // A missing key would read as 0, the same as "nothing left to upload", so its absence has to
    // be an error.
    if (reply.status != 200 || !cache.contains(QStringLiteral("uploadsInProgress")))
        throw failure(QStringLiteral("rclone's remote control does not tell its uploads: HTTP %1 %2")
                          .arg(reply.status)
                          .arg(QString::fromUtf8(reply.body.left(300))));
    return cache.value(QStringLiteral("uploadsInProgress")).toInt() +
           cache.value(QStringLiteral("uploadsQueued")).toInt();
}

} // namespace benchgate
