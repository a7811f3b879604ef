// The updater end to end: a loopback server serves manifests and packages signed with minisign keys
// made here; the installed program folder is a real folder in a temporary directory.

#include "testhttpserver.h"
#include "updater.h"
#include "updatermanifest.h"

#include <QCoroTask>
#include <QDirIterator>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <unistd.h>

using namespace skein;
using json = nlohmann::ordered_json;

namespace {

const QString current = QStringLiteral("3.62.0");
const QString newer = QStringLiteral("3.63.0");

struct CheckOutcome {
    std::optional<UpdateInfo> info;
    QString error;
};

CheckOutcome runCheck(Updater &updater, const QString &version)
{
    auto wrapped = [](Updater *u, QString v) -> QCoro::Task<CheckOutcome> {
        try {
            // g++ 12 mishandles a co_await inside an aggregate initialiser: await first.
            std::optional<UpdateInfo> info = co_await u->check(v);
            co_return CheckOutcome{std::move(info), {}};
        } catch (const std::exception &e) {
            co_return CheckOutcome{std::nullopt, QString::fromUtf8(e.what())};
        }
    };
    return QCoro::waitFor(wrapped(&updater, version));
}

QString runInstall(Updater &updater, const UpdateInfo &info)
{
    auto wrapped = [](Updater *u, UpdateInfo i) -> QCoro::Task<QString> {
        try {
            co_await u->install(i);
            co_return QString();
        } catch (const std::exception &e) {
            co_return QString::fromUtf8(e.what());
        }
    };
    return QCoro::waitFor(wrapped(&updater, info));
}

bool runTool(const QString &program, const QStringList &args, const QString &workDir = {})
{
    QProcess p;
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

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &data, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
    f.close();
    if (executable)
        f.setPermissions(f.permissions() | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
}

// Every entry below \a dir: relative path → kind, executable bit and contents.
QMap<QString, QString> snapshot(const QString &dir)
{
    QMap<QString, QString> result;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString rel = QDir(dir).relativeFilePath(info.filePath());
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

class TestUpdater : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void updatesEndToEnd_data();
    void updatesEndToEnd();
    void refusalsChangeNothing_data();
    void refusalsChangeNothing();
    void unwritableFolderRefused();
    void sourcesTriedInOrder_data();
    void sourcesTriedInOrder();
    void notNewerOffersNothing_data();
    void notNewerOffersNothing();

private:
    QString path(const QString &name) const { return m_work.filePath(name); }
    QByteArray makePackage(const QString &name, const QStringList &tarArgs, const QString &fromDir);
    QByteArray sign(const QString &file, const QString &secretKey, const QStringList &extra = {});
    QByteArray manifest(const QString &url, const QByteArray &signature, const QString &version = newer);
    QString installDir() const { return m_install.filePath(QStringLiteral("skein-desktop")); }
    std::unique_ptr<Updater> updater(const QStringList &sources, const QByteArray &key = {});
    void expectInstallUnchanged();

    QTemporaryDir m_work;
    QTemporaryDir m_install;
    QMap<QString, QString> m_installedBefore;
    QByteArray m_releaseKey; // Base64 of the key's text form, as the build setting holds it
    QByteArray m_otherKey;
    QByteArray m_package;
    QMap<QString, QString> m_packageContents;
    TestHttpServer m_server;
};

void TestUpdater::initTestCase()
{
    QVERIFY(m_work.isValid());
    QVERIFY(runTool(QStringLiteral("minisign"), {"-G", "-W", "-p", path("release.pub"), "-s", path("release.sec")}));
    QVERIFY(runTool(QStringLiteral("minisign"), {"-G", "-W", "-p", path("other.pub"), "-s", path("other.sec")}));
    m_releaseKey = readFile(path("release.pub")).toBase64();
    m_otherKey = readFile(path("other.pub")).toBase64();

    // The new release: the program, its sidecars and a nested folder.
    const QString stage = path("stage");
    writeFile(stage + "/skein-desktop", "#!/bin/sh\necho new program\n", true);
    writeFile(stage + "/skein", "new server", true);
    writeFile(stage + "/rclone", "new rclone", true);
    writeFile(stage + "/share/README", "read me");
    m_packageContents = snapshot(stage);
    m_package = makePackage(QStringLiteral("release.tar.gz"), {"."}, stage);
    QVERIFY(!m_package.isEmpty());
}

void TestUpdater::init()
{
    m_server.clear();
    // A fresh installed version for every case.
    QVERIFY(QDir(m_install.path()).removeRecursively() || !QFileInfo::exists(m_install.path()));
    QVERIFY(QDir().mkpath(installDir()));
    writeFile(installDir() + "/skein-desktop", "old program", true);
    writeFile(installDir() + "/skein", "old server", true);
    writeFile(installDir() + "/rclone", "old rclone", true);
    writeFile(installDir() + "/only-in-old", "gone after an update");
    m_installedBefore = snapshot(m_install.path());
}

QByteArray TestUpdater::makePackage(const QString &name, const QStringList &tarArgs, const QString &fromDir)
{
    if (!runTool(QStringLiteral("tar"), QStringList{"-czf", path(name)} + tarArgs, fromDir))
        return {};
    return readFile(path(name));
}

QByteArray TestUpdater::sign(const QString &file, const QString &secretKey, const QStringList &extra)
{
    const QString sig = path(file) + ".minisig";
    QFile::remove(sig);
    if (!runTool(QStringLiteral("minisign"), QStringList{"-S", "-s", path(secretKey), "-m", path(file)} + extra))
        return {};
    return readFile(sig);
}

QByteArray TestUpdater::manifest(const QString &url, const QByteArray &signature, const QString &version)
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
    doc["platforms"]["windows-x86_64"] = {{"url", "https://example.invalid/setup.msi"}, {"signature", "c2ln"}};
    doc["platforms"][updateTarget().toStdString()] = entry;
    return QByteArray::fromStdString(doc.dump());
}

std::unique_ptr<Updater> TestUpdater::updater(const QStringList &sources, const QByteArray &key)
{
    return std::make_unique<Updater>(sources, key.isEmpty() ? m_releaseKey : key, installDir());
}

void TestUpdater::expectInstallUnchanged()
{
    QCOMPARE(snapshot(m_install.path()), m_installedBefore);
}

void TestUpdater::updatesEndToEnd_data()
{
    QTest::addColumn<QString>("form");
    QTest::newRow("prehashed signature, platform entry") << "prehashed";
    QTest::newRow("legacy signature") << "legacy";
    QTest::newRow("top-level url, release name, signature as text") << "toplevel";
}

void TestUpdater::updatesEndToEnd()
{
    QFETCH(QString, form);
    const QByteArray signature =
        sign(QStringLiteral("release.tar.gz"), "release.sec", form == "legacy" ? QStringList{"-l"} : QStringList{});
    QVERIFY(!signature.isEmpty());
    m_server.serve("/pkg/release.tar.gz", m_package);
    if (form == "toplevel") {
        json doc = {{"name", "v3.63.0"},
                    {"url", m_server.url("/pkg/release.tar.gz").toStdString()},
                    {"signature", signature.toStdString()}};
        m_server.serve("/latest.json", QByteArray::fromStdString(doc.dump()));
    } else {
        m_server.serve("/latest.json", manifest(m_server.url("/pkg/release.tar.gz"), signature));
    }

    auto u = updater({m_server.url("/latest.json")});
    const CheckOutcome checked = runCheck(*u, current);
    QVERIFY2(checked.error.isEmpty(), qPrintable(checked.error));
    QVERIFY(checked.info);
    QCOMPARE(checked.info->version, form == "toplevel" ? QStringLiteral("v3.63.0") : newer);
    QCOMPARE(checked.info->currentVersion, current);

    const QString error = runInstall(*u, *checked.info);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The folder now holds exactly the release, executables still executable, nothing left beside it.
    QCOMPARE(snapshot(installDir()), m_packageContents);
    QCOMPARE(QDir(m_install.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"skein-desktop"});
}

void TestUpdater::refusalsChangeNothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("exact");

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
                                              << "The update could not be downloaded:" << false;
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
}

