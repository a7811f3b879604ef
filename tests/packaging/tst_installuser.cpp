// The per-user installer as a user meets it: a release folder installed into a home that already
// holds the user's own things, then removed again with --uninstall. What the install put in place
// goes; everything of the user's stays as it was.

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Runs the repository's real install-user script against a made-up release and a throwaway home,
// and judges it by comparing snapshots of that home. initTestCase builds the release folder once;
// init rebuilds the home before every data row, so no row sees what another left. Each test takes
// a snapshot, runs the script through installUser, and requires the later snapshot to equal the
// one it expects, which catches leftovers as well as losses.
const QString kId = QStringLiteral("app.skein.SkeinDesktop");

// A file that can't be opened reads as empty, the same as an empty file.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the file's contents and creates the folders above it. A failed QVERIFY marks the test
// as failed but returns only from this helper, not from its caller.
void writeFile(const QString &path, const QByteArray &data, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
    f.close();
    // Adds the execute bits to the permissions the file already has, since the scripts written
    // here are started as programs.
    if (executable)
        QVERIFY(f.setPermissions(f.permissions() | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
}

void copyFile(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).path());
    // QFile::copy refuses to overwrite, so an existing target has to go first. The copy keeps the
    // source's permissions, which lets install-user be started directly.
    QFile::remove(to);
    QVERIFY2(QFile::copy(from, to), qPrintable(from));
}

// The desktop's own indexes, rebuilt for whatever entries and icons are there: not the program's files.
bool isDesktopIndex(const QString &name)
{
    // Matched by file name alone, in whatever folder. snapshot leaves these files out, and the
    // uninstall test looks into them separately.
    return name == QLatin1String("mimeinfo.cache") || name == QLatin1String("icon-theme.cache");
}

// Every folder, file and link below \a dir: relative path -> what it is (a file's contents, a link's target).
QMap<QString, QString> snapshot(const QString &dir)
{
    QMap<QString, QString> result;
    // Hidden is needed because nearly everything of interest lies below .local, and System because
    // links leading nowhere would otherwise be missing from the result.
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (isDesktopIndex(info.fileName()))
            continue;
        const QString rel = QDir(dir).relativeFilePath(info.filePath());
        // Links are tested first because isDir follows them: a link to a folder would be recorded
        // as a folder. A link to /usr/bin/true is stored as "link /usr/bin/true", so a changed
        // target shows up as a difference.
        if (info.isSymLink())
            result[rel] = QStringLiteral("link ") + info.symLinkTarget();
        else if (info.isDir())
            result[rel] = QStringLiteral("folder");
        else
            result[rel] = QStringLiteral("file ") + QString::fromUtf8(fileBytes(info.filePath()));
    }
    return result;
}

} // namespace

