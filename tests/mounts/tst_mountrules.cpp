// Pure rules of mounting: rclone's command line, mount.conf, environment, ids and the stored form.

#include "core/children.h"
#include "mounts/mountstate.h"
#include "mounts/rclone.h"

#include <QRegularExpression>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace skein;
using nlohmann::ordered_json;

namespace {
MountSettings makeSettings(QString src, QString dst, bool networkMode, QString customArgs, QString cacheMode = "off")
{
    MountSettings s;
    s.src = src;
    s.dst = dst;
    s.networkMode = networkMode;
    s.customArgs = customArgs;
    s.cacheMode = cacheMode;
    return s;
}
const QStringList fixed(const QString &src = "/", const QString &dst = "/mnt/s", const QString &cache = "off")
{
    return {"mount", "skein:" + src, dst, "--config", "/d/mount.conf", "--vfs-cache-mode", cache, "--timeout", "2h"};
}
const QStringList referer{"--header", "Referer:"};
} // namespace

class TestMountRules final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void arguments_data();
    void arguments();
    void configText();
    void environment();
    void endLine_data();
    void endLine();
    void unmountCommands_data();
    void unmountCommands();
    void ids();
    void storedForm();
    void storedFormLoading_data();
    void storedFormLoading();
};

void TestMountRules::arguments_data()
{
    QTest::addColumn<MountSettings>("settings");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("addedReferer");

    QTest::newRow("plain") << makeSettings("/", "/mnt/s", false, "") << fixed() + referer << true;
    QTest::newRow("network mode") << makeSettings("/", "/mnt/s", true, "")
                                  << fixed() + QStringList{"--network-mode"} + referer << true;
    QTest::newRow("three words after network mode")
        << makeSettings("/", "/mnt/s", true, "--read-only -v --no-modtime")
        << fixed() + QStringList{"--network-mode", "--read-only", "-v", "--no-modtime"} + referer << true;
    QTest::newRow("double space gives an empty argument")
        << makeSettings("/", "/mnt/s", false, "-v  --read-only")
        << fixed() + QStringList{"-v", "", "--read-only"} + referer << true;
    QTest::newRow("leading and trailing space")
        << makeSettings("/", "/mnt/s", false, " -v ") << fixed() + QStringList{"", "-v", ""} + referer << true;
    QTest::newRow("only a space") << makeSettings("/", "/mnt/s", false, " ") << fixed() + QStringList{"", ""} + referer
                                  << true;
    QTest::newRow("quotes are not special") << makeSettings("/", "/mnt/s", false, "--header \"X: a b\"")
                                            << fixed() + QStringList{"--header", "\"X:", "a", "b\""} + referer << true;
    QTest::newRow("own Referer header") << makeSettings("/", "/mnt/s", false, "--header Referer:http://x")
                                        << fixed() + QStringList{"--header", "Referer:http://x"} << false;
    QTest::newRow("mixed case REFERER: in custom args") << makeSettings("/", "/mnt/s", false, "--header=rEfErEr:a")
                                                        << fixed() + QStringList{"--header=rEfErEr:a"} << false;
    QTest::newRow("referer: in the source")
        << makeSettings("/Referer:x", "/mnt/s", false, "") << fixed("/Referer:x") << false;
    QTest::newRow("referer: in the destination")
        << makeSettings("/", "/mnt/referer:", false, "") << fixed("/", "/mnt/referer:") << false;
    QTest::newRow("referer without colon still adds")
        << makeSettings("/", "/mnt/referer", false, "") << fixed("/", "/mnt/referer") + referer << true;
    QTest::newRow("cache mode and spaces in paths kept") << makeSettings("/my docs", "/mnt/my s", false, "", "full")
                                                         << fixed("/my docs", "/mnt/my s", "full") + referer << true;
    QTest::newRow("empty cache mode counts as off")
        << makeSettings("/", "/mnt/s", false, "", "") << fixed() + referer << true;
    QTest::newRow("empty source and destination") << makeSettings("", "", false, "") << fixed("", "") + referer << true;
}
void TestMountRules::arguments()
{
    QFETCH(MountSettings, settings);
    QFETCH(QStringList, expected);
    QFETCH(bool, addedReferer);
    bool added = !addedReferer;
    QCOMPARE(rcloneArguments(settings, "/d/mount.conf", &added), expected);
    QCOMPARE(added, addedReferer);
}