void TestUpdater::refusalsChangeNothing()
{
    QFETCH(QString, kind);
    QFETCH(QString, expected);
    QFETCH(bool, exact);

    QString file = QStringLiteral("release.tar.gz");
    QByteArray package = m_package;
    const QString outside = path("escaped");
    QFile::remove(outside);
    const QString evil = path("evil");
    QDir(evil).removeRecursively();
    QDir().mkpath(evil);
    if (kind == "notArchive") {
        file = "garbage.tar.gz";
        writeFile(path(file), "this is not gzip");
    } else if (kind == "dotdot") {
        file = "dotdot.tar.gz";
        writeFile(evil + "/escaped", "outside");
        writeFile(evil + "/skein-desktop", "program");
        // -P keeps the leading ../ that tar would otherwise strip.
        package = makePackage(file, {"-P", "--transform=s,^escaped$,../escaped,", "skein-desktop", "escaped"}, evil);
    } else if (kind == "absolute") {
        file = "absolute.tar.gz";
        writeFile(evil + "/skein-desktop", "program");
        writeFile(outside, "outside");
        package = makePackage(file, {"-P", "skein-desktop", outside}, evil);
        QVERIFY(QFile::remove(outside));
    } else if (kind == "symlink" || kind == "hardlink") {
        file = kind + ".tar.gz";
        writeFile(evil + "/skein-desktop", "program");
        if (kind == "symlink")
            QVERIFY(QFile::link(outside, evil + "/skein"));
        else
            QCOMPARE(::link(QFile::encodeName(evil + "/skein-desktop").constData(),
                            QFile::encodeName(evil + "/skein").constData()),
                     0);
        package = makePackage(file, {"."}, evil);
    }
    if (kind != "notArchive")
        QVERIFY(!package.isEmpty());
    if (kind == "notArchive")
        package = readFile(path(file));

    QByteArray signature = sign(file, kind == "wrongKey" ? "other.sec" : "release.sec");
    QVERIFY(!signature.isEmpty());
    if (kind == "tampered")
        package[package.size() / 2] = char(package[package.size() / 2] ^ 0x20);
    if (kind == "editedComment") {
        const qsizetype at = signature.indexOf("timestamp:") + 10;
        signature[at] = signature[at] == '9' ? '8' : char(signature[at] + 1);
    }
    if (kind == "badSignature")
        signature = "untrusted comment: nothing\nnot a signature\n";

    const QString url = m_server.url("/pkg/" + file);
    if (kind != "download404")
        m_server.serve("/pkg/" + file, package);
    m_server.serve("/latest.json",
                   manifest(kind == "noUrl" ? QString() : url, kind == "noSignature" ? QByteArray() : signature));

    auto u = updater({m_server.url("/latest.json")});
    const CheckOutcome checked = runCheck(*u, current);
    QString error = checked.error;
    if (error.isEmpty()) {
        QVERIFY(checked.info);
        error = runInstall(*u, *checked.info);
    }
    if (exact)
        QCOMPARE(error, expected);
    else
        QVERIFY2(error.contains(expected), qPrintable(error));
    expectInstallUnchanged();
    QVERIFY(!QFileInfo::exists(outside));
}

