// The updater end to end: a loopback server serves manifests and packages signed with minisign keys
// made here; the installed program folder is a real folder in a temporary directory, holding the
// user's own files beside the program's.

#include "desktophost.h"
#include "englishleft.h"
#include "locales/i18n.h"
#include "settings/preferences.h"
#include "settle.h"
#include "testhttpserver.h"
#include "updater.h"
#include "updaterfolder.h"
#include "updatermanifest.h"

#include <QCoroTask>
#include <QDirIterator>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

using namespace skein;
using json = nlohmann::ordered_json;

namespace {

// The running version lies between the other two, so a case can announce a step up, a step down or
// no step. init() writes 3.62.0 into the installed version file as a literal, which has to change
// along with this one.
const QString current = QStringLiteral("3.62.0");
const QString newer = QStringLiteral("3.63.0");
const QString older = QStringLiteral("3.61.0");

// An empty info with an empty error means that the check succeeded and had nothing to offer. After
// a failure, error holds the English text and exception the object itself, which inChinese() needs
// to word it anew.
struct CheckOutcome {
    std::optional<UpdateInfo> info;
    QString error;
    std::exception_ptr exception;
};

CheckOutcome runCheck(Updater &updater, const QString &version)
{
    auto checked = test::settle(updater.check(version));
    // The settled value is an optional around the optional that check() returns. value_or()
    // flattens the two, so a failed check and one without an offer both give an empty info and
    // differ only in the other two fields.
    return {checked.value.value_or(std::nullopt), checked.failure(), checked.exception};
}

// Returns the failure's text, empty after a successful install. A caller that also wants the
// exception passes a pointer; it is set to null on success, so nothing from an earlier call
// lingers there.
QString runInstall(Updater &updater, const UpdateInfo &info, std::exception_ptr *exception = nullptr)
{
    auto installed = test::settle(updater.install(info));
    if (exception)
        *exception = installed.exception;
    return installed.failure();
}

// The failure as the user reads it in Chinese, with the English words of its English text still
// there that it does not name (files, versions, keys, what the system said).
QPair<QString, QStringList> inChinese(std::exception_ptr failure)
{
    // The host lives in a temporary directory of its own, so whatever it stores cannot turn up in
    // the installed folder that the caller compares afterwards.
    QTemporaryDir own;
    DesktopHost host({own.filePath("bin"), own.filePath("data"), own.filePath("storage.json")});
    Preferences prefs(host);
    I18n i18n(host, prefs);
    i18n.setLanguage("zh-CN");
    try {
        // Needs a real exception, so a caller first makes sure that there was a failure.
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        const QString shown = errorDisplayText(e, i18n.translator());
        // Without a translator errorDisplayText() gives the English text, which is what the
        // Chinese one is held against.
        return {shown, test::englishLeft(shown, errorDisplayText(e), e)};
    }
}

// True only when the tool ended by itself with status 0. One that cannot be started, crashes or
// runs for more than 60 seconds counts as failed, and its error output is logged to explain the
// failed or skipped case.
bool runTool(const QString &program, const QStringList &args, const QString &workDir = {})
{
    QProcess p;
    // A tool that asks a question reads an end of file here instead of waiting for an answer until
    // the time is up.
    p.setStandardInputFile(QProcess::nullDevice());
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning() << program << args << p.readAllStandardError();
        return false;
    }
    return true;
}

// A file that is missing or cannot be opened gives the same empty bytes as an empty file; a caller
// cannot tell them apart.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &data, bool executable = false)
{
    // Parent folders are made on the way, so cases can write nested paths such as share/old-guide
    // without preparing them.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // A failed open is recorded as a test failure, but QVERIFY returns from this helper only; the
    // calling case goes on.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
    f.close();
    if (executable)
        f.setPermissions(f.permissions() | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
}

// Every entry below \a dir: relative path → kind, executable bit and contents.
QMap<QString, QString> snapshot(const QString &dir)
{
    // Sorted by path, so two snapshots compare equal in whatever order the file system lists its
    // entries.
    QMap<QString, QString> result;
    // Hidden is needed to see staging folders, whose names begin with a dot, and System to see
    // links that lead nowhere. Links are not followed, so a linked folder is one entry and its
    // contents do not appear.
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString rel = QDir(dir).relativeFilePath(info.filePath());
        // Asked first because isDir() looks through a link: a link to a folder would otherwise be
        // recorded as a folder. A program ends up as "file x old program", a document as "file -
        // the user's document".
        if (info.isSymLink())
            result[rel] = QStringLiteral("link ") + info.symLinkTarget();
        else if (info.isDir())
            result[rel] = QStringLiteral("dir");
        else
            result[rel] = QStringLiteral("file %1 ").arg(info.isExecutable() ? 'x' : '-') +
                          QString::fromUtf8(readFile(info.filePath()));
    }
    return result;
}

} // namespace

// A typical case serves a manifest and a package, runs a check and an install, and compares a
// snapshot of the folder around the program with the one taken before or with
// expectedAfterUpdate(). Keys and the standard release are made once in initTestCase() and shared,
// while init() rebuilds the installed folder for every row. A case that needs another package
// makes it under a file name of its own.
class TestUpdater : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void updatesEndToEnd_data();
    void updatesEndToEnd();
    void withoutListNothingIsRemoved();
    void linksAreNotFollowed();
    void interruptedSwapRestoresOldVersion_data();
    void interruptedSwapRestoresOldVersion();
    void refusalsChangeNothing_data();
    void refusalsChangeNothing();
    void unsafeLayoutsRefused_data();
    void unsafeLayoutsRefused();
    void swappedFolderIsNotFollowed();
    void staleStagingRemoved();
    void sourcesTriedInOrder_data();
    void sourcesTriedInOrder();
    void notNewerOffersNothing_data();
    void notNewerOffersNothing();

private:
    QString path(const QString &name) const { return m_work.filePath(name); }
    QByteArray makePackage(const QString &name, const QStringList &tarArgs, const QString &fromDir);
    QByteArray makeRelease(const QString &name, const QString &version, const QMap<QString, QByteArray> &files);
    QByteArray sign(const QString &file, const QString &secretKey, const QStringList &extra = {});
    QByteArray manifest(const QString &url, const QByteArray &signature, const QString &version = newer,
                        std::optional<qint64> size = std::nullopt);
    QString installDir() const { return m_install.filePath(QStringLiteral("skein-desktop")); }
    std::unique_ptr<Updater> updater(const QStringList &sources, const QByteArray &key = {});
    void serveRelease(const QByteArray &package, const QString &file, std::optional<qint64> size = std::nullopt);
    void expectInstallUnchanged();
    QMap<QString, QString> expectedAfterUpdate() const;

    // Keys, packages and files that belong elsewhere live in m_work. m_install holds nothing but
    // the program folder, so its snapshot shows whatever an install leaves beside the program.
    QTemporaryDir m_work;
    QTemporaryDir m_install;
    // Taken at the end of init(). A case that changes the installed folder on purpose has to take
    // it again before the install, because expectInstallUnchanged() and expectedAfterUpdate() both
    // build on it.
    QMap<QString, QString> m_installedBefore;
    QByteArray m_releaseKey; // Base64 of the key's text form, as the build setting holds it
    QByteArray m_otherKey;
    QByteArray m_package;
    // The standard release as snapshot() sees it, with paths relative to the release folder and
    // the version file included.
    QMap<QString, QString> m_packageContents;
    TestHttpServer m_server;
};