void TestMountRules::configText()
{
    QCOMPARE(rcloneConfigText("5244", "tok-en.%1"), QString("[skein]\n"
                                                            "  type = webdav\n"
                                                            "  url = http://127.0.0.1:5244/dav\n"
                                                            "  vendor = other\n"
                                                            "  bearer_token = tok-en.%1"));
    QVERIFY(!rcloneConfigText("1", "t").endsWith('\n'));
    QCOMPARE(rcloneConfigText("1", "t").count('\n'), 4);
}

void TestMountRules::environment()
{
    QVERIFY(proxyEnvironment({}).isEmpty());
    const QMap<QString, QString> expected{{"http_proxy", "http://p:3128"}, {"https_proxy", "http://p:3128"}};
    QCOMPARE(proxyEnvironment("http://p:3128"), expected);
}

void TestMountRules::endLine_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<std::optional<int>>("code");
    QTest::addColumn<std::optional<int>>("signal");
    QTest::addColumn<QString>("line");
    QTest::newRow("exit") << "mount" << std::optional<int>(1) << std::optional<int>()
                          << "mount finished with code 1 and signal null";
    QTest::newRow("killed") << "mount" << std::optional<int>() << std::optional<int>(9)
                            << "mount finished with code null and signal 9";
    QTest::newRow("nothing") << "mount" << std::optional<int>() << std::optional<int>()
                             << "mount finished with code null and signal null";
    QTest::newRow("server") << "Command" << std::optional<int>(0) << std::optional<int>()
                            << "Command finished with code 0 and signal null";
}
void TestMountRules::endLine()
{
    QFETCH(QString, what);
    QFETCH(std::optional<int>, code);
    QFETCH(std::optional<int>, signal);
    QFETCH(QString, line);
    QCOMPARE(childEndLine(what, code, signal), line);
}

void TestMountRules::unmountCommands_data()
{
    QTest::addColumn<OsType>("os");
    QTest::addColumn<bool>("hasFusermount");
    QTest::addColumn<std::optional<SystemCommand>>("expected");
    QTest::newRow("linux") << OsType::Linux << true << std::optional(SystemCommand{"fusermount", {"-u", "/mnt/a b"}});
    QTest::newRow("linux, fuse3 only") << OsType::Linux << false
                                       << std::optional(SystemCommand{"fusermount3", {"-u", "/mnt/a b"}});
    QTest::newRow("mac") << OsType::MacOS << true << std::optional(SystemCommand{"umount", {"/mnt/a b"}});
    QTest::newRow("windows") << OsType::Windows << false << std::optional<SystemCommand>();
}
void TestMountRules::unmountCommands()
{
    QFETCH(OsType, os);
    QFETCH(bool, hasFusermount);
    QFETCH(std::optional<SystemCommand>, expected);
    QCOMPARE(unmountCommand(os, "/mnt/a b", hasFusermount), expected);
}

void TestMountRules::ids()
{
    QCOMPARE(mountIdChar(0), QChar('0'));
    QCOMPARE(mountIdChar(9), QChar('9'));
    QCOMPARE(mountIdChar(10), QChar('a'));
    QCOMPARE(mountIdChar(35), QChar('z'));
    QCOMPARE(mountIdChar(36), QChar('A'));
    QCOMPARE(mountIdChar(61), QChar('Z'));
    QCOMPARE(mountIdChar(62), QChar('_'));
    QCOMPARE(mountIdChar(63), QChar('-'));
    QCOMPARE(mountIdChar(64 + 10), QChar('a')); // only the low 6 bits count
    const QRegularExpression shape("^[0-9a-zA-Z_-]{21}$");
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString id = newMountId();
        QVERIFY2(shape.match(id).hasMatch(), qPrintable(id));
        seen.insert(id);
    }
    QCOMPARE(seen.size(), 200);
}

