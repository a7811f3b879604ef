// The Debian package as a user's system gets it: unpacked with dpkg-deb, its layout, links, entry,
// metainfo and icons checked, then the program started from it with the stand-in placed as the server.

#include "desktoplauncher.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <unistd.h>

using namespace skein::e2e;

namespace {

// The desktop entry, the metainfo and the icons are all named after this id, and the entry's Icon
// key and the metainfo's launchable repeat it, so a change here has to be made in the package's
// files as well.
const QString kId = QStringLiteral("app.skein.SkeinDesktop");

// Error output is merged into the result so that a failed check can print the reason. The text is
// trimmed, which lets callers compare it exactly. A program that crashes or is killed gives the
// status -1, so it cannot pass for a zero exit code.
QString run(const QString &program, const QStringList &args, int *status = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(120000);
    if (status)
        *status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAll()).trimmed();
}

// What a link says, unresolved.
QString linkText(const QString &path)
{
    char buffer[4096];
    // readlink() adds no terminating zero, so the text is built from the returned length. Qt's own
    // symLinkTarget() gives an absolute path, which would hide whether the link itself is
    // relative.
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    return n < 0 ? QString() : QFile::decodeName(QByteArray(buffer, n));
}

// Groups are ignored: keys from every section land in one map, and a repeated key keeps its last
// value. Lines split at the first "=", so "Name=a=b" gives "a=b"; lines without one, or starting
// with one, are skipped. An unreadable file gives an empty map, and the comparisons then fail.
QMap<QString, QString> desktopKeys(const QString &path)
{
    QFile f(path);
    QMap<QString, QString> keys;
    if (!f.open(QIODevice::ReadOnly))
        return keys;
    for (const QString &line : QString::fromUtf8(f.readAll()).split(u'\n')) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq > 0)
            keys.insert(line.left(eq), line.mid(eq + 1));
    }
    return keys;
}

} // namespace

// The slots share one unpacked tree and run in the order they are declared. unpackedProgramRuns
// has to stay after layoutAndRelativeLinks, because it copies a server into the tree and the
// layout check requires that none is there.
class TestAppPackage : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    QString m_lib;