// The new release: the program, its sidecars, a nested folder and its version.
const QMap<QString, QByteArray> newFiles = {
    {"skein-desktop", "#!/bin/sh\necho new program\n"},
    {"skein", "new server"},
    {"rclone", "new rclone"},
    {"share/README", "read me"},
};

void TestUpdater::initTestCase()
{
    QVERIFY(m_work.isValid());
    // The folders made here are the program's: writable by their owner alone, as the installers make them.
    ::umask(022);
    // With -W the secret key has no password, so signing later does not ask for one.
    QVERIFY(runTool(QStringLiteral("minisign"), {"-G", "-W", "-p", path("release.pub"), "-s", path("release.sec")}));
    QVERIFY(runTool(QStringLiteral("minisign"), {"-G", "-W", "-p", path("other.pub"), "-s", path("other.sec")}));
    m_releaseKey = readFile(path("release.pub")).toBase64();
    m_otherKey = readFile(path("other.pub")).toBase64();
    m_package = makeRelease(QStringLiteral("release.tar.gz"), newer, newFiles);
    QVERIFY(!m_package.isEmpty());
    // makeRelease() leaves its stage folder behind, so the contents of the release can be read
    // from there without unpacking the archive.
    m_packageContents = snapshot(path("release.tar.gz.stage"));
}

void TestUpdater::init()
{
    // Routes and recorded requests of the row before would otherwise still answer, or count as
    // requests of this one.
    m_server.clear();
    // A fresh installed version for every case, with the user's own files beside and inside it.
    runTool(QStringLiteral("chattr"), {"-R", "-i", m_install.path()});
    // An immutable folder cannot be emptied even by root, so the flag has to be off by now.
    // removeRecursively() takes the temporary folder itself too; mkpath() then makes it anew with
    // the permissions that the umask from initTestCase() leaves.
    QVERIFY(QDir(m_install.path()).removeRecursively() || !QFileInfo::exists(m_install.path()));
    QVERIFY(QDir().mkpath(installDir()));
    // Only the three programs get the executable bits, so a snapshot also shows whether an update
    // handles those bits as it should.
    writeFile(installDir() + "/skein-desktop", "old program", true);
    writeFile(installDir() + "/skein", "old server", true);
    writeFile(installDir() + "/rclone", "old rclone", true);
    writeFile(installDir() + "/skein-desktop.version", "3.62.0\n");
    writeFile(installDir() + "/only-in-old", "gone after an update");
    writeFile(installDir() + "/share/old-guide", "dropped by the new version");
    writeFile(installDir() + "/lib/libold.so", "its folder goes with it");
    // Names the old version's files one per line, in sorted order and without itself. What is
    // written below is missing from it, and that is what marks those files as the user's. lib
    // holds nothing but a listed file, while share holds one listed file and one of the user's.
    writeFile(installDir() + "/skein-desktop.installed",
              "lib/libold.so\nonly-in-old\nrclone\nshare/old-guide\nskein\nskein-desktop\nskein-desktop.version\n");
    writeFile(installDir() + "/notes.txt", "the user's document");
    writeFile(installDir() + "/My Photos/holiday.jpg", "the user's photo");
    writeFile(installDir() + "/share/my-notes", "the user's file in the program's folder");
    m_installedBefore = snapshot(m_install.path());
}

// tar runs inside fromDir, so entry names are relative to it. The old archive is removed first: if
// tar fails, the result is empty and not a package from an earlier row.
QByteArray TestUpdater::makePackage(const QString &name, const QStringList &tarArgs, const QString &fromDir)
{
    QFile::remove(path(name));
    if (!runTool(QStringLiteral("tar"), QStringList{"-czf", path(name)} + tarArgs, fromDir))
        return {};
    return readFile(path(name));
}

// A release folder made of \a files and, unless \a version is empty, its version file; packed as \a name.
QByteArray TestUpdater::makeRelease(const QString &name, const QString &version, const QMap<QString, QByteArray> &files)
{
    const QString stage = path(name + ".stage");
    // Rows may pack under the same name. Those for control characters all make control.tar.gz, and
    // without this the bad name of one row would be packed again in the next.
    QDir(stage).removeRecursively();
    QDir().mkpath(stage);
    // A file at the top level becomes executable, one in a folder does not: skein and rclone are
    // programs, share/README stays a plain file.
    for (auto it = files.begin(); it != files.end(); ++it)
        writeFile(stage + "/" + it.key(), it.value(), !it.key().contains('/'));
    if (!version.isEmpty())
        writeFile(stage + "/" + updater::versionFileName, version.toUtf8() + "\n");
    // Packing "." puts ./ in front of the entry names, which is why the refusals for control
    // characters quote names that begin with ./bad.
    return makePackage(name, {"."}, stage);
}

QByteArray TestUpdater::sign(const QString &file, const QString &secretKey, const QStringList &extra)
{
    // minisign writes the signature beside the signed file. An earlier one is removed first, so a
    // failed run gives empty bytes and not an old signature. What gets signed is the file on disk,
    // whatever a case later does to its copy in memory.
    const QString sig = path(file) + ".minisig";
    QFile::remove(sig);
    if (!runTool(QStringLiteral("minisign"), QStringList{"-S", "-s", path(secretKey), "-m", path(file)} + extra))
        return {};
    return readFile(sig);
}

// An empty url, an empty signature or an absent size leaves the field out altogether, so a case
// can test a missing field and not merely an empty one. The signature goes in as Base64; the
// top-level form in updatesEndToEnd() has it as plain text.
QByteArray TestUpdater::manifest(const QString &url, const QByteArray &signature, const QString &version,
                                 std::optional<qint64> size)
{
    json doc = {{"version", version.toStdString()},
                {"notes", "fixes"},
                {"pub_date", "2026-12-01T00:00:00Z"},
                {"platforms", json::object()}};
    json entry = json::object();
    if (!url.isEmpty())
        entry["url"] = url.toStdString();
    if (!signature.isEmpty())
        entry["signature"] = signature.toBase64().toStdString();
    if (size)
        entry["size"] = *size;
    // An entry for another system is there as well. An updater that took it in place of its own
    // target's would get an address that does not resolve and fail the case.
    doc["platforms"]["windows-x86_64"] = {{"url", "https://example.invalid/setup.msi"}, {"signature", "c2ln"}};
    doc["platforms"][updateTarget().toStdString()] = entry;
    return QByteArray::fromStdString(doc.dump());
}