void TestUpdater::unwritableFolderRefused()
{
    const QByteArray signature = sign(QStringLiteral("release.tar.gz"), "release.sec");
    m_server.serve("/pkg/release.tar.gz", m_package);
    m_server.serve("/latest.json", manifest(m_server.url("/pkg/release.tar.gz"), signature));

    // Root writes anywhere a permission bit allows; an immutable parent folder stops even root.
    const QString parent = m_install.path();
    bool locked = runTool(QStringLiteral("chattr"), {"+i", parent});
    if (!locked && ::geteuid() != 0)
        locked = QFile::setPermissions(parent, QFile::ReadOwner | QFile::ExeOwner);
    if (!locked)
        QSKIP("this file system cannot make a folder unwritable for root");
    const auto unlock = qScopeGuard([&] {
        runTool(QStringLiteral("chattr"), {"-i", parent});
        QFile::setPermissions(parent, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });

    auto u = updater({m_server.url("/latest.json")});
    const CheckOutcome checked = runCheck(*u, current);
    QVERIFY(checked.info);
    const QString error = runInstall(*u, *checked.info);
    QCOMPARE(error, QStringLiteral("Cannot update: the program folder %1 is not writable. "
                                   "A system package is updated by its package manager.")
                        .arg(QFileInfo(installDir()).canonicalFilePath()));
    expectInstallUnchanged();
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
    const QByteArray good = manifest(m_server.url("/pkg/release.tar.gz"), signature);
    m_server.serve("/release/latest.json", secondServed ? good : manifest({}, signature));
    if (!secondServed && first == "down")
        m_server.serve("/release/latest.json", "", 503);

    auto u = updater({firstUrl, m_server.url("/release/latest.json")});
    const CheckOutcome checked = runCheck(*u, current);
    if (expectedError.isEmpty()) {
        QVERIFY2(checked.error.isEmpty(), qPrintable(checked.error));
        QVERIFY(checked.info);
        QCOMPARE(checked.info->url, m_server.url("/pkg/release.tar.gz"));
    } else {
        QVERIFY(!checked.info);
        QVERIFY2(checked.error.startsWith(expectedError), qPrintable(checked.error));
    }
    QVERIFY(m_server.requests().contains("/release/latest.json"));
}

void TestUpdater::notNewerOffersNothing_data()
{
    QTest::addColumn<QString>("published");
    QTest::newRow("equal") << "3.62.0";
    QTest::newRow("older") << "3.61.9";
    QTest::newRow("pre-release of this version") << "3.62.0-rc.1";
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
    QVERIFY(!checked.info);
    expectInstallUnchanged();
}

QTEST_GUILESS_MAIN(TestUpdater)
#include "tst_updater.moc"
