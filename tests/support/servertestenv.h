#pragma once

// A server store on the light host for tests: its program folder holds the stand-in server or a
// small script in its place, with data folder and local storage in a temporary folder.

#include "lighthost.h"
#include "server/serverstore.h"
#include "settings/preferences.h"
#include "settle.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace skein {

using test::await;

inline int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

inline QStringList ownLines(const QStringList &logs)
{
    QStringList own;
    for (const QString &line : logs)
        if (line.startsWith(QLatin1String("[SD] ")))
            own << line;
    return own;
}

inline void writeFile(const QString &path, const QByteArray &contents, bool executable = false)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(contents);
    f.close();
    if (executable)
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// One program folder, data folder and local storage for a test. The program folder holds either
// the real stand-in server or a small shell script in its place.
struct Fixture {
    QTemporaryDir root;
    QString programDir = QStringLiteral(SKEIN_BIN_DIR);
    std::unique_ptr<test::LightHost> host;
    std::unique_ptr<Preferences> prefs;
    std::unique_ptr<ServerStore> store;
    int port = 0;

    QString dataDir() const { return root.filePath(QStringLiteral("data")); }
    QString storageFile() const { return root.filePath(QStringLiteral("config/storage.json")); }

    void useScript(const QByteArray &body)
    {
        programDir = root.filePath(QStringLiteral("bin"));
        QDir().mkpath(programDir);
        writeFile(programDir + QStringLiteral("/skein"), "#!/bin/sh\n" + body + "\n", true);
    }
    void make()
    {
        QDir().mkpath(dataDir());
        QDir().mkpath(root.filePath(QStringLiteral("config")));
        host = std::make_unique<test::LightHost>(test::LightPaths{programDir, dataDir(), storageFile()});
        prefs = std::make_unique<Preferences>(*host);
        store = std::make_unique<ServerStore>(*host, *prefs);
        store->setDataDir(dataDir());
    }
    // A port of our own: tests of several developers run at once on this machine.
    void writeConfig()
    {
        port = freePort();
        writeFile(dataDir() + QStringLiteral("/config.json"),
                  QStringLiteral(R"({"scheme": {"http_port": %1}})").arg(port).toUtf8());
    }
    void startRunning()
    {
        await(store->startServer());
        QVERIFY(store->pid() > 0);
        QVERIFY(!store->starting());
    }
    ~Fixture()
    {
        if (host)
            host->shutdownChildren();
    }
};

} // namespace skein