std::unique_ptr<Updater> TestUpdater::updater(const QStringList &sources, const QByteArray &key)
{
    // An empty key stands for the release key, the one the standard package is signed with.
    return std::make_unique<Updater>(sources, key.isEmpty() ? m_releaseKey : key, installDir());
}

// Signs the file on disk but serves the bytes passed in, so both have to be the same package. If
// signing fails, the helper returns before it sets up a route, and the check that follows finds no
// manifest.
void TestUpdater::serveRelease(const QByteArray &package, const QString &file, std::optional<qint64> size)
{
    const QByteArray signature = sign(file, "release.sec");
    QVERIFY(!signature.isEmpty());
    m_server.serve("/pkg/" + file, package);
    m_server.serve("/latest.json", manifest(m_server.url("/pkg/" + file), signature, newer, size));
}

void TestUpdater::expectInstallUnchanged()
{
    // The folder holding the program too: no staging folder, download or old copy is left anywhere.
    QCOMPARE(snapshot(m_install.path()), m_installedBefore);
}

// The user's files as they were, the release's files, the old version's other files gone.
QMap<QString, QString> TestUpdater::expectedAfterUpdate() const
{
    QMap<QString, QString> expected;
    // The user's entries come from the snapshot taken before the install. share itself is not
    // among them because the release brings a folder of that name.
    for (const char *own : {"notes.txt", "My Photos", "My Photos/holiday.jpg", "share/my-notes"})
        expected[QStringLiteral("skein-desktop/") + own] =
            m_installedBefore.value(QStringLiteral("skein-desktop/") + own);
    expected["skein-desktop"] = "dir";
    // Paths of the release are relative to its own root, so share/README becomes
    // skein-desktop/share/README.
    for (auto it = m_packageContents.begin(); it != m_packageContents.end(); ++it)
        expected["skein-desktop/" + it.key()] = it.value();
    // The package does not contain this file; the install writes it. It names the release's files
    // in sorted order, without folders and without itself, and is not executable. The text has to
    // follow any change to newFiles.
    expected["skein-desktop/skein-desktop.installed"] =
        "file - rclone\nshare/README\nskein\nskein-desktop\nskein-desktop.version\n";
    return expected;
}

void TestUpdater::updatesEndToEnd_data()
{
    // The rows differ only in how the release is announced and signed; all have to end in the same
    // installed folder.
    QTest::addColumn<QString>("form");
    QTest::newRow("prehashed signature, platform entry") << "prehashed";
    // With -l minisign signs the file's bytes directly, without it a hash of them. The updater has
    // to accept both.
    QTest::newRow("legacy signature") << "legacy";
    QTest::newRow("top-level url, release name, signature as text") << "toplevel";
    QTest::newRow("size announced") << "size";
}

void TestUpdater::updatesEndToEnd()
{
    QFETCH(QString, form);
    const QByteArray signature =
        sign(QStringLiteral("release.tar.gz"), "release.sec", form == "legacy" ? QStringList{"-l"} : QStringList{});
    QVERIFY(!signature.isEmpty());
    m_server.serve("/pkg/release.tar.gz", m_package);
    if (form == "toplevel") {
        // This form has neither platforms nor a version field: the version is taken from the name,
        // and the signature stands there as text, not as Base64.
        json doc = {{"name", "v3.63.0"},
                    {"url", m_server.url("/pkg/release.tar.gz").toStdString()},
                    {"signature", signature.toStdString()}};
        m_server.serve("/latest.json", QByteArray::fromStdString(doc.dump()));
    } else {
        m_server.serve("/latest.json",
                       manifest(m_server.url("/pkg/release.tar.gz"), signature, newer,
                                form == "size" ? std::optional<qint64>(m_package.size()) : std::nullopt));
    }

    auto u = updater({m_server.url("/latest.json")});
    const CheckOutcome checked = runCheck(*u, current);
    // Looked at before the offer, so that a failed check shows its message and not just that info
    // is empty.
    QVERIFY2(checked.error.isEmpty(), qPrintable(checked.error));
    QVERIFY(checked.info);
    // The name is handed on as published, with its leading v.
    QCOMPARE(checked.info->version, form == "toplevel" ? QStringLiteral("v3.63.0") : newer);
    QCOMPARE(checked.info->currentVersion, current);

    const QString error = runInstall(*u, *checked.info);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Everything beside the program is still there, unchanged: the user's document, their folder and
    // their file inside a folder of the program's. The release is in place, executables still
    // executable; what the old version installed and the new one dropped is gone, with the folder it
    // alone filled; nothing of the update is left behind.
    QCOMPARE(snapshot(m_install.path()), expectedAfterUpdate());
}

void TestUpdater::withoutListNothingIsRemoved()
{
    // A folder from before installs kept a list: what the old version brought cannot be told apart.
    QVERIFY(QFile::remove(installDir() + "/skein-desktop.installed"));
    // Taken again now that the list is gone, since the expected state is put together from it.
    m_installedBefore = snapshot(m_install.path());
    serveRelease(m_package, QStringLiteral("release.tar.gz"));
    auto u = updater({m_server.url("/latest.json")});
    const CheckOutcome checked = runCheck(*u, current);
    QVERIFY(checked.info);
    const QString error = runInstall(*u, *checked.info);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    // expectedAfterUpdate() assumes that the dropped files were removed. Here they are put back,
    // together with the lib folder, because without a list they might be the user's. The new list
    // is still expected and names only what the release brought.
    QMap<QString, QString> expected = expectedAfterUpdate();
    for (const char *old : {"only-in-old", "share/old-guide", "lib", "lib/libold.so"})
        expected[QStringLiteral("skein-desktop/") + old] =
            m_installedBefore.value(QStringLiteral("skein-desktop/") + old);
    QCOMPARE(snapshot(m_install.path()), expected);
}