class TestInstallUser : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    QString m_release; // an unpacked release folder, as scripts/release makes it

    // Only names the path; init creates the folder through the files it writes there.
    QString home() const { return m_tmp.filePath(QStringLiteral("home")); }
    QString opt() const { return home() + QStringLiteral("/.local/opt/skein-desktop"); }
    QString link() const { return home() + QStringLiteral("/.local/bin/skein-desktop"); }

    // Starts install-user from the given folder and returns its exit code, or -1 if it crashed or
    // ran past 60 seconds. The tests expect 0 or 1, so -1 fails either way. After a timeout,
    // output is left as it was.
    int installUser(const QString &folder, const QStringList &args, QString *output = nullptr)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home());
        // A value inherited from the tester's session could send entries and icons outside the
        // temporary home, where the snapshots would not see them.
        env.remove(QStringLiteral("XDG_DATA_HOME"));
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        // A question from the script meets end of file at once instead of holding the test until
        // the timeout.
        p.setStandardInputFile(QProcess::nullDevice());
        p.start(folder + QStringLiteral("/install-user"), args);
        if (!p.waitForFinished(60000))
            return -1;
        const QString text = QString::fromUtf8(p.readAll());
        if (output)
            *output = text;
        if (p.exitStatus() != QProcess::NormalExit)
            return -1;
        // Callers compare only the code, so the script's own words are logged here. The refusals
        // that the tests expect are logged too.
        if (p.exitCode() != 0)
            qWarning().noquote() << text;
        return p.exitCode();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        m_release = m_tmp.filePath(QStringLiteral("skein-desktop-9.9.9"));
        const QString source = QStringLiteral(SKEIN_SOURCE_DIR);
        // Small shell scripts take the place of the program and rclone; the installer, entry,
        // metainfo and icons are the repository's own files.
        writeFile(m_release + "/skein-desktop", "#!/bin/sh\necho skein-desktop 9.9.9\n", true);
        writeFile(m_release + "/rclone", "#!/bin/sh\n", true);
        writeFile(m_release + "/skein-desktop.version", "9.9.9\n");
        copyFile(source + "/packaging/linux/install-user", m_release + "/install-user");
        copyFile(source + "/packaging/linux/" + kId + ".desktop",
                 m_release + "/share/applications/" + kId + ".desktop");
        copyFile(source + "/packaging/linux/" + kId + ".metainfo.xml",
                 m_release + "/share/metainfo/" + kId + ".metainfo.xml");
        // 48x48 is also where init puts another program's icon, so uninstalling has to take one
        // file out of a shared folder and leave its neighbour.
        for (const char *size : {"16x16", "48x48"})
            copyFile(source + "/packaging/linux/icons/" + size + ".png",
                     m_release + "/share/icons/hicolor/" + size + "/apps/" + kId + ".png");
        copyFile(source + "/host/resources/icons/icon.png",
                 m_release + "/share/icons/hicolor/512x512/apps/" + kId + ".png");
        copyFile(source + "/host/resources/icons/logo.svg",
                 m_release + "/share/icons/hicolor/scalable/apps/" + kId + ".svg");
    }

    // A home in use: other programs' entries and icons, the user's tools and programs.
    void init()
    {
        // Runs before every data row, so an install or a link left by the previous row can't leak
        // into the next.
        QVERIFY(QDir(home()).removeRecursively() || !QFileInfo::exists(home()));
        writeFile(home() + "/.local/share/applications/org.example.Other.desktop",
                  "[Desktop Entry]\nType=Application\nName=Other\nExec=other\n");
        writeFile(home() + "/.local/share/icons/hicolor/48x48/apps/org.example.Other.png", "another program's icon");
        writeFile(home() + "/.local/bin/other-tool", "#!/bin/sh\n", true);
        writeFile(home() + "/.local/opt/other-app/run", "#!/bin/sh\n", true);
        writeFile(home() + "/notes.txt", "the user's notes");
    }

    void uninstallLeavesOnlyTheUsers_data()
    {
        QTest::addColumn<bool>("fromInstalledCopy"); // else from the release folder it came from
        QTest::addColumn<QString>("usersLink");      // what the user put at ~/.local/bin/skein-desktop
        // An empty usersLink means that the link made by the install is left in place.
        QTest::newRow("from the installed copy") << true << "";
        QTest::newRow("from the release folder") << false << "";
        QTest::newRow("the user's own program where the link was") << true << "file";
        QTest::newRow("a link of the user's where the link was") << true << "link";
    }

    void uninstallLeavesOnlyTheUsers()
    {
        QFETCH(bool, fromInstalledCopy);
        QFETCH(QString, usersLink);
        // Taken before the install. What the user adds later is inserted below, so in the end this
        // map describes the whole home after the uninstall.
        QMap<QString, QString> expected = snapshot(home());

        QCOMPARE(installUser(m_release, {}), 0);
        // These checks prove that the install really put things in place; without them an
        // installer that did nothing could still match the final snapshot.
        QCOMPARE(QFileInfo(link()).symLinkTarget(), opt() + "/skein-desktop");
        QVERIFY(QFileInfo::exists(home() + "/.local/share/applications/" + kId + ".desktop"));
        QVERIFY(QFileInfo::exists(home() + "/.local/share/icons/hicolor/512x512/apps/" + kId + ".png"));
        QVERIFY(QFileInfo::exists(opt() + "/share/icons/hicolor/16x16/apps/" + kId + ".png"));

        // The user's own things in the program folder: the server, a document, a folder with a file
        // and an empty one.
        writeFile(opt() + "/skein", "the user's server", true);
        writeFile(opt() + "/notes.txt", "beside the program");
        writeFile(opt() + "/mine/data.bin", "data");
        QVERIFY(QDir().mkpath(opt() + "/mine/empty"));
        if (usersLink == "file") {
            // The link has to go first: opening it for writing would follow it and overwrite the
            // installed program instead of making a file of the user's.
            QVERIFY(QFile::remove(link()));
            writeFile(link(), "#!/bin/sh\necho my own\n", true);
        } else if (usersLink == "link") {
            QVERIFY(QFile::remove(link()));
            QVERIFY(QFile::link(QStringLiteral("/usr/bin/true"), link()));
        }
        const QMap<QString, QString> now = snapshot(home());
        // The program folder itself is expected to stay because it still holds the user's files.
        // The empty folder is listed too, so clearing out empty folders must stop short of the
        // user's.
        for (const char *mine : {".local/opt/skein-desktop", ".local/opt/skein-desktop/skein",
                                 ".local/opt/skein-desktop/notes.txt", ".local/opt/skein-desktop/mine",
                                 ".local/opt/skein-desktop/mine/data.bin", ".local/opt/skein-desktop/mine/empty"})
            expected.insert(QString::fromLatin1(mine), now.value(QString::fromLatin1(mine)));
        // Only a file or link of the user's may survive at this path. With usersLink empty it
        // stays out of the map, so the installed link must be gone.
        if (!usersLink.isEmpty())
            expected.insert(".local/bin/skein-desktop", now.value(".local/bin/skein-desktop"));

        QString output;
        // Both copies of the script must be able to uninstall: the one in the program folder,
        // which lies in the folder being cleared, and the one in the release.
        QCOMPARE(installUser(fromInstalledCopy ? opt() : m_release, {"--uninstall"}, &output), 0);
        // Folders count as entries, so icon folders that only the install created, such as
        // 512x512, must be gone as well.
        QCOMPARE(snapshot(home()), expected);
        QVERIFY2(output.contains("still holds files it did not install"), qPrintable(output));
        // The desktop's indexes, rebuilt, no longer know the program.
        QDirIterator it(home(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        // snapshot skips the index files, so the comparison above says nothing about them; here
        // they are searched for the program's id.
        while (it.hasNext()) {
            const QString path = it.next();
            if (isDesktopIndex(QFileInfo(path).fileName()))
                QVERIFY2(!fileBytes(path).contains(kId.toUtf8()), qPrintable(path));
        }

        // With the user's files taken away too, nothing of the program's folder is left.
        QVERIFY(QDir(opt()).removeRecursively());
        // Where the user's file or link still occupies the link's path, a new install must refuse
        // with 1. Otherwise the path is free and it succeeds.
        QCOMPARE(installUser(m_release, {}), usersLink.isEmpty() ? 0 : 1);
        if (usersLink.isEmpty()) {
            QCOMPARE(installUser(opt(), {"--uninstall"}, &output), 0);
            QVERIFY2(output.contains("Removed Skein Desktop."), qPrintable(output));
            // This time the folder held nothing but installed files, so the uninstall has to
            // remove the folder as well, although its script was started from there.
            QVERIFY(!QFileInfo::exists(opt()));
        }
    }

    void installLeavesTheUsersProgramAlone_data()
    {
        QTest::addColumn<QString>("usersLink");
        QTest::newRow("a program of the user's") << "file";
        QTest::newRow("a link to another program") << "link";
        // QFileInfo::exists is false for such a link because it follows it, so this row covers a
        // path that is taken yet looks free.
        QTest::newRow("a link leading nowhere") << "dangling";
    }

    // ~/.local/bin/skein-desktop is the user's: the install refuses before it changes anything.
    void installLeavesTheUsersProgramAlone()
    {
        QFETCH(QString, usersLink);
        if (usersLink == "file")
            writeFile(link(), "#!/bin/sh\necho my own\n", true);
        else
            QVERIFY(QFile::link(usersLink == "link" ? QStringLiteral("/usr/bin/true") : home() + "/gone", link()));
        // Taken after the user's file or link is in place, so it also covers that entry.
        const QMap<QString, QString> before = snapshot(home());
        QString output;
        QCOMPARE(installUser(m_release, {}, &output), 1);
        QVERIFY2(output.contains(link() + " is not the link an install makes; move it away and run me again"),
                 qPrintable(output));
        // Equality rules out a half-done install: a new program folder, entry or icon would appear
        // as an extra key.
        QCOMPARE(snapshot(home()), before);
    }
};

// The tests use only files and child processes, so no display is needed.
QTEST_GUILESS_MAIN(TestInstallUser)
#include "tst_installuser.moc"
