#pragma once

// The real program in a temporary home with a stand-in server holding a Local storage and one mount
// record, with Debian's rclone and real FUSE; and how a test looks at the folder it mounts.

#include "desktoplauncher.h"
#include "mounttable.h"
#include "scopes.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <memory>
#include <string>

namespace skein::e2e {

inline bool isMountPoint(const QString &path)
{
    QFile info(QStringLiteral("/proc/self/mountinfo"));
    if (!info.open(QIODevice::ReadOnly))
        return false;
    const QList<MountTableEntry> table = parseMountInfo(info.readAll());
    return std::any_of(table.cbegin(), table.cend(),
                       [&path](const MountTableEntry &e) { return e.path == QDir::cleanPath(path); });
}

// A mounted folder that answers, not a dead one ("Transport endpoint is not connected").
inline bool answers(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0;
}

inline QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A program in a temporary home whose server has a Local storage at /local and one mount record.
struct MountedApp {
    QTemporaryDir home;
    std::unique_ptr<Desktop> app;
    QString storage;
    QString dst;
    int port = freePort();
    bool storageCreated = false;

    explicit MountedApp(const QString &customArgs, const QString &cacheMode = QStringLiteral("off"),
                        const QString &language = QStringLiteral("en"))
    {
        storage = home.filePath(QStringLiteral("storage"));
        dst = home.filePath(QStringLiteral("mnt"));
        QDir().mkpath(storage);
        QDir().mkpath(dst);
        app = std::make_unique<Desktop>(QStringLiteral(SKEIN_BIN_DIR), home.path());
        QDir().mkpath(app->dataDir());
        QFile config(app->dataDir() + QStringLiteral("/config.json"));
        config.open(QIODevice::WriteOnly);
        config.write(QStringLiteral(R"({"scheme": {"http_port": %1}})").arg(port).toUtf8());
        config.close();
        nlohmann::ordered_json record{{"id", "mount-record-000000001"},
                                      {"src", "/local"},
                                      {"dst", dst.toStdString()},
                                      {"mountOnStart", true},
                                      {"networkMode", false},
                                      {"cacheMode", cacheMode.toStdString()},
                                      {"customArgs", customArgs.toStdString()},
                                      {"child", nullptr},
                                      {"command", nullptr},
                                      {"logs", nlohmann::ordered_json::array()}};
        const nlohmann::ordered_json mounts{
            {"state", {{"mounts", nlohmann::ordered_json::array({record})}, {"showPrerequisites", false}}},
            {"version", 0}};
        app->seed({{QStringLiteral("language"), language},
                   {QStringLiteral("silenceStart"), QStringLiteral("true")},
                   {QStringLiteral("mount"), QString::fromStdString(mounts.dump())}});
    }
    ~MountedApp()
    {
        app.reset();
        // Whatever a failed case left: never a mount point inside a folder about to be removed.
        if (isMountPoint(dst))
            runTool(scopes::resolveProgram(Program::Fusermount, QString()), {QStringLiteral("-uz"), dst});
    }

    // Creates the Local storage once the server answers; the record's mount then sees it. Asked
    // again (QTRY checks once more), it answers as before.
    bool createStorage()
    {
        if (storageCreated)
            return true;
        // The server logs the token, on its error output.
        QProcess admin;
        admin.setProcessChannelMode(QProcess::MergedChannels);
        admin.start(QStringLiteral(SKEIN_BIN_DIR "/skein"),
                    {QStringLiteral("admin"), QStringLiteral("token"), QStringLiteral("--data=") + app->dataDir()});
        admin.waitForFinished(20000);
        const QRegularExpressionMatch token =
            QRegularExpression(QStringLiteral("Admin token: (\\S+)")).match(QString::fromUtf8(admin.readAll()));
        if (!token.hasMatch())
            return false;
        const nlohmann::ordered_json addition{{"root_folder_path", storage.toStdString()}};
        const nlohmann::ordered_json body{{"mount_path", "/local"}, {"driver", "Local"}, {"addition", addition.dump()}};
        QByteArray answer;
        runTool(QStringLiteral("curl"),
                {QStringLiteral("-sS"), QStringLiteral("-H"), QStringLiteral("Authorization: ") + token.captured(1),
                 QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"), QStringLiteral("-d"),
                 QString::fromStdString(body.dump()),
                 QStringLiteral("http://127.0.0.1:%1/api/admin/storage/create").arg(port)},
                &answer);
        const auto json = nlohmann::json::parse(answer.toStdString(), nullptr, false);
        storageCreated = json.is_object() && json.value("code", 0) == 200;
        return storageCreated;
    }

    QList<qint64> rclones() const { return children(app->pid(), QByteArrayLiteral("rclone")); }

    // The running program's own account of its state (--status).
    nlohmann::json status() const
    {
        const Desktop::Outcome outcome = app->command({QStringLiteral("--status")});
        return outcome.code == 0 ? nlohmann::json::parse(outcome.out.toStdString(), nullptr, false) : nlohmann::json();
    }
    std::string mountState() const
    {
        const nlohmann::json s = status();
        return s.is_object() && s["mounts"].is_array() && !s["mounts"].empty() ? s["mounts"][0].value("state", "")
                                                                               : std::string();
    }
    std::string serverState() const
    {
        const nlohmann::json s = status();
        return s.is_object() && s.contains("server") && s["server"].is_object() ? s["server"].value("state", "")
                                                                                : std::string();
    }
    bool mountedAndAnswering() const { return isMountPoint(dst) && answers(dst) && mountState() == "mounted"; }
};

} // namespace skein::e2e