void TestUpdater::linksAreNotFollowed()
{
    // The user made the folder of a dropped file a link elsewhere: the file there is not the program's.
    const QString elsewhere = path("elsewhere");
    QDir(elsewhere).removeRecursively();
    writeFile(elsewhere + "/libold.so", "the user's own library");
    // The list still names lib/libold.so, so the update has a reason to remove that path and would
    // reach the user's library if it went through the link.
    QVERIFY(QDir(installDir() + "/lib").removeRecursively());
    QVERIFY(QFile::link(elsewhere, installDir() + "/lib"));
    m_installedBefore = snapshot(m_install.path());
    serveRelease(m_package, QStringLiteral("release.tar.gz"));
    auto u = updater({m_server.url("/latest.json")});
    const CheckOutcome checked = runCheck(*u, current);
    QVERIFY(checked.info);
    // A link in place of a dropped file's folder is no reason to refuse: the install succeeds and
    // passes over that path.
    QCOMPARE(runInstall(*u, *checked.info), QString());
    QCOMPARE(readFile(elsewhere + "/libold.so"), QByteArray("the user's own library"));
    QVERIFY(QFileInfo(installDir() + "/lib").isSymLink());

    // A link where the new version has a folder would lead its files elsewhere: refused.
    writeFile(elsewhere + "/README", "the user's own readme");
    // After the first install share holds the new README and the user's notes. Both go here, so
    // that the link can take the folder's name.
    QVERIFY(QDir(installDir() + "/share").removeRecursively());
    QVERIFY(QFile::link(elsewhere, installDir() + "/share"));
    m_installedBefore = snapshot(m_install.path());
    // The folder now holds 3.63.0, so the next package needs a version above that or it would be
    // refused for its version and not for the link.
    const QByteArray next = makeRelease(QStringLiteral("next.tar.gz"), QStringLiteral("3.64.0"), newFiles);
    QVERIFY(!next.isEmpty());
    const QByteArray signature = sign(QStringLiteral("next.tar.gz"), "release.sec");
    m_server.serve("/pkg/next.tar.gz", next);
    // Installs from an UpdateInfo made by hand, with 3.63.0 as the running version, so no manifest
    // has to be served for this package.
    const QString error =
        runInstall(*u, UpdateInfo{QStringLiteral("3.64.0"), newer, {}, m_server.url("/pkg/next.tar.gz"), signature});
    QVERIFY2(error.contains("is in the way of the new version's folder"), qPrintable(error));
    expectInstallUnchanged();
    // The release's own README reads "read me"; finding that text here would mean that the link
    // had been followed.
    QCOMPARE(readFile(elsewhere + "/README"), QByteArray("the user's own readme"));
}

void TestUpdater::interruptedSwapRestoresOldVersion_data()
{
    // Holds the relative path at which the hook throws. Together the rows cover putting new files
    // in place, removing a dropped one and writing the list, each of which leaves something
    // different to restore.
    QTest::addColumn<QString>("failAt"); // the step that fails
    QTest::newRow("first file") << "rclone";
    QTest::newRow("half-way") << "skein";
    QTest::newRow("last file") << "skein-desktop.version";
    QTest::newRow("removing a dropped file") << "share/old-guide";
    QTest::newRow("writing the list") << "skein-desktop.installed";
}

void TestUpdater::interruptedSwapRestoresOldVersion()
{
    QFETCH(QString, failAt);
    serveRelease(m_package, QStringLiteral("release.tar.gz"));
    auto u = updater({m_server.url("/latest.json")});
    QStringList steps;
    // Called with the relative path of each step; throwing from it ends the install at that point.
    // It refers to local variables of this case and is taken out again before the second install.
    u->setInstallStepHook([&](const QString &relative) {
        steps.append(relative);
        if (relative == failAt)
            throw HostError(QStringLiteral("the power went out"));
    });
    const CheckOutcome checked = runCheck(*u, current);
    QVERIFY(checked.info);
    const QString error = runInstall(*u, *checked.info);
    // The very text that was thrown comes back, so restoring the folder has not put a failure of
    // its own in its place.
    QCOMPARE(error, QStringLiteral("the power went out"));
    // Nothing may be tried after the failed step, and restoring does not go through the hook.
    QCOMPARE(steps.last(), failAt);
    // Apart from the first row, at least one step must have succeeded before the failure.
    // Otherwise there would be nothing to restore and the comparison below would prove little.
    QVERIFY2(steps.size() > 1 || failAt == "rclone", qPrintable(steps.join(", ")));
    expectInstallUnchanged();

    // The restored folder takes the next update as if nothing had happened.
    u->setInstallStepHook({});
    // The same updater and the same offer are used again, so neither may keep anything from the
    // failed attempt.
    QCOMPARE(runInstall(*u, *checked.info), QString());
    QCOMPARE(snapshot(m_install.path()), expectedAfterUpdate());
}

