#pragma once

// The real program in a temporary home with a stand-in server holding a Local storage and one mount
// record, with Debian's rclone and real FUSE; and how a test looks at the folder it mounts.

#include "desktoplauncher.h"
#include "mounttable.h"
#include "scopes.h"

#include <QDir>
#include <QFile>
#include <QProcess>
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
    std::unique_ptr<Launch> app;
    QString storage;
    QString dst;
    int port = 0;
    bool storageCreated = false;

    explicit MountedApp(const QString &customArgs, const QString &cacheMode = QStringLiteral("off"),
                        const QString &language = QStringLiteral("en"))
    {
        storage = home.filePath(QStringLiteral("storage"));
        dst = home.filePath(QStringLiteral("mnt"));
        QDir().mkpath(storage);
        QDir().mkpath(dst);
        app = std::make_unique<Launch>(QStringLiteral(SKEIN_BIN_DIR), home.path());
        port = app->useOwnPort();
        app->seed({{QStringLiteral("language"), language},
                   {QStringLiteral("silenceStart"), QStringLiteral("true")},
                   {QStringLiteral("mount"), Launch::mountRecord(dst, cacheMode, customArgs)}});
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
        if (!storageCreated)
            storageCreated = app->createLocalStorage(storage);
        return storageCreated;
    }

    QList<qint64> rclones() const { return children(app->pid(), QByteArrayLiteral("rclone")); }

    nlohmann::json status() const { return app->status(); }
    std::string mountState() const { return app->mountState(); }
    std::string serverState() const { return app->serverState(); }
    bool mountedAndAnswering() const { return isMountPoint(dst) && answers(dst) && mountState() == "mounted"; }
};

} // namespace skein::e2e