void TestMountRules::storedForm()
{
    MountState state;
    state.showPrerequisites = false;
    MountRecord a{"id-a", makeSettings("/", "/mnt/a", true, "-v", "writes"), {}};
    a.settings.mountOnStart = true;
    a.runtime.logs = {"start mounting...", "über \x1b[31mred"};
    MountRecord b{"id-b", makeSettings("/x", "", false, ""), {}};
    state.mounts = {a, b};

    const QString stored = mountStateToStored(state);
    const ordered_json json = ordered_json::parse(stored.toStdString());
    // One balanced literal: members and their order are part of the stored form.
    const char *expected = R"({"state": {"mounts": [
        {"id": "id-a", "src": "/", "dst": "/mnt/a", "mountOnStart": true, "networkMode": true,
         "cacheMode": "writes", "customArgs": "-v", "child": null, "command": null,
         "logs": ["start mounting...", "\u00fcber \u001b[31mred"]},
        {"id": "id-b", "src": "/x", "dst": "", "mountOnStart": false, "networkMode": false,
         "cacheMode": "off", "customArgs": "", "child": null, "command": null, "logs": []}],
        "showPrerequisites": false}, "version": 0})";
    QCOMPARE(QString::fromStdString(json.dump()), QString::fromStdString(ordered_json::parse(expected).dump()));

    const MountState loaded = mountStateFromStored(stored);
    QCOMPARE(loaded.showPrerequisites, false);
    QCOMPARE(loaded.mounts.size(), 2);
    QCOMPARE(loaded.mounts[0].id, a.id);
    QVERIFY(loaded.mounts[0].settings == a.settings);
    QCOMPARE(loaded.mounts[1].id, b.id);
    QVERIFY(loaded.mounts[1].settings == b.settings);
    // A previous run's runtime state is never taken back.
    QVERIFY(loaded.mounts[0].runtime.logs.isEmpty());
    QVERIFY(!loaded.mounts[0].mounted());
}

void TestMountRules::storedFormLoading_data()
{
    QTest::addColumn<std::optional<QString>>("stored");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("showPrerequisites");
    QTest::addColumn<QString>("cacheMode");
    const auto v = [](const char *text) { return std::optional<QString>(QString::fromUtf8(text)); };
    QTest::newRow("absent") << std::optional<QString>() << 0 << true << "";
    QTest::newRow("not json") << v("{\"state\":") << 0 << true << "";
    QTest::newRow("not an object") << v("[1,2]") << 0 << true << "";
    QTest::newRow("other version") << v(R"({"state":{"mounts":[{"id":"x"}],"showPrerequisites":false},"version":1})")
                                   << 0 << true << "";
    QTest::newRow("version 0") << v(R"({"state":{"mounts":[{"id":"x"}],"showPrerequisites":false},"version":0})") << 1
                               << false << "off";
    QTest::newRow("lacks showPrerequisites")
        << v(R"({"state":{"mounts":[{"id":"x","cacheMode":"full"}]},"version":0})") << 1 << true << "full";
    QTest::newRow("lacks mounts") << v(R"({"state":{"showPrerequisites":false},"version":0})") << 0 << false << "";
    QTest::newRow("null cacheMode counts as off")
        << v(R"({"state":{"mounts":[{"id":"x","cacheMode":null}]},"version":0})") << 1 << true << "off";
    QTest::newRow("wrongly typed members keep defaults")
        << v(R"({"state":{"mounts":[{"id":"x","mountOnStart":"yes","cacheMode":3}, 7],"showPrerequisites":"no"},"version":0})")
        << 1 << true << "off";
}
void TestMountRules::storedFormLoading()
{
    QFETCH(std::optional<QString>, stored);
    QFETCH(int, count);
    QFETCH(bool, showPrerequisites);
    QFETCH(QString, cacheMode);
    const MountState state = mountStateFromStored(stored);
    QCOMPARE(state.mounts.size(), count);
    QCOMPARE(state.showPrerequisites, showPrerequisites);
    if (count > 0) {
        QCOMPARE(state.mounts[0].id, QString("x"));
        QCOMPARE(state.mounts[0].settings.cacheMode, cacheMode);
        QCOMPARE(state.mounts[0].settings.mountOnStart, false);
    }
}

QTEST_GUILESS_MAIN(TestMountRules)
#include "tst_mountrules.moc"