void TestUpdater::refusalsChangeNothing_data()
{
    // kind selects the set-up in the test below, expected is the text of the refusal, and exact
    // tells whether that is the whole message or just a part of it.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("exact");

    QTest::newRow("older version") << "older"
                                   << "The update package holds version 3.61.0, which is not newer than the running "
                                      "3.62.0; it was not installed"
                                   << true;
    QTest::newRow("same version") << "same"
                                  << "The update package holds version 3.62.0, which is not newer than the running "
                                     "3.62.0; it was not installed"
                                  << true;
    // Here the package really is 3.61.0 and only the manifest claims 3.63.0, so the check offers
    // it and the install has to notice.
    QTest::newRow("manifest version differs from the packaged one")
        << "relabelled"
        << "The update package holds version 3.61.0, not the announced 3.63.0; it was not installed" << true;
    QTest::newRow("package names no version") << "noVersion"
                                              << "it does not name its version" << false;
    QTest::newRow("packaged version not semantic") << "badVersion"
                                                   << "its version \"latest\" is not a semantic version" << false;
    // The list decides what a later update may remove, so a package must not bring one of its own.
    QTest::newRow("package carries an installed list") << "carriesList"
                                                       << "which only the install writes" << false;
    QTest::newRow("tampered package") << "tampered"
                                      << "The update package does not match its signature" << true;
    QTest::newRow("wrong key") << "wrongKey"
                               << "The update was not signed with the release key" << false;
    QTest::newRow("edited trusted comment") << "editedComment"
                                            << "The update's signature comment was altered" << true;
    QTest::newRow("missing url") << "noUrl"
                                 << "the `url` field was not set on the updater response" << true;
    QTest::newRow("missing signature") << "noSignature"
                                       << "the `signature` field was not set on the updater response" << true;
    QTest::newRow("signature not minisign")
        << "badSignature"
        << "The update cannot be verified: its signature is not a minisign signature" << true;
    QTest::newRow("package not downloadable") << "download404"
                                              << "The update could not be downloaded: HTTP 404" << true;
    // A body can exceed the announced size in several ways. Without a Content-Length this shows
    // only as the bytes arrive, with one it can be read from the header, and an endless body never
    // stops by itself.
    QTest::newRow("body over the announced size") << "overSize"
                                                  << "The update could not be downloaded: it is larger than" << false;
    QTest::newRow("length announced over the cap") << "lengthOverCap"
                                                   << "The update could not be downloaded: it is larger than" << false;
    QTest::newRow("endless body, size announced") << "endlessSized"
                                                  << "The update could not be downloaded: it is larger than" << false;
    // With no size announced the cap set in the test applies: 2 * 1024 * 1024 = 2097152 bytes.
    QTest::newRow("endless body, fixed cap")
        << "endless"
        << "The update could not be downloaded: it is larger than 2097152 bytes" << true;
    QTest::newRow("truncated body")
        << "truncated"
        << "The update could not be downloaded: the connection closed before the whole package arrived" << true;
    // Without a Content-Length a body cut short looks like one that ended normally; only the size
    // in the manifest shows that half of it is missing.
    QTest::newRow("truncated body, size announced, no length")
        << "truncatedUnannounced"
        << "The update could not be downloaded: it ended after" << false;
    // The 1.5 seconds are the 1500 ms the test passes to setStallTimeout().
    QTest::newRow("stalled body") << "stalled"
                                  << "The update could not be downloaded: nothing arrived for 1.5 seconds" << true;
    // From here on the packages carry a valid signature, so it is the look at their contents, or
    // at the installed folder, that has to refuse them.
    QTest::newRow("signed, not an archive") << "notArchive"
                                            << "it is not a" << false;
    QTest::newRow("signed, entry with ..") << "dotdot"
                                           << "leads outside the program folder" << false;
    QTest::newRow("signed, absolute entry") << "absolute"
                                            << "has an absolute path" << false;
    QTest::newRow("signed, symbolic link") << "symlink"
                                           << "is a link" << false;
    QTest::newRow("signed, hard link") << "hardlink"
                                       << "is a link" << false;
    QTest::newRow("a folder of the user's where the package has a file")
        << "folderInTheWay"
        << "is in the way of the new version's file" << false;
    QTest::newRow("a file of the user's where the package has a folder")
        << "fileInTheWay"
        << "is in the way of the new version's folder" << false;
    // The installed list names what is the program's; anything else at a package's path is the user's.
    QTest::newRow("the user's own server where the package has one")
        << "userFile"
        << "skein is not one of the program's files, and the new version has a file of that name. Move it "
           "elsewhere and try again."
        << false;
    QTest::newRow("a link of the user's where the package has a file")
        << "userLink"
        << "share/README is not one of the program's files, and the new version has a file of that name." << false;
    // Such a name would split the installed list into lines of its own.
    QTest::newRow("signed, entry name with a line feed")
        << "control:0a"
        << "\"./bad\\x0aname\" has a control character in its name" << false;
    // The kind ends in the character's code as two hex digits. The doubled backslash stands for a
    // single one in the message, which spells the character out as \x0d and does not print it.
    QTest::newRow("signed, entry name with a carriage return")
        << "control:0d"
        << "\"./bad\\x0dname\" has a control character in its name" << false;
    QTest::newRow("signed, entry name with an escape")
        << "control:1b"
        << "\"./bad\\x1bname\" has a control character in its name" << false;
    QTest::newRow("signed, entry name with DEL") << "control:7f"
                                                 << "\"./bad\\x7fname\" has a control character in its name" << false;
    // The slash after the digits puts the character into the name of a folder with a file inside.
    QTest::newRow("signed, folder name with a tab")
        << "control:09/"
        << "\"./bad\\x09name/\" has a control character in its name" << false;
}

