// A real rclone FUSE mount of the stand-in server's WebDAV share.
#include "devserverfixture.h"
#include "scopes.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace skeintest;

// Checks that bytes cross the mount unchanged in both directions. A temporary folder is published
// as local storage at /local, rclone mounts that at a second folder, and the two sides are
// compared: a file already on disk is read through the mount, then one written through the mount
// is read back from disk. The server must be up before the storage is created, and the storage
// before rclone starts.
class TestDevServerMount : public QObject {
    Q_OBJECT

private slots:
    void readAndWriteThroughMount();
};

namespace {

bool isMounted(const QString &path)
{
    QFile mounts(QStringLiteral("/proc/mounts"));
    if (!mounts.open(QIODevice::ReadOnly))
        return false;
    // The surrounding spaces make the path match a whole field of the mount table, so /tmp/ab does
    // not pass for /tmp/a.
    return mounts.readAll().contains(" " + QDir(path).absolutePath().toUtf8() + " fuse.rclone ");
}

// The host's own choice of fusermount or fusermount3.
QString fusermount()
{
    return skein::scopes::resolveProgram(skein::Program::Fusermount, QString());
}

} // namespace

void TestDevServerMount::readAndWriteThroughMount()
{
    DevServer server;
    QVERIFY2(server.start(), qPrintable(server.output()));
    QTemporaryDir root;
    {
        QFile file(QDir(root.path()).filePath("hello.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("hello from disk\n");
    }
    const Json created = server.api("POST", "/admin/storage/create",
                                    {{"mount_path", "/local"},
                                     {"driver", "Local"},
                                     {"addition", Json{{"root_folder_path", root.path().toStdString()}}.dump()}});
    QCOMPARE(created["code"], 200);
    const QString config = server.writeRcloneConfig();
    QTemporaryDir mountPoint;

    // The argument list the desktop program builds for a record with no options.
    QProcess rclone;
    rclone.setProcessChannelMode(QProcess::MergedChannels);
    rclone.start(rclonePath(), {"mount", "skein:/local", mountPoint.path(), "--config", config, "--vfs-cache-mode",
                                "off", "--timeout", "2h", "--header", "Referer:"});
    QVERIFY(rclone.waitForStarted(10000));
    // Runs on a failed check too. Declared after mountPoint and rclone, it is destroyed before
    // them, so the unmount is tried while the folder and the process object still exist.
    const auto unmount = qScopeGuard([&] {
        QProcess::execute(fusermount(), {"-u", mountPoint.path()});
        if (!rclone.waitForFinished(15000))
            rclone.kill();
        rclone.waitForFinished(5000);
    });
    const QString mounted = QDir(mountPoint.path()).filePath("hello.txt");
    QVERIFY2(waitFor([&] { return isMounted(mountPoint.path()) && QFile::exists(mounted); }, 60000),
             rclone.readAll().constData());

    QFile read(mounted);
    QVERIFY(read.open(QIODevice::ReadOnly));
    QCOMPARE(read.readAll(), QByteArray("hello from disk\n"));
    read.close();

    // 26 bytes repeated 2000 times give 52,000 bytes.
    const QByteArray written = QByteArray("written through the mount\n").repeated(2000);
    {
        QFile write(QDir(mountPoint.path()).filePath("from-mount.txt"));
        QVERIFY(write.open(QIODevice::WriteOnly));
        QCOMPARE(write.write(written), written.size());
        QVERIFY(write.flush());
        write.close();
        QCOMPARE(write.error(), QFileDevice::NoError);
    }
    const QString onDisk = QDir(root.path()).filePath("from-mount.txt");
    // Each poll reopens the file and compares it whole, so a partly arrived upload counts as not
    // yet there.
    QVERIFY(waitFor(
        [&] {
            QFile file(onDisk);
            return file.open(QIODevice::ReadOnly) && file.readAll() == written;
        },
        60000));

    // The guard ignores the result of its own unmount, so success is asserted here; rclone must
    // then exit by itself.
    QCOMPARE(QProcess::execute(fusermount(), {"-u", mountPoint.path()}), 0);
    QVERIFY(rclone.waitForFinished(30000));
    QVERIFY(!isMounted(mountPoint.path()));
}

QTEST_GUILESS_MAIN(TestDevServerMount)
#include "tst_devservermount.moc"