private slots:
    void initTestCase()
    {
        QVERIFY(QFile::exists(QStringLiteral(SKEIN_DEB_FILE)));
        int status = 0;
        // -x only unpacks the files: no install scripts run, and dependencies are not checked,
        // which is why a test of its own compares them.
        const QString out = run(QStringLiteral("dpkg-deb"), {"-x", SKEIN_DEB_FILE, m_root.path()}, &status);
        QVERIFY2(status == 0, qPrintable(out));
        m_lib = m_root.filePath(QStringLiteral("usr/lib/skein-desktop"));
    }

    void dependsOnWhatItRuns()
    {
        const QString depends = run(QStringLiteral("dpkg-deb"), {"-f", SKEIN_DEB_FILE, "Depends"});
        for (const char *name : {"rclone", "fuse3", "libqt6core6", "libqt6widgets6", "libqt6network6", "libqt6dbus6",
                                 "libqt6svg6", "libsodium23", "libarchive13", "qt6-qpa-plugins"}) {
            // A plain substring search, so a package name with a suffix also passes: "libqt6core6"
            // is found in "libqt6core6t64".
            QVERIFY2(depends.contains(QLatin1String(name)), qPrintable(QStringLiteral("%1 in %2").arg(name, depends)));
        }
        // Every shared object the program is linked against comes with a package it depends on
        // (QCoro among them whenever the program loads its libraries).
        const QString dynamic = run(QStringLiteral("readelf"), {"-d", m_lib + QStringLiteral("/skein-desktop")});
        static const QRegularExpression neededEntry(QStringLiteral(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])"));
        int needed = 0;
        for (auto it = neededEntry.globalMatch(dynamic); it.hasNext(); ++needed) {
            const QString library = it.next().captured(1);
            int status = 0;
            // dpkg -S searches the packages installed on the machine running the test, so the
            // libraries must come from packages there. A result line looks like "libc6:amd64:
            // /usr/lib/…/libc.so.6", and the text before the first colon is the package name.
            const QString owners = run(QStringLiteral("dpkg"), {"-S", QStringLiteral("*/") + library}, &status);
            QVERIFY2(status == 0, qPrintable(QStringLiteral("no package holds %1: %2").arg(library, owners)));
            bool named = false;
            for (const QString &line : owners.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                const QString package = line.section(QLatin1Char(':'), 0, 0).trimmed();
                // The name must stand as a whole entry: "libc6" matches in "libc6 (>= 2.34),
                // fuse3" but not in "libc6-dev". Escaping matters for names such as libstdc++6,
                // whose plus signs would otherwise be read as operators. Where several packages
                // hold the library, one named in Depends is enough.
                named = named || QRegularExpression(
                                     QStringLiteral("(^|, |\\| )%1( |,|$)").arg(QRegularExpression::escape(package)))
                                     .match(depends)
                                     .hasMatch();
            }
            QVERIFY2(named, qPrintable(QStringLiteral("%1 (%2) in %3").arg(library, owners.trimmed(), depends)));
        }
        // Without this, readelf failing or printing another format would leave the loop with
        // nothing to check, and the test would pass.
        QVERIFY2(needed > 0, qPrintable(dynamic));
    }

    void layoutAndRelativeLinks()
    {
        const QFileInfo program(m_lib + QStringLiteral("/skein-desktop"));
        QVERIFY(program.isFile() && !program.isSymLink() && program.isExecutable());
        QCOMPARE(QFileInfo(m_root.filePath("usr/bin/skein-desktop")).symLinkTarget(), program.filePath());
        QCOMPARE(QFile::symLinkTarget(m_lib + "/rclone"), m_root.filePath("usr/bin/rclone"));
        // The stand-in server is a development tool: no package presents it as the server.
        QVERIFY(!QFileInfo::exists(m_lib + "/skein"));
        // Qt lists a link whose target is missing only when QDir::System is set. The rclone link
        // points at a program from another package, so without the flag it could drop out of the
        // count.
        QDirIterator it(m_root.path(), QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        int links = 0;
        while (it.hasNext()) {
            const QFileInfo entry(it.next());
            if (!entry.isSymLink())
                continue;
            ++links;
            const QString target = linkText(entry.filePath());
            // An absolute link would lead out of the unpacked tree into the system running the
            // test.
            QVERIFY2(QDir::isRelativePath(target), qPrintable(entry.filePath() + " -> " + target));
        }
        QCOMPARE(links, 2);
    }

    void entryMetainfoAndIcons()
    {
        const auto entry = desktopKeys(m_root.filePath("usr/share/applications/" + kId + ".desktop"));
        QCOMPARE(entry.value("Exec"), QString("skein-desktop"));
        QCOMPARE(entry.value("Icon"), kId);
        QCOMPARE(entry.value("StartupWMClass"), QString("skein-desktop"));

        QFile metainfo(m_root.filePath("usr/share/metainfo/" + kId + ".metainfo.xml"));
        QVERIFY(metainfo.open(QIODevice::ReadOnly));
        const QString xml = QString::fromUtf8(metainfo.readAll());
        // Only the first release element is read, so the newest release must stand first in the
        // metainfo, with version as its first attribute.
        const QRegularExpressionMatch release = QRegularExpression("<release version=\"([^\"]+)\"").match(xml);
        QVERIFY(release.hasMatch());
        const QString version = run(m_lib + "/skein-desktop", {"--version"});
        QCOMPARE(version, "skein-desktop " + release.captured(1)); // the newest release is this program
        QCOMPARE(release.captured(1), QString(SKEIN_VERSION));
        QVERIFY(xml.contains("<launchable type=\"desktop-id\">" + kId + ".desktop</launchable>"));

        // Every screenshot the metainfo announces is kept in the repository, at its stated size.
        const QRegularExpression shot(
            "<image type=\"source\" width=\"(\\d+)\" height=\"(\\d+)\">[^<]*/(packaging/[^<]+)<");
        int shots = 0;
        // The third capture is the part of the image's address from "packaging/" on, which is then
        // opened under the source folder. An announced address therefore has to end in the
        // picture's path within the repository.
        for (auto m = shot.globalMatch(xml); m.hasNext(); ++shots) {
            const QRegularExpressionMatch s = m.next();
            const QImage image(QStringLiteral(SKEIN_SOURCE_DIR "/") + s.captured(3));
            QVERIFY2(!image.isNull(), qPrintable(s.captured(3)));
            QCOMPARE(image.size(), QSize(s.captured(1).toInt(), s.captured(2).toInt()));
        }
        QVERIFY(shots > 0);

        const QString hicolor = m_root.filePath("usr/share/icons/hicolor/");
        for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
            // arg() fills both places at once, so 16 gives "16x16/apps/". A missing or unreadable
            // icon loads as an empty image and fails the size comparison.
            const QImage icon(hicolor + QStringLiteral("%1x%1/apps/").arg(size) + kId + ".png");
            QCOMPARE(icon.size(), QSize(size, size));
            QVERIFY(icon.hasAlphaChannel());
        }
        QVERIFY(QFileInfo(hicolor + "scalable/apps/" + kId + ".svg").size() > 0);
        QVERIFY(QFileInfo::exists(m_root.filePath("usr/share/doc/skein-desktop/copyright")));
        QVERIFY(QFileInfo::exists(m_root.filePath("usr/share/doc/skein-desktop/changelog.gz")));
    }

    // Placed as a packager places the real server, the stand-in runs; the program is started through
    // the bin link and finds its sidecars beside its real path.
    void unpackedProgramRuns()
    {
        // QFile::copy keeps the permissions, so the copy can be executed like the file it came
        // from.
        QVERIFY(QFile::copy(QStringLiteral(SKEIN_BIN_DIR "/skein"), m_lib + "/skein"));
        QTemporaryDir home;
        // home is declared before app, so the launcher is destroyed while the program's home
        // folder still exists.
        Launch app(m_root.filePath("usr/bin"), home.path());
        app.seed({{QStringLiteral("language"), QStringLiteral("en")}});
        app.useOwnPort();
        QVERIFY(app.start());
        QVERIFY(app.waitForWindow());
        QVERIFY(app.waitFor("its server", [&app] { return app.servers().size() == 1; }));
        const qint64 server = app.servers().first();
        // /proc/<pid>/exe leads to the file really being run, which shows that the server came
        // from the unpacked tree and not from the build folder. Both paths are made canonical so
        // that links along the way make no difference.
        QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/exe").arg(server)).canonicalFilePath(),
                 QFileInfo(m_lib + "/skein").canonicalFilePath());

        // The window belongs to the installed entry: its class is the entry's StartupWMClass.
        const QString window = visibleWindows(app.pid()).first();
        const QString wmClass = run(QStringLiteral("xprop"), {"-id", window, "WM_CLASS"});
        // xprop prints two strings, the instance and then the class, so looking at the end of the
        // line tests the class.
        QVERIFY2(wmClass.endsWith("\"skein-desktop\""), qPrintable(wmClass));
        QCOMPARE(runTool(QStringLiteral("xdotool"), {"getwindowname", window}), QString("Skein Desktop"));
    }
};

// The test itself needs no connection to a display; the windows belong to the program it starts.
QTEST_GUILESS_MAIN(TestAppPackage)
#include "tst_app_package.moc"