// Builds the package for one row, then its signature, the routes and the call, and checks that the
// refusal has the expected text, is fully translated and left the disk as it was. A kind without a
// branch for its package uses the standard release and spoils something later on.
void TestUpdater::refusalsChangeNothing()
{
    QFETCH(QString, kind);
    QFETCH(QString, expected);
    QFETCH(bool, exact);

    QString file = QStringLiteral("release.tar.gz");
    QByteArray package = m_package;
    QString announced = newer;
    // The absolute entry names this path and the symbolic link points to it. It is removed
    // beforehand, so a file found here at the end can only come from this row.
    const QString outside = path("escaped");
    QFile::remove(outside);
    const QString evil = path("evil");
    QDir(evil).removeRecursively();
    QDir().mkpath(evil);
    // evil is the folder for packages that makeRelease() cannot make. It gets a version file at
    // once, so that none of them is refused merely for naming no version.
    writeFile(evil + "/" + updater::versionFileName, newer.toUtf8());
    if (kind == "older" || kind == "same" || kind == "relabelled") {
        file = kind + ".tar.gz";
        // For "relabelled" this variable plays two parts: the package is made as 3.61.0 first,
        // then it is set back to 3.63.0 for the manifest.
        announced = kind == "same" ? current : older;
        package = makeRelease(file, announced, newFiles);
        if (kind == "relabelled")
            announced = newer;
    } else if (kind == "noVersion" || kind == "badVersion" || kind == "carriesList") {
        file = kind + ".tar.gz";
        QMap<QString, QByteArray> files = newFiles;
        if (kind == "carriesList")
            files[updater::installedListName] = "../../etc/passwd\n";
        package = makeRelease(file, kind == "noVersion" ? QString() : kind == "badVersion" ? "latest" : newer, files);
    } else if (kind == "notArchive") {
        file = "garbage.tar.gz";
        // Written to disk because sign() works on files, not on bytes in memory.
        writeFile(path(file), "this is not gzip");
        package = readFile(path(file));
    } else if (kind == "dotdot") {
        file = "dotdot.tar.gz";
        // tar renames this entry to ../escaped while packing. The other names do not match the
        // pattern and stay as they are.
        writeFile(evil + "/escaped", "outside");
        writeFile(evil + "/skein-desktop", "program");
        // -P keeps the leading ../ that tar would otherwise strip.
        package = makePackage(
            file, {"-P", "--transform=s,^escaped$,../escaped,", "skein-desktop", "escaped", updater::versionFileName},
            evil);
    } else if (kind == "absolute") {
        file = "absolute.tar.gz";
        writeFile(evil + "/skein-desktop", "program");
        writeFile(outside, "outside");
        package = makePackage(file, {"-P", "skein-desktop", updater::versionFileName, outside}, evil);
        // tar needed the file to exist while packing. It goes before the install, since the end of
        // the test expects nothing at this path.
        QVERIFY(QFile::remove(outside));
    } else if (kind == "symlink" || kind == "hardlink") {
        // The symbolic link leads out of the package. The hard link joins two names inside it, and
        // tar stores the one it meets second as a link to the first.
        file = kind + ".tar.gz";
        writeFile(evil + "/skein-desktop", "program");
        if (kind == "symlink")
            QVERIFY(QFile::link(outside, evil + "/skein"));
        else
            QCOMPARE(::link(QFile::encodeName(evil + "/skein-desktop").constData(),
                            QFile::encodeName(evil + "/skein").constData()),
                     0);
        package = makePackage(file, {"."}, evil);
    } else if (kind.startsWith("control:")) {
        file = "control.tar.gz";
        // "control:" is eight characters long, so mid(8, 2) takes the two digits after it:
        // "control:0a" gives 0a, which is 10, a line feed.
        const QString name =
            QStringLiteral("bad") + QChar(kind.mid(8, 2).toUShort(nullptr, 16)) + QStringLiteral("name");
        QMap<QString, QByteArray> files = newFiles;
        files[kind.endsWith('/') ? name + "/inside" : name] = "a file the list could not name";
        package = makeRelease(file, newer, files);
    } else if (kind == "userFile" || kind == "userLink") {
        // The list does not name them: the user put them there.
        file = kind + ".tar.gz";
        // Writing the list again without skein turns the file from init() into one of the user's.
        // The link needs no such change, because share/README was not in the old list to begin
        // with.
        if (kind == "userFile")
            writeFile(installDir() + "/skein-desktop.installed",
                      "lib/libold.so\nonly-in-old\nrclone\nshare/old-guide\nskein-desktop\nskein-desktop.version\n");
        else {
            writeFile(path("users-readme"), "the user's readme");
            QVERIFY(QFile::link(path("users-readme"), installDir() + "/share/README"));
        }
        package = makeRelease(file, newer, newFiles);
        m_installedBefore = snapshot(m_install.path());
    } else if (kind == "folderInTheWay" || kind == "fileInTheWay") {
        // Set up in the installed folder before the snapshot: the update must not take the user's things.
        file = kind + ".tar.gz";
        // Neither rclone.d nor plugins is in the installed list, so both count as the user's. One
        // row has a folder where the package brings a file, the other a file where the package
        // needs a folder.
        if (kind == "folderInTheWay") {
            writeFile(installDir() + "/rclone.d/config", "the user's own rclone folder");
            package = makeRelease(file, newer, {{"skein-desktop", "new"}, {"rclone.d", "a file now"}});
        } else {
            writeFile(installDir() + "/plugins", "the user's file");
            package = makeRelease(file, newer, {{"skein-desktop", "new"}, {"plugins/a", "in a folder now"}});
        }
        m_installedBefore = snapshot(m_install.path());
    }
    QVERIFY(!package.isEmpty());

    // Made over the file as packed. The changes below touch only the copies in memory, so what is
    // served no longer fits what was signed.
    QByteArray signature = sign(file, kind == "wrongKey" ? "other.sec" : "release.sec");
    QVERIFY(!signature.isEmpty());
    // Flips a single bit in the middle. The length stays the same, so no size check can catch it
    // before the signature does.
    if (kind == "tampered")
        package[package.size() / 2] = char(package[package.size() / 2] ^ 0x20);
    if (kind == "editedComment") {
        // Skips the ten characters of "timestamp:" to reach the first digit in the trusted
        // comment, then changes it to another digit: 1 becomes 2, 9 becomes 8. The comment keeps
        // its form, so the signature made over it is what has to give the change away.
        const qsizetype at = signature.indexOf("timestamp:") + 10;
        signature[at] = signature[at] == '9' ? '8' : char(signature[at] + 1);
    }
    if (kind == "badSignature")
        signature = "untrusted comment: nothing\nnot a signature\n";

    const QString url = m_server.url("/pkg/" + file);
    std::optional<qint64> size;
    using Body = TestHttpServer::Body;
    // Announces the true size and sends 4096 bytes more. NoLength keeps the surplus out of the
    // header, so it shows only while the body arrives; the next branch sends the same bytes with
    // their length.
    if (kind == "overSize") {
        size = package.size();
        m_server.serve("/pkg/" + file, package + QByteArray(4096, 'x'), 200, Body::NoLength);
    } else if (kind == "lengthOverCap") {
        size = package.size();
        m_server.serve("/pkg/" + file, package + QByteArray(4096, 'x'));
    } else if (kind == "endlessSized" || kind == "endless") {
        // The body is endless in both rows. This line decides whether the announced size or the
        // fixed cap has to stop it.
        if (kind == "endlessSized")
            size = package.size();
        m_server.serve("/pkg/" + file, package, 200, Body::Endless);
    } else if (kind == "truncated") {
        m_server.serve("/pkg/" + file, package, 200, Body::Truncated);
    } else if (kind == "truncatedUnannounced") {
        size = package.size();
        m_server.serve("/pkg/" + file, package.left(package.size() / 2), 200, Body::NoLength);
    } else if (kind == "stalled") {
        m_server.serve("/pkg/" + file, package, 200, Body::Stalled);
    } else if (kind != "download404") {
        // "download404" gets no route, and the server answers an unknown path with 404 by itself.
        m_server.serve("/pkg/" + file, package);
    }
    m_server.serve("/latest.json", manifest(kind == "noUrl" ? QString() : url,
                                            kind == "noSignature" ? QByteArray() : signature, announced, size));

    auto u = updater({m_server.url("/latest.json")});
    // Small limits keep the endless and the stalled row short, and the expected texts quote both
    // of them. The packages made here are far below the cap.
    u->setDownloadCap(2 * 1024 * 1024);
    u->setStallTimeout(1500);
    QString error;
    std::exception_ptr failure;
    if (kind == "older" || kind == "same") {
        // No check offers these; a page that asks to install one anyway is refused all the same.
        error = runInstall(*u, UpdateInfo{announced, current, {}, url, QString::fromUtf8(signature)}, &failure);
    } else {
        // A refusal may come from the check or from the install. With the url missing, for
        // example, the check itself fails; if it succeeds it has to make an offer, and the outcome
        // of the install is what counts.
        const CheckOutcome checked = runCheck(*u, current);
        error = checked.error;
        failure = checked.exception;
        if (error.isEmpty()) {
            QVERIFY(checked.info);
            error = runInstall(*u, *checked.info, &failure);
        }
    }
    if (exact)
        QCOMPARE(error, expected);
    else
        QVERIFY2(error.contains(expected), qPrintable(error));
    // In Chinese it says the same in its own words.
    const auto [chinese, left] = inChinese(failure);
    QVERIFY2(chinese != error && left.isEmpty(), qPrintable(chinese + " | " + left.join(' ')));
    expectInstallUnchanged();
    QVERIFY(!QFileInfo::exists(outside));
    // The snapshot records where a link leads but not what is there, so the user's file is read on
    // its own.
    if (kind == "userLink")
        QCOMPARE(readFile(path("users-readme")), QByteArray("the user's readme"));
}

