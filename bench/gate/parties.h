#pragma once

// The server and the rclone mounts bench_gate runs.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace benchgate {

// The server on its data folder, with a Local storage at /local on \a storageDir.
class Server {
public:
    Server(QString skein, QString dataDir, QString storageDir, QProcessEnvironment env, QString log);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Starts it, takes its admin token and makes the storage.
    void start();

    qint64 pid() const { return m_process.processId(); }
    quint16 port() const { return m_port; }
    QByteArray token() const { return m_token; }
    bool running() const { return m_process.state() == QProcess::Running; }

private:
    QString m_skein, m_dataDir, m_storageDir;
    QProcessEnvironment m_env;
    QString m_log;
    QProcess m_process;
    quint16 m_port = 0;
    QByteArray m_token;
};

struct MountSetup {
    QString rclone;
    QString fusermount;
    QString config;
    QString mode;
    QString cacheDir;
    QString mountPoint;
    QProcessEnvironment env;
};

// One `rclone mount` of the storage, as the program starts it, with the cache in \a cacheDir.
class Mount {
public:
    Mount(MountSetup setup, QString log);
    ~Mount();
    Mount(const Mount &) = delete;
    Mount &operator=(const Mount &) = delete;

    void start();
    // Unmounts and waits for rclone to end; what went wrong, or nothing.
    QString stop();

    qint64 pid() const { return m_process.processId(); }
    bool running() { return !m_process.waitForFinished(0) && m_process.state() == QProcess::Running; }

    // Uploads queued or running in rclone's cache, asked through its remote control.
    int pendingUploads();

private:
    MountSetup m_setup;
    QString m_log;
    QProcess m_process;
    quint16 m_rcPort = 0;
    bool m_started = false;
};

} // namespace benchgate