void TestUpdater::unsafeLayoutsRefused_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("expected"); // %1: the program folder
    QTest::newRow("not writable") << "immutable"
                                  << "Cannot update: the program folder %1 is not writable. "
                                     "A system package is updated by its package manager.";
    QTest::newRow("owned by another user") << "otherUser"
                                           << "Cannot update: the program folder %1 belongs to another user. "
                                              "Update it as that user or with the installer that put it there.";
    QTest::newRow("read-only file system") << "readOnly"
                                           << "Cannot update: the program folder %1 is on a read-only file system.";
    QTest::newRow("owned by the package manager")
        << "packageManaged"
        << "Cannot update: the program in %1 was installed by a package manager; update it with that package "
           "manager.";
    // Whoever else may write there could change the program's files under the install.
    const QString othersWrite = "Cannot update: other users may write to the folder %1, so the program's files "
                                "could be changed under it. Remove their write permission (chmod go-w) and try again.";
    // The part after the colon is the folder to open up, relative to the program folder; nothing
    // after it means the program folder itself.
    QTest::newRow("program folder writable by its group") << "groupWritable:" << othersWrite;
    // Fills the placeholder with a text that again holds %1, which the test later replaces with
    // the program folder, giving its path followed by /share.
    QTest::newRow("a folder of the program's writable by all") << "othersWritable:share" << othersWrite.arg("%1/share");
    QTest::newRow("a folder of the user's writable by its group")
        << "groupWritable:My Photos" << othersWrite.arg("%1/My Photos");
}

// Puts the folder into one state that an update has to refuse, keeps the way back in undo, and
// expects the refusal after a successful check but before the package is fetched.
void TestUpdater::unsafeLayoutsRefused()
{
    QFETCH(QString, layout);
    QFETCH(QString, expected);
    serveRelease(m_package, QStringLiteral("release.tar.gz"));
    QString folder = installDir();
    std::function<void()> undo = [] {};
    if (layout == "immutable") {
        // Root writes anywhere a permission bit allows; an immutable folder stops even root.
        bool locked = runTool(QStringLiteral("chattr"), {"+i", folder});
        // Where the flag cannot be set, an ordinary user gets the same effect by taking the write
        // permission away. Root ignores permission bits, so for root the row is skipped.
        if (locked)
            undo = [folder] { runTool(QStringLiteral("chattr"), {"-i", folder}); };
        else if (::geteuid() != 0 && QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner))
            undo = [folder] { QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); };
        else
            QSKIP("this file system cannot make a folder unwritable for root");
    } else if (layout == "otherUser") {
        if (::geteuid() != 0)
            QSKIP("only root can give a folder to another user");
        // No undo is needed: only root gets here, and root can still empty the folder in init().
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
    } else if (layout == "readOnly") {
        // Binding the folder onto itself makes it a mount of its own, which can be read-only while
        // the file system around it stays writable.
        if (!runTool(QStringLiteral("mount"), {"--bind", "-o", "ro", folder, folder}))
            QSKIP("cannot mount a read-only folder here");
        // Some systems need the read-only flag in a second step.
        runTool(QStringLiteral("mount"), {"-o", "remount,bind,ro", folder});
        // A mount left in place would keep init() from emptying the folder for the next row.
        undo = [folder] { runTool(QStringLiteral("umount"), {folder}); };
    } else if (layout == "packageManaged") {
        // A real system folder is used, so its listing is taken before and compared after the
        // refused install.
        folder = QStringLiteral("/usr/share/doc");
    } else if (layout.contains(':')) {
        // section() gives everything after the first colon: "groupWritable:My Photos" opens up "My
        // Photos".
        const QString inside = layout.section(':', 1);
        const QString opened = inside.isEmpty() ? folder : folder + "/" + inside;
        const QFile::Permissions before = QFile::permissions(opened);
        QVERIFY(QFile::setPermissions(opened,
                                      before | (layout.startsWith("group") ? QFile::WriteGroup : QFile::WriteOther)));
        undo = [opened, before] { QFile::setPermissions(opened, before); };
    }
    // A failed comparison or a skip leaves the function early. The guard then still lifts the
    // flag, the mount or the permissions before the next row.
    const auto cleanup = qScopeGuard([&] { undo(); });
    m_installedBefore = snapshot(m_install.path());
    const QStringList systemBefore = QDir(QStringLiteral("/usr/share/doc")).entryList(QDir::AllEntries | QDir::Hidden);

    // Made here and not through updater(), which would pass installDir() even when the row uses
    // another folder.
    auto u = std::make_unique<Updater>(QStringList{m_server.url("/latest.json")}, m_releaseKey, folder);
    const CheckOutcome checked = runCheck(*u, current);
    QVERIFY(checked.info);
    const QString error = runInstall(*u, *checked.info);
    // The message names the folder with links resolved, so the expected path is resolved in the
    // same way.
    QCOMPARE(error, expected.arg(QFileInfo(folder).canonicalFilePath()));
    // Refused before anything was downloaded.
    QVERIFY(!m_server.requests().contains("/pkg/release.tar.gz"));
    undo();
    // Replaced by an empty function, so that the guard has nothing left to do on the way out; a
    // second umount would fail.
    undo = [] {};
    expectInstallUnchanged();
    QCOMPARE(QDir(QStringLiteral("/usr/share/doc")).entryList(QDir::AllEntries | QDir::Hidden), systemBefore);
}

void TestUpdater::swappedFolderIsNotFollowed()
{
    // Once everything is checked, "share" is moved away and a link to elsewhere put in its place: the
    // install goes on in the folder it checked, and nothing goes where the link leads.
    const QString elsewhere = path("swapped-in");
    QDir(elsewhere).removeRecursively();
    QVERIFY(QDir().mkpath(elsewhere));
    serveRelease(m_package, QStringLiteral("release.tar.gz"));
    auto u = updater({m_server.url("/latest.json")});
    QStringList steps;
    u->setInstallStepHook([&](const QString &relative) {
        // The first step comes after the checks and before share is touched. Renaming keeps the
        // checked folder alive under another name, while its old name now leads elsewhere.
        if (steps.isEmpty()) {
            QVERIFY(QFile::rename(installDir() + "/share", installDir() + "/share.moved"));
            QVERIFY(QFile::link(elsewhere, installDir() + "/share"));
        }
        steps.append(relative);
    });
    const CheckOutcome checked = runCheck(*u, current);
    QVERIFY(checked.info);
    QCOMPARE(runInstall(*u, *checked.info), QString());
    // With rclone as the first step, the swap took place before any file in share was handled; the
    // next line makes sure that those files did get their turn.
    QCOMPARE(steps.value(0), QStringLiteral("rclone"));
    QVERIFY(steps.contains("share/README") && steps.contains("share/old-guide"));

    QVERIFY(QDir(elsewhere).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    QVERIFY(QFileInfo(installDir() + "/share").isSymLink());
    // Both kinds of change have to reach the folder that was checked: the new README arrives in
    // it, the dropped guide leaves it, and the user's notes stay.
    QCOMPARE(readFile(installDir() + "/share.moved/README"), QByteArray("read me"));
    QVERIFY(!QFileInfo::exists(installDir() + "/share.moved/old-guide"));
    QCOMPARE(readFile(installDir() + "/share.moved/my-notes"), QByteArray("the user's file in the program's folder"));
}

void TestUpdater::staleStagingRemoved()
{
    // Updates cut short by a crash or a power cut left their staging folders. One whose restore failed
    // still holds the old version's files: those stay until the user takes them.
    const QString stale = installDir() + "/.skein-desktop-update-Ab12Cd";
    writeFile(stale + "/package.tar.gz", m_package);
    writeFile(stale + "/tree/skein-desktop", "half unpacked");
    // An empty previous folder means that no old file is waiting there, so this staging folder may
    // go, with its download and its half unpacked tree.
    QVERIFY(QDir().mkpath(stale + "/previous"));
    const QString emptied = installDir() + "/.skein-desktop-update-Zz99Yy";
    QVERIFY(QDir().mkpath(emptied));
    const QString kept = installDir() + "/.skein-desktop-update-Ef34Gh";
    // A single file under previous is enough to keep the whole folder.
    writeFile(kept + "/previous/0", "old program");
    // A link of that name is not a folder an update made: neither it nor what it leads to goes.
    const QString linked = path("linked-staging");
    writeFile(linked + "/file", "the user's");
    QVERIFY(QFile::link(linked, installDir() + "/.skein-desktop-update-Li00nk"));
    // A plain file that shares the prefix has to stay as well.
    writeFile(installDir() + "/.skein-desktop-update-notes", "a file of the user's");
    QMap<QString, QString> expected;
    const QMap<QString, QString> before = snapshot(m_install.path());
    // Expects the state from before without the two folders that may go and everything below them.
    // The kept folder, the link and the notes file pass this filter.
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (!it.key().startsWith("skein-desktop/.skein-desktop-update-Ab12Cd") &&
            !it.key().startsWith("skein-desktop/.skein-desktop-update-Zz99Yy"))
            expected.insert(it.key(), it.value());
    }

    removeStaleUpdates(installDir());
    QCOMPARE(snapshot(m_install.path()), expected);
    // Read through the real path, because the snapshot shows only the link.
    QCOMPARE(readFile(linked + "/file"), QByteArray("the user's"));
}

void TestUpdater::sourcesTriedInOrder_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<bool>("secondServed");
    QTest::addColumn<QString>("expectedError"); // empty: the second source's release is found

    QTest::newRow("first down") << "down" << true << "";
    QTest::newRow("first answers 404") << "404" << true << "";
    QTest::newRow("first answers HTML") << "html" << true << "";
    QTest::newRow("first lacks this system's url") << "nourl" << true << "";
    QTest::newRow("both fail") << "down" << false << "Could not check for updates: ";
    // Both sources answer here, but neither has the url, so the message names the missing field
    // and not a general failure to check.
    QTest::newRow("url missing everywhere")
        << "nourl" << false << "the `url` field was not set on the updater response";
}

void TestUpdater::sourcesTriedInOrder()
{
    QFETCH(QString, first);
    QFETCH(bool, secondServed);
    QFETCH(QString, expectedError);

    const QByteArray signature = sign(QStringLiteral("release.tar.gz"), "release.sec");
    QString firstUrl = m_server.url("/mirror/latest.json");
    if (first == "down")
        firstUrl = TestHttpServer::deadUrl();
    else if (first == "404")
        m_server.serve("/mirror/latest.json", "gone", 404);
    else if (first == "html")
        m_server.serve("/mirror/latest.json", "<html>Bad Gateway</html>");
    else if (first == "nourl")
        m_server.serve("/mirror/latest.json", manifest({}, signature));
    // The same manifest, with or without its url, serves as the usable and the unusable answer of
    // the second source.
    const QByteArray good = manifest(m_server.url("/pkg/release.tar.gz"), signature);
    m_server.serve("/release/latest.json", secondServed ? good : manifest({}, signature));
    // Replaces the route set just above, so that in this row neither source gives a manifest at
    // all. In the "nourl" row the second one keeps its manifest without a url.
    if (!secondServed && first == "down")
        m_server.serve("/release/latest.json", "", 503);

    auto u = updater({firstUrl, m_server.url("/release/latest.json")});
    const CheckOutcome checked = runCheck(*u, current);
    if (expectedError.isEmpty()) {
        QVERIFY2(checked.error.isEmpty(), qPrintable(checked.error));
        QVERIFY(checked.info);
        // The url can only come from the second source's manifest, as the first gives none in any
        // row.
        QCOMPARE(checked.info->url, m_server.url("/pkg/release.tar.gz"));
    } else {
        QVERIFY(!checked.info);
        QVERIFY2(checked.error.startsWith(expectedError), qPrintable(checked.error));
        const auto [chinese, left] = inChinese(checked.exception);
        QVERIFY2(chinese != checked.error && left.isEmpty(), qPrintable(chinese + " | " + left.join(' ')));
    }
    // The first source is unusable in every row, so the second has to have been asked each time.
    QVERIFY(m_server.requests().contains("/release/latest.json"));
}

void TestUpdater::notNewerOffersNothing_data()
{
    QTest::addColumn<QString>("published");
    QTest::newRow("equal") << "3.62.0";
    QTest::newRow("older") << "3.61.9";
    // In semantic versioning a pre-release ranks below its release, so 3.62.0-rc.1 is older than
    // 3.62.0.
    QTest::newRow("pre-release of this version") << "3.62.0-rc.1";
    // 9 is less than 62 as a number, though as text "9" sorts after "6". The v must not get in the
    // way of the comparison either.
    QTest::newRow("older, with a v") << "v3.9.0";
}

void TestUpdater::notNewerOffersNothing()
{
    QFETCH(QString, published);
    const QByteArray signature = sign(QStringLiteral("release.tar.gz"), "release.sec");
    m_server.serve("/latest.json", manifest(m_server.url("/pkg/release.tar.gz"), signature, published));
    // A second source with a newer release must not be asked once the first answered.
    m_server.serve("/second.json", manifest(m_server.url("/pkg/release.tar.gz"), signature, newer));
    auto u = updater({m_server.url("/latest.json"), m_server.url("/second.json")});
    const CheckOutcome checked = runCheck(*u, current);
    QVERIFY2(checked.error.isEmpty(), qPrintable(checked.error));
    // An offer would mean that the versions were compared wrongly or that the second source, with
    // its 3.63.0, was asked after all.
    QVERIFY(!checked.info);
    expectInstallUnchanged();
}

// Runs the cases under a QCoreApplication: the awaited tasks and the loopback server need its
// event loop, but no display is required.
QTEST_GUILESS_MAIN(TestUpdater)
#include "tst_updater.moc"
