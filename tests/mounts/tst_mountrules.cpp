// Pure rules of mounting: rclone's command line, mount.conf, environment, ids, a mount's bounded log and
// the stored form.

#include "core/children.h"
#include "core/pageerror.h"
#include "lighthost.h"
#include "mounts/mountfigures.h"
#include "mounts/mountpulse.h"
#include "mounts/mountrun.h"
#include "mounts/mountstate.h"
#include "mounts/mountstatus.h"
#include "mounts/mountstore.h"
#include "mounts/rclone.h"
#include "mounts/rclonecontrol.h"
#include "server/serverstore.h"
#include "settings/preferences.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <functional>
#include <limits>
#include <memory>
#include <vector>

using namespace skein;
using nlohmann::ordered_json;

namespace {
// Only the members named here are set. The others, mountOnStart and allowNonEmpty among them, keep
// the defaults of MountSettings, and storedForm expects both of those to be false. With cacheMode
// and bwLimit left out, a row describes a mount without a cache and without a limit.
MountSettings makeSettings(QString src, QString dst, bool networkMode, QString customArgs, QString cacheMode = "off",
                           QString bwLimit = "")
{
    MountSettings s;
    s.bwLimit = bwLimit;
    s.src = src;
    s.dst = dst;
    s.networkMode = networkMode;
    s.customArgs = customArgs;
    s.cacheMode = cacheMode;
    return s;
}
// The head of the expected command line, which the rows extend with what their settings add. The
// source is joined to the remote's name, so "/" becomes "skein:/". The config path has to be the
// one arguments() and remoteControl() pass in, or no row can match.
const QStringList fixed(const QString &src = "/", const QString &dst = "/mnt/s", const QString &cache = "off")
{
    return {"mount", "skein:" + src, dst, "--config", "/d/mount.conf", "--vfs-cache-mode", cache, "--timeout", "2h"};
}
// A header with an empty value. It follows the custom arguments and is left out when "referer:",
// in any letter case, already stands in the custom arguments, the source or the destination.
const QStringList referer{"--header", "Referer:"};

// A store over a host in a temporary folder: no server and no rclone run, its mounts are only loaded.
struct LoadedStore {
    // The stored text has to be in the host before the store is built, because tests ask for
    // mounts() right after construction. That is why the store is a pointer filled in here and not
    // a member initialised with the others.
    explicit LoadedStore(const QString &stored)
    {
        host.storageSet(QStringLiteral("mount"), stored);
        store = std::make_unique<MountStore>(host, server);
    }
    // The order of these members matters: each is built from the ones above it, and they are
    // destroyed from the bottom up. The store therefore goes before the server and the host it
    // refers to, and the folder is removed last.
    QTemporaryDir dir;
    skein::test::LightHost host{dir.path()};
    Preferences prefs{host};
    ServerStore server{host, prefs};
    std::unique_ptr<MountStore> store;
};

// Local storage is replaced whole at each write: a new file, written at a new time.
QString storageFileId(const QString &path)
{
    // Tells whether a file was replaced by combining its device, inode and modification time. A
    // new file may get a freed inode again, so the time is part of the id as well.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    // Nanoseconds are padded to nine digits so that the text reads as a real fraction: 42 ns after
    // second 17 gives "17.000000042", while 420000000 ns gives "17.420000000".
    return QStringLiteral("%1:%2 at %3.%4")
        .arg(st.st_dev)
        .arg(st.st_ino)
        .arg(st.st_mtim.tv_sec)
        .arg(st.st_mtim.tv_nsec, 9, 10, QLatin1Char('0'));
}
} // namespace

// Qt Test runs the private slots in the order they are declared. A slot with a partner ending in
// _data runs once for each row the partner adds, with QFETCH reading the row's columns by name and
// type; the others run once.
class TestMountRules final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void arguments_data();
    void arguments();
    void bandwidthLimits_data();
    void bandwidthLimits();
    void mountTargets_data();
    void mountTargets();
    void remoteControl_data();
    void remoteControl();
    void remoteCredentialsStayHidden();
    void figures_data();
    void figures();
    void configText();
    void environment();
    void endLine_data();
    void endLine();
    void unmountCommands_data();
    void unmountCommands();
    void rcloneMounts_data();
    void rcloneMounts();
    void uploadQueue_data();
    void uploadQueue();
    void failingUploads_data();
    void failingUploads();
    void boundedLog();
    void ids();
    void storedForm();
    void storedFormLoading_data();
    void storedFormLoading();
    void logShowsUploads_data();
    void logShowsUploads();
    void pulseFollowsEventsAndWatchers();
};

// The rows pin the order of the command line: the fixed head, --network-mode, --bwlimit, the
// custom arguments, the Referer header, then -v. The order has meaning, since rclone lets a later
// value of a repeated option replace an earlier one.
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
    // Custom arguments are split at each single space, with nothing trimmed or merged, so two
    // spaces in a row enclose an empty argument that is passed on.
    QTest::newRow("double space gives an empty argument")
        << makeSettings("/", "/mnt/s", false, "-v  --read-only")
        << fixed() + QStringList{"-v", "", "--read-only"} + referer << true;
    QTest::newRow("leading and trailing space")
        << makeSettings("/", "/mnt/s", false, " -v ") << fixed() + QStringList{"", "-v", ""} + referer << true;
    // One space splits into two empty arguments, while an empty text, as in the first row, adds
    // none at all. Empty custom arguments are thus a case of their own and not just the result of
    // splitting.
    QTest::newRow("only a space") << makeSettings("/", "/mnt/s", false, " ") << fixed() + QStringList{"", ""} + referer
                                  << true;
    // No shell is involved: the quotes stay in the words, and the quoted header falls apart into
    // "X:, a and b" as separate arguments.
    QTest::newRow("quotes are not special") << makeSettings("/", "/mnt/s", false, "--header \"X: a b\"")
                                            << fixed() + QStringList{"--header", "\"X:", "a", "b\""} + referer << true;
    QTest::newRow("own Referer header") << makeSettings("/", "/mnt/s", false, "--header Referer:http://x")
                                        << fixed() + QStringList{"--header", "Referer:http://x"} << false;
    QTest::newRow("mixed case REFERER: in custom args") << makeSettings("/", "/mnt/s", false, "--header=rEfErEr:a")
                                                        << fixed() + QStringList{"--header=rEfErEr:a"} << false;
    // The search for "referer:" covers the paths too, so a source that merely contains the word
    // keeps the header from being added. The rows below show the same for the destination, and
    // that the colon is part of the match.
    QTest::newRow("referer: in the source")
        << makeSettings("/Referer:x", "/mnt/s", false, "") << fixed("/Referer:x") << false;
    QTest::newRow("referer: in the destination")
        << makeSettings("/", "/mnt/referer:", false, "") << fixed("/", "/mnt/referer:") << false;
    QTest::newRow("referer without colon still adds")
        << makeSettings("/", "/mnt/referer", false, "") << fixed("/", "/mnt/referer") + referer << true;
    // A path with spaces stays one argument, since the arguments travel as a list and need no
    // quoting. The mode "full" also gets -v, placed after the header.
    QTest::newRow("cache mode and spaces in paths kept")
        << makeSettings("/my docs", "/mnt/my s", false, "", "full")
        << fixed("/my docs", "/mnt/my s", "full") + referer + QStringList{"-v"} << true;
    // Queued uploads are followed through rclone's INFO lines, unless the user chose a level.
    QTest::newRow("writes asks for info lines") << makeSettings("/", "/mnt/s", false, "", "writes")
                                                << fixed("/", "/mnt/s", "writes") + referer + QStringList{"-v"} << true;
    QTest::newRow("writes with the user's -vv")
        << makeSettings("/", "/mnt/s", false, "-vv", "writes")
        << fixed("/", "/mnt/s", "writes") + QStringList{"-vv"} + referer << true;
    QTest::newRow("writes with the user's log level")
        << makeSettings("/", "/mnt/s", false, "--log-level=ERROR", "writes")
        << fixed("/", "/mnt/s", "writes") + QStringList{"--log-level=ERROR"} + referer << true;
    // -q counts as a level chosen by the user just as -vv or --log-level does, so no -v is added
    // that would work against it.
    QTest::newRow("full with the user's -q") << makeSettings("/", "/mnt/s", false, "-q", "full")
                                             << fixed("/", "/mnt/s", "full") + QStringList{"-q"} + referer << true;
    QTest::newRow("minimal queues nothing")
        << makeSettings("/", "/mnt/s", false, "", "minimal") << fixed("/", "/mnt/s", "minimal") + referer << true;
    QTest::newRow("empty cache mode counts as off")
        << makeSettings("/", "/mnt/s", false, "", "") << fixed() + referer << true;
    // Both limits reach rclone. The user's own 4M stands after the 1M of the settings and so is
    // the one that counts.
    QTest::newRow("bandwidth limit before the custom arguments")
        << makeSettings("/", "/mnt/s", true, "--bwlimit 4M", "off", "1M")
        << fixed() + QStringList{"--network-mode", "--bwlimit", "1M", "--bwlimit", "4M"} + referer << true;
    QTest::newRow("empty source and destination") << makeSettings("", "", false, "") << fixed("", "") + referer << true;
}
void TestMountRules::arguments()
{
    QFETCH(MountSettings, settings);
    QFETCH(QStringList, expected);
    QFETCH(bool, addedReferer);
    // Starts as the opposite of what is expected, so a function that forgets to write the flag
    // fails the comparison below instead of passing by luck.
    bool added = !addedReferer;
    QCOMPARE(rcloneArguments(settings, "/d/mount.conf", &added), expected);
    QCOMPARE(added, addedReferer);
}

void TestMountRules::bandwidthLimits_data()
{
    QTest::addColumn<QString>("rate");
    QTest::addColumn<bool>("accepted");
    // An empty text is accepted and means no limit. A rate may have a fraction, a unit in either
    // letter case and a second rate after a colon.
    for (const char *good : {"", "1M", "512k", "1.5M", "1Mi", "1MiB", "10", "10b", "1M:512k", "2G", "1p"})
        QTest::newRow(good) << QString(good) << true;
    // Zero is refused however it is spelled ("0.0k") and in either half of a pair ("1M:0"). Spaces
    // are not trimmed away, and neither "off" nor a timetable such as "08:00,512k" is taken.
    for (const char *bad : {"0", "0.0k", "1M:0", "1MB", "-1", "1X", " 1M", "1M ", "off", "1M:", ":1M", "1M:2M:3M",
                            "08:00,512k", "1e3", "1,5M", "M"})
        QTest::newRow(bad) << QString(bad) << false;
}
// What the form takes, rclone takes too; the rest gets a text that names it.
void TestMountRules::bandwidthLimits()
{
    QFETCH(QString, rate);
    QFETCH(bool, accepted);
    QString refused;
    try {
        checkBandwidthLimit(rate);
    } catch (const std::exception &e) {
        // The text is kept rather than checked here, so that one variable answers both questions
        // below: whether the rate was refused, and with which words.
        refused = QString::fromUtf8(e.what());
    }
    if (!accepted) {
        // The rate is expected between quotes in the message, which makes a stray space visible:
        // the row " 1M" has to be told as "\" 1M\" is not understood".
        QVERIFY2(refused.contains("\"" + rate + "\" is not understood"), qPrintable(refused));
        return;
    }
    QVERIFY2(refused.isEmpty(), qPrintable(refused));
    // An empty rate adds no --bwlimit to the command line, so there is nothing to ask rclone
    // about.
    if (rate.isEmpty())
        return;
    QTemporaryDir home;
    QProcess rclone;
    QProcessEnvironment env;
    // rclone gets this one variable and nothing of the tester's environment. With HOME in a
    // temporary folder, neither a personal configuration nor RCLONE_ variables can change the
    // answer.
    env.insert("HOME", home.path());
    rclone.setProcessEnvironment(env);
    // With --loopback rclone carries out the remote control call inside its own process, so no
    // server has to run. A rate it cannot read makes the call fail, which shows in the exit code.
    rclone.start(SKEIN_BIN_DIR "/rclone", {"rc", "--loopback", "core/bwlimit", "rate=" + rate});
    // This is false as well when rclone could not be started, so a missing binary fails the row
    // rather than passing as an accepted rate.
    QVERIFY(rclone.waitForFinished(30000));
    QVERIFY2(rclone.exitCode() == 0, rclone.readAllStandardError().constData());
}

// The program's remote control comes last, on loopback, unless the user's arguments start one.
void TestMountRules::remoteControl_data()
{
    // The tail is what follows fixed() on the command line. Port 0 stands for no remote control:
    // only the header remains then.
    QTest::addColumn<QString>("customArgs");
    QTest::addColumn<quint16>("port");
    QTest::addColumn<QStringList>("tail");
    const QStringList ours{"--rc", "--rc-addr", "127.0.0.1:45123"};
    QTest::newRow("ours") << "" << quint16(45123) << referer + ours;
    QTest::newRow("no port, none") << "" << quint16(0) << referer;
    // With --rc from the user, the port given is left unused and neither --rc nor --rc-addr is
    // added. The form --rc=true in the next row counts the same.
    QTest::newRow("the user's --rc") << "--rc" << quint16(45123) << QStringList{"--rc"} + referer;
    QTest::newRow("the user's --rc=true")
        << "--rc=true -v" << quint16(45123) << QStringList{"--rc=true", "-v"} + referer;
    // Only --rc starts one; an address of the user's alone is overridden by ours, which comes later.
    QTest::newRow("an --rc-addr alone") << "--rc-addr :5572" << quint16(45123)
                                        << QStringList{"--rc-addr", ":5572"} + referer + ours;
    // The option is matched as a whole word, not by its beginning, or --rcd would switch the
    // program's own remote control off.
    QTest::newRow("--rcd is another command") << "--rcd" << quint16(45123) << QStringList{"--rcd"} + referer + ours;
}
void TestMountRules::remoteControl()
{
    QFETCH(QString, customArgs);
    QFETCH(quint16, port);
    QFETCH(QStringList, tail);
    const MountSettings settings = makeSettings("/", "/mnt/s", false, customArgs);
    // The third parameter, where arguments() receives whether the header was added, may be null
    // when the caller does not want to know.
    QCOMPARE(rcloneArguments(settings, "/d/mount.conf", nullptr, port), fixed() + tail);
}

// The credentials live in rclone's environment, never on its command line or in its log.
void TestMountRules::remoteCredentialsStayHidden()
{
    // Two controls for the same port have to differ in both user and password, which shows that
    // neither is derived from the port.
    const RcloneControl a = newRcloneControl(45123);
    const RcloneControl b = newRcloneControl(45123);
    QVERIFY(a.user != b.user && a.password != b.password);
    QVERIFY(a.password.size() >= 32);
    const QMap<QString, QString> environment{{"RCLONE_RC_USER", a.user}, {"RCLONE_RC_PASS", a.password}};
    QCOMPARE(remoteControlEnvironment(a), environment);
    // The mode "writes" is chosen because it adds -v, the level at which rclone names the user in
    // its log. Joining the arguments also finds a credential that is only part of a longer
    // argument.
    const QStringList args = rcloneArguments(makeSettings("/", "/mnt/s", false, "", "writes"), "/c", nullptr, a.port);
    QVERIFY(!args.join(' ').contains(a.user));
    QVERIFY(!args.join(' ').contains(a.password));

    // rclone names the user in its log; the line is kept masked.
    RunOutput output;
    // The output masks the user of the control it was given, so the control has to be set before
    // the first line is read.
    output.control = a;
    // read() returns the line as it is kept. The user is replaced by XXXX inside the sentence, and
    // the rest of the line stays untouched.
    const QString kept =
        output.read("2024/05/06 07:08:09 INFO  : Using --user " + a.user + " --pass XXXX as authenticated user");
    QCOMPARE(kept, QStringLiteral("2024/05/06 07:08:09 INFO  : Using --user XXXX --pass XXXX as authenticated user"));
    QVERIFY(!output.control->announced);
    output.read("2024/05/06 07:08:09 NOTICE: Serving remote control on http://127.0.0.1:45124/");
    QVERIFY(!output.control->announced); // another port
    // The control counts as announced once the address in the line carries its own port: 45124
    // above left the flag down, 45123 raises it.
    output.read("2024/05/06 07:08:09 NOTICE: Serving remote control on http://127.0.0.1:45123/");
    QVERIFY(output.control->announced);
}

// A mount folder is named from the top; one starting with '-' never reaches rclone or fusermount.
void TestMountRules::mountTargets_data()
{
    // What counts as a full path depends on the system: a leading slash on Linux, a drive letter
    // on Windows. An empty target passes this check.
    QTest::addColumn<OsType>("os");
    QTest::addColumn<QString>("dst");
    QTest::addColumn<bool>("taken");
    QTest::newRow("a full path") << OsType::Linux << "/mnt/a b" << true;
    QTest::newRow("an option") << OsType::Linux << "-o allow_other" << false;
    QTest::newRow("an option, macOS") << OsType::MacOS << "--force" << false;
    QTest::newRow("relative") << OsType::Linux << "mnt/skein" << false;
    QTest::newRow("a drive letter") << OsType::Windows << "S:" << true;
    QTest::newRow("a folder on a drive") << OsType::Windows << "C:\\Skein" << true;
    QTest::newRow("an option, Windows") << OsType::Windows << "-x" << false;
    QTest::newRow("empty: checked elsewhere") << OsType::Linux << "" << true;
}
void TestMountRules::mountTargets()
{
    QFETCH(OsType, os);
    QFETCH(QString, dst);
    QFETCH(bool, taken);
    bool refused = false;
    try {
        // A refusal has to be a PageError; anything else thrown here is not caught and fails the
        // test.
        checkMountTarget(os, dst);
    } catch (const PageError &e) {
        refused = true;
        // The message has to name the refused target, so that the user can tell which entry is
        // meant.
        QVERIFY(e.message().contains(dst));
    }
    QCOMPARE(refused, !taken);
}

void TestMountRules::figures_data()
{
    QTest::addColumn<QByteArray>("vfs");
    QTest::addColumn<QByteArray>("core");
    QTest::addColumn<std::optional<MountFigures>>("expected");
    const QByteArray cache = R"({"diskCache": {"bytesUsed": 4096, "uploadsInProgress": 1, "uploadsQueued": 2,
                                 "files": 3}, "fs": "skein:/local"})";
    const QByteArray moving = R"({"bytes": 1000, "speed": 1234.5, "transferring": [{"name": "a"}]})";
    // Shows which value goes where in MountFigures: 2 uploads queued, 1 in progress, the rate
    // 1234.5, 4096 bytes in the cache and 1000 bytes transferred. The first, second and fourth
    // come from the vfs answer, the other two from the core answer.
    QTest::newRow("uploading") << cache << moving << std::optional(MountFigures{2, 1, 1234.5, 4096, 1000});
    // rclone's average only decays once nothing moves: no rate then.
    QTest::newRow("nothing transferring")
        << cache << QByteArray(R"({"bytes": 1000, "speed": 99.5})") << std::optional(MountFigures{2, 1, 0, 4096, 1000});
    // An empty list means the same as a missing one: the reported speed of 3 becomes a rate of 0,
    // while the 7 bytes moved so far are still told.
    QTest::newRow("an empty transferring list")
        << cache << QByteArray(R"({"bytes": 7, "speed": 3, "transferring": []})")
        << std::optional(MountFigures{2, 1, 0, 4096, 7});
    // A mount without a cache is a normal case and not an error. The upload counts are 0, and the
    // cache size has no value, which keeps it apart from a cache that is empty.
    QTest::newRow("no cache mode, no cache") << QByteArray(R"({"fs": "skein:/"})") << moving
                                             << std::optional(MountFigures{0, 0, 1234.5, std::nullopt, 1000});
    // One member of the wrong type makes the whole reading empty. Figures are taken completely or
    // not at all, so no caller sees a count that is half invented.
    QTest::newRow("a count as text") << QByteArray(R"({"diskCache": {"bytesUsed": 0, "uploadsInProgress": "1",
                                                        "uploadsQueued": 0}})")
                                     << moving << std::optional<MountFigures>();
    QTest::newRow("a negative count") << QByteArray(R"({"diskCache": {"bytesUsed": 0, "uploadsInProgress": 0,
                                                         "uploadsQueued": -1}})")
                                      << moving << std::optional<MountFigures>();
    QTest::newRow("a count missing") << QByteArray(R"({"diskCache": {"bytesUsed": 0, "uploadsQueued": 0}})") << moving
                                     << std::optional<MountFigures>();
    QTest::newRow("the cache not an object")
        << QByteArray(R"({"diskCache": 3})") << moving << std::optional<MountFigures>();
    // The speed is required even though nothing is being transferred here and the rate would be 0
    // anyway.
    QTest::newRow("no speed") << cache << QByteArray(R"({"bytes": 1})") << std::optional<MountFigures>();
    QTest::newRow("transferring not a list")
        << cache << QByteArray(R"({"bytes": 1, "speed": 1, "transferring": {}})") << std::optional<MountFigures>();
    QTest::newRow("not objects") << QByteArray("[]") << QByteArray("null") << std::optional<MountFigures>();
    // Whatever rclone says is summed without wrapping round.
    constexpr qint64 most = std::numeric_limits<qint64>::max();
    // 9223372036854775807 is the largest qint64, so adding queued uploads to those in progress, or
    // one mount to another, would overflow without a cap.
    QTest::newRow("counts at the largest number")
        << QByteArray(R"({"diskCache": {"bytesUsed": 9223372036854775807, "uploadsInProgress": 9223372036854775807,
                                        "uploadsQueued": 9223372036854775807}})")
        << QByteArray(R"({"bytes": 9223372036854775807, "speed": 1e300, "transferring": [{"name": "a"}]})")
        << std::optional(MountFigures{most, most, 1e300, most, most});
}
void TestMountRules::figures()
{
    QFETCH(QByteArray, vfs);
    QFETCH(QByteArray, core);
    QFETCH(std::optional<MountFigures>, expected);
    const auto read = readMountFigures(ordered_json::parse(vfs.toStdString()), ordered_json::parse(core.toStdString()));
    QCOMPARE(read.has_value(), expected.has_value());
    // The values are compared only where a reading is expected; the line above has already ended
    // the row if just one of the two has a value.
    if (expected)
        QVERIFY(*read == *expected);

    // Uploads not done are what the log or the figures tell, whichever knows of more.
    RunOutput output;
    // One queued file in the log is the other source for pendingUploads(), so the answer is at
    // least 1 in each row, even where no figures could be read.
    output.read("2024/05/06 07:08:09 INFO  : a.txt: vfs cache: queuing for upload in 5s");
    // The count is 64 bits wide but pendingUploads() is compared as an int, so the expected value
    // is capped at the largest int. Without the cap, the row with the largest numbers would be cut
    // down to something meaningless.
    const qint64 told = read ? std::min<qint64>(read->pendingUploads(), std::numeric_limits<int>::max()) : 0;
    QCOMPARE(pendingUploads(output.uploads, read), int(std::max<qint64>(1, told)));
    if (read) {
        // Adding a reading to itself must not make it smaller. A sum that wrapped round would turn
        // negative in the row with the largest numbers and fail both checks.
        const MountFigures twice = sumFigures({*read, *read});
        QVERIFY(twice.pendingUploads() >= read->pendingUploads());
        QVERIFY(twice.transferred >= read->transferred);
    }
}

void TestMountRules::configText()
{
    // No secret in the file: rclone prints the credential of its own environment.
    QCOMPARE(rcloneConfigText("5244"), QString("[skein]\n"
                                               "  type = webdav\n"
                                               "  url = http://127.0.0.1:5244/dav\n"
                                               "  vendor = other\n"
                                               "  bearer_token_command = printenv SKEIN_GATE_CREDENTIAL"));
    // Windows has no printenv, so there the shell's echo prints the same variable.
    QVERIFY(rcloneConfigText("1", OsType::Windows)
                .endsWith("bearer_token_command = cmd.exe /d /c echo %SKEIN_GATE_CREDENTIAL%"));
    QVERIFY(!rcloneConfigText("1").endsWith('\n'));
    // Five lines with four breaks between them: the last line ends without one.
    QCOMPARE(rcloneConfigText("1").count('\n'), 4);
}

void TestMountRules::environment()
{
    // Without a proxy the map is empty. It does not hold blank variables, which would replace
    // those a child process inherits.
    QVERIFY(proxyEnvironment({}).isEmpty());
    const QMap<QString, QString> expected{{"http_proxy", "http://p:3128"}, {"https_proxy", "http://p:3128"}};
    QCOMPARE(proxyEnvironment("http://p:3128"), expected);
}

void TestMountRules::endLine_data()
{
    // A process that ends has an exit code or a signal, and the one that is missing is written as
    // "null". The mend test looks for this wording in a mount's log after rclone was killed by
    // signal 9.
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
    // The first word is taken as given, capital letter included, so the same function serves the
    // end of a mount and that of another command.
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
    // The rows use a folder with a space to show that it stays one argument. The "--" before it
    // ends the options, so a path beginning with "-" would still be read as a path.
    QTest::addColumn<OsType>("os");
    QTest::addColumn<bool>("lazy");
    QTest::addColumn<std::optional<SystemCommand>>("expected");
    // Which of fusermount and fusermount3 runs is the host's choice (tst_desktophost).
    QTest::newRow("linux") << OsType::Linux << false
                           << std::optional(SystemCommand{Program::Fusermount, {"-u", "--", "/mnt/a b"}});
    // Lazy means -z here, which detaches the mount now even if it is busy; macOS has no such
    // option, and the row further down expects -f there.
    QTest::newRow("linux, lazy") << OsType::Linux << true
                                 << std::optional(SystemCommand{Program::Fusermount, {"-u", "-z", "--", "/mnt/a b"}});
    QTest::newRow("mac") << OsType::MacOS << false << std::optional(SystemCommand{Program::Umount, {"--", "/mnt/a b"}});
    QTest::newRow("mac, forced") << OsType::MacOS << true
                                 << std::optional(SystemCommand{Program::Umount, {"-f", "--", "/mnt/a b"}});
    // Windows has no command for this, lazy or not, so callers have to be ready for an empty
    // result.
    QTest::newRow("windows") << OsType::Windows << false << std::optional<SystemCommand>();
    QTest::newRow("windows, lazy") << OsType::Windows << true << std::optional<SystemCommand>();
}
void TestMountRules::unmountCommands()
{
    QFETCH(OsType, os);
    QFETCH(bool, lazy);
    QFETCH(std::optional<SystemCommand>, expected);
    QCOMPARE(unmountCommand(os, "/mnt/a b", lazy), expected);
}

void TestMountRules::rcloneMounts_data()
{
    // An entry holds the mount point, the file system type and the source, in that order.
    QTest::addColumn<MountTableEntry>("entry");
    QTest::addColumn<QString>("dst");
    QTest::addColumn<bool>("ours");
    QTest::newRow("linux rclone mount") << MountTableEntry{"/mnt/a b", "fuse.rclone", "skein:/local"} << "/mnt/a b"
                                        << true;
    // A trailing slash in the settings does not matter: "/mnt/a/" and the table's "/mnt/a" are the
    // same place.
    QTest::newRow("trailing slash in dst") << MountTableEntry{"/mnt/a", "fuse.rclone", "skein:/"} << "/mnt/a/" << true;
    // On Linux the type fuse.rclone is enough, and the remote's name is not compared. An rclone
    // mount of another remote at this place therefore counts too.
    QTest::newRow("another rclone remote") << MountTableEntry{"/mnt/a", "fuse.rclone", "gdrive:"} << "/mnt/a" << true;
    // The type macfuse says nothing about rclone, so here it is the source "skein:" that
    // identifies the mount.
    QTest::newRow("mac, our remote") << MountTableEntry{"/Volumes/s", "macfuse", "skein:/local"} << "/Volumes/s"
                                     << true;
    QTest::newRow("other place") << MountTableEntry{"/mnt/b", "fuse.rclone", "skein:/"} << "/mnt/a" << false;
    QTest::newRow("not rclone") << MountTableEntry{"/mnt/a", "ext4", "/dev/sda1"} << "/mnt/a" << false;
    // An empty destination matches no entry, not even one for ".", so a mount without a folder is
    // not taken for mounted.
    QTest::newRow("empty dst") << MountTableEntry{".", "fuse.rclone", "skein:/"} << "" << false;
}
void TestMountRules::rcloneMounts()
{
    QFETCH(MountTableEntry, entry);
    QFETCH(QString, dst);
    QFETCH(bool, ours);
    QCOMPARE(isRcloneMount(entry, dst), ours);
}

// rclone's ERROR lines for a file's upload mark it failing, with its reason, until it goes up or goes.
void TestMountRules::failingUploads_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("failing");
    const QString at = QStringLiteral("2024/05/06 07:08:09 ");
    // A failed try as rclone logs it for a cached file. The kept reason is the part after "will
    // retry in 2s: ", without the number of the try.
    const QString retry = at + "ERROR : a.bin: vfs cache: failed to upload try #1, will retry in 2s: vfs cache: failed "
                               "to transfer file from cache to remote: not found: 404 Not Found";
    // Two errors about the same file give one entry, and the later reason replaces the earlier:
    // "Failed to copy" is gone once the retry line has been read.
    QTest::newRow("a try with a cache fails")
        << QStringList{at + "INFO  : a.bin: vfs cache: queuing for upload in 1s",
                       at + "ERROR : a.bin: Failed to copy: not found: 404 Not Found", retry}
        << QStringList{"a.bin: vfs cache: failed to transfer file from cache to remote: not found: 404 Not Found"};
    QTest::newRow("a later try succeeds")
        << QStringList{retry, at + "INFO  : a.bin: vfs cache: upload succeeded try #2"} << QStringList{};
    QTest::newRow("copied at last") << QStringList{retry, at + "INFO  : a.bin: Copied (new)"} << QStringList{};
    QTest::newRow("deleted while failing")
        << QStringList{retry, at + "INFO  : a.bin: vfs cache: removed cache file as file deleted"} << QStringList{};
    // Without a cache the file was never queued, yet its error still marks it as failing. The last
    // line names no file and so adds nothing.
    QTest::newRow("a write without a cache fails")
        << QStringList{at + "ERROR : d/b.bin: Failed to copy: not found: 404 Not Found",
                       at + "ERROR : d/b.bin: WriteFileHandle.New Rcat failed: not found: 404 Not Found",
                       at + "ERROR : IO error: not found: 404 Not Found"}
        << QStringList{"d/b.bin: WriteFileHandle.New Rcat failed: not found: 404 Not Found"};
    // The order is that of the failures and not of the alphabet: z.bin failed first and stays
    // first.
    QTest::newRow("two files, in the order they failed")
        << QStringList{at + "ERROR : z.bin: Failed to copy: 502 Bad Gateway",
                       at + "ERROR : a.bin: Failed to copy: 502 Bad Gateway"}
        << QStringList{"z.bin: Failed to copy: 502 Bad Gateway", "a.bin: Failed to copy: 502 Bad Gateway"};
    // A name before the colon is not enough; the text has to be about an upload. A folder that
    // cannot be listed is no failing upload.
    QTest::newRow("errors of no upload") << QStringList{at + "ERROR : /: Dir.Stat error: couldn't list files: 401",
                                                        at + "ERROR : IO error: couldn't list files: 401"}
                                         << QStringList{};
    // rclone with --color ALWAYS: read, and told, as the plain text it shows.
    QTest::newRow("coloured")
        << QStringList{at + "\x1b[31mERROR\x1b[0m : z.bin: Failed to copy: \x1b[1m502\x1b[0m Bad Gateway"}
        << QStringList{"z.bin: Failed to copy: 502 Bad Gateway"};
}
// Besides the list itself, each row checks the meaning of the first reason: the rows with 404 have
// to count as a missing storage, those with 502 and those with no failure must not.
void TestMountRules::failingUploads()
{
    QFETCH(QStringList, lines);
    QFETCH(QStringList, failing);
    // The lines go through RunOutput and not straight into an UploadQueue, because the coloured
    // row needs the escape codes taken out before its text can be compared.
    RunOutput output;
    for (const QString &line : lines)
        output.read(line);
    const UploadQueue &queue = output.uploads;
    // The last error is shown to people as well, so it has to be free of escape codes too. 0x1b is
    // the character that starts them.
    QVERIFY2(!output.lastErrorLine.contains(QChar(0x1b)), qPrintable(output.lastErrorLine));
    QStringList got;
    for (const auto &[file, reason] : queue.failing())
        got << file + QStringLiteral(": ") + reason;
    QCOMPARE(got, failing);
    // The server's answer for a place without a storage is told as such.
    QCOMPARE(!queue.failing().isEmpty() && meansNoStorage(queue.failing().first().second),
             !failing.isEmpty() && failing.first().contains(QStringLiteral("404")));
}

void TestMountRules::uploadQueue_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("queued");
    const QString at = "2024/05/06 07:08:09 ";
    QTest::newRow("queued") << QStringList{at + "INFO  : a.txt: vfs cache: queuing for upload in 5s"}
                            << QStringList{"a.txt"};
    // "Copied" already takes the file out of the queue. The success line after it finds nothing to
    // remove and must do no harm.
    QTest::newRow("uploaded") << QStringList{at + "INFO  : dir/a b.txt: vfs cache: queuing for upload in 5s",
                                             at + "INFO  : dir/a b.txt: Copied (new)",
                                             at + "INFO  : dir/a b.txt: vfs cache: upload succeeded try #1"}
                              << QStringList{};
    // Copying c.txt, which was not queued, changes nothing, and a.txt leaves without a success
    // line of the cache. Only b.txt still waits.
    QTest::newRow("copied with no write-back delay")
        << QStringList{at + "INFO  : a.txt: vfs cache: queuing for upload in 0s",
                       at + "INFO  : b.txt: vfs cache: queuing for upload in 0s", at + "INFO  : a.txt: Copied (new)",
                       at + "INFO  : c.txt: Copied (replaced existing)"}
        << QStringList{"b.txt"};
    // A failed try does not end the wait: rclone tries again, so a stop still has this file to
    // wait for.
    QTest::newRow("failed try stays queued")
        << QStringList{at + "INFO  : a.txt: vfs cache: queuing for upload in 5s",
                       at + "ERROR : a.txt: vfs cache: failed to upload try #1, will retry in 10s: 502 Bad Gateway"}
        << QStringList{"a.txt"};
    QTest::newRow("deleted while queued")
        << QStringList{at + "INFO  : b.txt: vfs cache: queuing for upload in 5s",
                       at + "INFO  : c.txt: vfs cache: queuing for upload in 5s",
                       at + "INFO  : b.txt: vfs cache: removed cache file as file deleted"}
        << QStringList{"c.txt"};
    // The entry moves to the new name, which is read from between the quotes. Under the old name,
    // the later "Copied" line for d/e.txt would find no entry and the file would count as queued
    // for good.
    QTest::newRow("renamed while queued")
        << QStringList{at + "INFO  : c.txt: vfs cache: queuing for upload in 5s",
                       at + "INFO  : c.txt: vfs cache: renamed in cache to \"d/e.txt\""}
        << QStringList{"d/e.txt"};
    // The name ends where ": vfs cache:" begins and not at the first colon, so "x: y.txt" is kept
    // whole.
    QTest::newRow("a name with a colon") << QStringList{at + "INFO  : x: y.txt: vfs cache: queuing for upload in 5s"}
                                         << QStringList{"x: y.txt"};
    QTest::newRow("queued twice counts once") << QStringList{at + "INFO  : a.txt: vfs cache: queuing for upload in 5s",
                                                             at + "INFO  : a.txt: vfs cache: queuing for upload in 5s"}
                                              << QStringList{"a.txt"};
    // A cleaning report names no file, a DEBUG line about an upload's start changes no state, and
    // the third text lacks the time, level and file name of a log line.
    QTest::newRow("other lines change nothing")
        << QStringList{at + "INFO  : vfs cache: cleaned: objects 1 (was 1) in use 0, to upload 0, uploading 0",
                       at + "DEBUG : a.txt: vfs cache: starting upload", "vfs cache: queuing for upload in 5s"}
        << QStringList{};
}
void TestMountRules::uploadQueue()
{
    QFETCH(QStringList, lines);
    QFETCH(QStringList, queued);
    UploadQueue queue;
    for (const QString &line : lines)
        queue.read(line);
    QCOMPARE(queue.files(), queued);
    QCOMPARE(queue.size(), queued.size());
}

void TestMountRules::boundedLog()
{
    const MountRecord record{"id-c", makeSettings("/", "/mnt/c", false, "")};
    // A store with one mount and showPrerequisites set, which the end of the test turns off to
    // cause a write.
    LoadedStore loaded(mountStateToStored(MountState{{record}, true}));
    const QString loadedFileId = storageFileId(loaded.dir.filePath("storage.json"));
    Mount *mount = loaded.store->mounts().first();
    // A reference to the live list, so the checks below see each added line without asking the log
    // again.
    const QStringList &entries = mount->log()->entries();
    // Fills the log exactly to its limit, the last moment at which nothing has been dropped.
    for (int i = 0; i < mountLogLimit; ++i)
        mount->addNote(QString::number(i));
    QCOMPARE(entries.size(), mountLogLimit);
    QCOMPARE(mount->keptLog(), entries); // nothing dropped yet: no note
    // Each of these 2500 lines pushes out the oldest one, so the numbers 0 to 2499 go and the log
    // begins with "2500". Its length stays at the limit.
    for (int i = mountLogLimit; i < mountLogLimit + 2500; ++i)
        mount->addNote(QString::number(i));
    QCOMPARE(entries.size(), mountLogLimit);
    QCOMPARE(mount->droppedLines(), 2500);
    QCOMPARE(entries.first(), QStringLiteral("2500"));
    QCOMPARE(entries.last(), QString::number(mountLogLimit + 2499));
    const QStringList kept = mount->keptLog();
    // The note about the dropped lines is added on top by keptLog() and is not an entry of the
    // log, hence one line more than the limit.
    QCOMPARE(kept.size(), mountLogLimit + 1);
    QCOMPARE(kept.first(), QStringLiteral("... 2500 earlier lines dropped"));

    // The log lives in memory only: its 12,500 lines wrote nothing (a write replaces the file), and a
    // change of the user's writes the records with their "logs" empty.
    loaded.store->flush();
    // Compared after the flush, so that a write which had merely been put off would show as well.
    QCOMPARE(storageFileId(loaded.dir.filePath("storage.json")), loadedFileId);
    // The store was loaded with true, so this is a real change that has to be saved.
    loaded.store->preferences().setShowPrerequisites(false);
    const ordered_json json =
        ordered_json::parse(loaded.host.storageGet(QStringLiteral("mount")).value_or(QString()).toStdString());
    QVERIFY(json["state"]["showPrerequisites"] == false);
    QVERIFY(json["state"]["mounts"][0]["logs"].is_array());
    QVERIFY(json["state"]["mounts"][0]["logs"].empty());
}

void TestMountRules::ids()
{
    // The checks sit at both ends of each range: digits for 0 to 9, small letters for 10 to 35,
    // capitals for 36 to 61, then "_" and "-".
    QCOMPARE(mountIdChar(0), QChar('0'));
    QCOMPARE(mountIdChar(9), QChar('9'));
    QCOMPARE(mountIdChar(10), QChar('a'));
    QCOMPARE(mountIdChar(35), QChar('z'));
    QCOMPARE(mountIdChar(36), QChar('A'));
    QCOMPARE(mountIdChar(61), QChar('Z'));
    QCOMPARE(mountIdChar(62), QChar('_'));
    QCOMPARE(mountIdChar(63), QChar('-'));
    // 74 is 64 + 10, and its low six bits are 10, which gives "a". Any random byte can thus be
    // used as it is, and since 256 is a multiple of 64 no character is favoured.
    QCOMPARE(mountIdChar(64 + 10), QChar('a')); // only the low 6 bits count
    // 21 characters of 6 bits each make 126 bits, and none of them needs escaping in JSON.
    const QRegularExpression shape("^[0-9a-zA-Z_-]{21}$");
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString id = newMountId();
        QVERIFY2(shape.match(id).hasMatch(), qPrintable(id));
        seen.insert(id);
    }
    // A repeated id would be stored once in the set and leave it smaller than 200.
    QCOMPARE(seen.size(), 200);
}

void TestMountRules::storedForm()
{
    MountState state;
    state.showPrerequisites = false;
    // This mount sets what it can and the second leaves its destination, arguments and limit
    // empty, so both filled and blank members are seen in the stored form.
    MountRecord a{"id-a", makeSettings("/", "/mnt/a", true, "-v", "writes", "1M:4M")};
    a.settings.mountOnStart = true;
    // The log holds a letter outside ASCII and an escape character, the two things most easily
    // spoiled on the way through JSON.
    const StoredRun aRun{0, 0, {"start mounting...", "über \x1b[31mred"}};
    MountRecord b{"id-b", makeSettings("/x", "", false, "")};
    state.mounts = {a, b};

    // There is one run for two mounts. The runs are matched by position, and a mount without one
    // is written with an empty log.
    const QString stored = mountStateToStored(state, {aRun});
    const ordered_json json = ordered_json::parse(stored.toStdString());
    // One balanced literal: members and their order are part of the stored form.
    const char *expected = R"({"state": {"mounts": [
        {"id": "id-a", "src": "/", "dst": "/mnt/a", "mountOnStart": true, "networkMode": true,
         "cacheMode": "writes", "customArgs": "-v", "bwLimit": "1M:4M", "allowNonEmpty": false, "child": null,
         "command": null,
         "logs": ["start mounting...", "\u00fcber \u001b[31mred"]},
        {"id": "id-b", "src": "/x", "dst": "", "mountOnStart": false, "networkMode": false,
         "cacheMode": "off", "customArgs": "", "bwLimit": "", "allowNonEmpty": false, "child": null, "command": null,
         "logs": []}],
        "showPrerequisites": false}, "version": 0})";
    // Both sides are parsed and written out again, so spaces and line breaks do not count.
    // ordered_json keeps members in the order they were read, so a changed order does fail.
    QCOMPARE(QString::fromStdString(json.dump()), QString::fromStdString(ordered_json::parse(expected).dump()));

    const MountState loaded = mountStateFromStored(stored);
    QCOMPARE(loaded.showPrerequisites, false);
    QCOMPARE(loaded.mounts.size(), 2);
    QCOMPARE(loaded.mounts[0].id, a.id);
    QVERIFY(loaded.mounts[0].settings == a.settings);
    QCOMPARE(loaded.mounts[1].id, b.id);
    QVERIFY(loaded.mounts[1].settings == b.settings);
    // A previous run's runtime state is never taken back.
    LoadedStore store(stored);
    QCOMPARE(store.store->mounts().size(), 2);
    // The stored text does hold two log lines for this mount; the loaded mount starts with none.
    QVERIFY(store.store->mounts()[0]->log()->entries().isEmpty());
    QVERIFY(!store.store->mounts()[0]->hasProcess());
}

namespace {
// Two mounts as the program wrote them, with their logs: what a cut may leave of them.
MountState writtenMounts()
{
    // The mode "writes" differs from the default "off", so a row can tell whether this mount's
    // settings were really read.
    MountRecord x{"x", makeSettings("/a", "/mnt/a", false, "-v", "writes")};
    MountRecord y{"y", makeSettings("/b", "/mnt/b", true, "")};
    y.settings.mountOnStart = true;
    // showPrerequisites is false, against a default of true. A row that expects true therefore
    // shows that the cut came before this member.
    return MountState{{x, y}, false};
}
// The words in the logs and the two destinations serve as marks: the rows below search for them to
// cut the text at a known place, so each has to keep its first appearance there.
const QString writtenMountsText =
    mountStateToStored(writtenMounts(), {StoredRun{0, 0, {"one"}}, StoredRun{0, 0, {"two", "three"}}});
} // namespace

void TestMountRules::storedFormLoading_data()
{
    QTest::addColumn<std::optional<QString>>("stored");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("showPrerequisites");
    QTest::addColumn<QString>("cacheMode");
    QTest::addColumn<StoredReading>("reading");
    QTest::addColumn<QStringList>("ids"); // "": an id of its own, given at loading
    const auto v = [](const QString &text) { return std::optional<QString>(text); };
    // Whole means nothing was lost, InPart that something was kept and something was not, and
    // Unreadable that nothing could be used and the defaults stand.
    const StoredReading whole = StoredReading::Whole, inPart = StoredReading::InPart,
                        unreadable = StoredReading::Unreadable;
    // No stored value is the first start and not damage, so it reads as Whole with the defaults.
    QTest::newRow("absent") << std::optional<QString>() << 0 << true << "" << whole << QStringList{};
    QTest::newRow("not json") << v("{\"state\":") << 0 << true << "" << unreadable << QStringList{};
    QTest::newRow("not an object") << v("[1,2]") << 0 << true << "" << unreadable << QStringList{};
    // The mount in it could be read, but a value of another version is not taken in part: neither
    // the mount nor showPrerequisites comes through.
    QTest::newRow("other version") << v(R"({"state":{"mounts":[{"id":"x"}],"showPrerequisites":false},"version":1})")
                                   << 0 << true << "" << unreadable << QStringList{};
    QTest::newRow("version 0") << v(R"({"state":{"mounts":[{"id":"x"}],"showPrerequisites":false},"version":0})") << 1
                               << false << "off" << whole << QStringList{"x"};
    // A missing member is no damage either. It takes its default, and the reading is still Whole.
    QTest::newRow("lacks showPrerequisites") << v(R"({"state":{"mounts":[{"id":"x","cacheMode":"full"}]},"version":0})")
                                             << 1 << true << "full" << whole << QStringList{"x"};
    QTest::newRow("lacks mounts") << v(R"({"state":{"showPrerequisites":false},"version":0})") << 0 << false << ""
                                  << whole << QStringList{};
    QTest::newRow("null cacheMode counts as off")
        << v(R"({"state":{"mounts":[{"id":"x","cacheMode":null}]},"version":0})") << 1 << true << "off" << whole
        << QStringList{"x"};
    // Unlike null above, a value of the wrong type counts as damage: the members fall back to
    // their defaults, the 7 in the list is skipped, and the reading is InPart.
    QTest::newRow("wrongly typed members keep defaults")
        << v(R"({"state":{"mounts":[{"id":"x","mountOnStart":"yes","cacheMode":3}, 7],"showPrerequisites":"no"},"version":0})")
        << 1 << true << "off" << inPart << QStringList{"x"};

    // Cut short, as a crash while saving leaves it: what was written before the cut is kept.
    const QString &written = writtenMountsText;
    // The version comes last, so this cut damages nothing else. Both mounts and showPrerequisites
    // survive, and the broken version does not make the rest refused.
    QTest::newRow("last three characters cut off")
        << v(written.chopped(3)) << 2 << false << "writes" << inPart << QStringList{"x", "y"};
    // The settings stand before the logs, so the second mount is complete and is kept.
    // showPrerequisites lies behind the cut and goes back to true.
    QTest::newRow("cut in the last mount's log")
        << v(written.left(written.indexOf("three"))) << 2 << true << "writes" << inPart << QStringList{"x", "y"};
    // Adding 3 leaves "/mn" of the second destination. That mount is dropped as a whole, since
    // half a path would name a different folder.
    QTest::newRow("cut in the last mount's settings")
        << v(written.left(written.indexOf("/mnt/b") + 3)) << 1 << true << "writes" << inPart << QStringList{"x"};
    QTest::newRow("cut in the first mount's settings")
        << v(written.left(written.indexOf("/mnt/a") + 3)) << 0 << true << "" << unreadable << QStringList{};
    // The value itself is complete, yet the extra bracket makes the reading InPart, so the damage
    // is not passed over in silence.
    QTest::newRow("more after the value")
        << v(R"({"state":{"mounts":[{"id":"x"}]},"version":0}])") << 1 << true << "off" << inPart << QStringList{"x"};
    // 200 open brackets in a mount's log must not cost the mount, whose id was read before them.
    QTest::newRow("nested too deep") << v(R"({"state":{"mounts":[{"id":"x","logs":)" + QString(200, u'[')) << 1 << true
                                     << "off" << inPart << QStringList{"x"};

    // Damaged in place: each mount that can be read is kept, a member that cannot keeps its default.
    QTest::newRow("a mount without an id")
        << v(R"({"state":{"mounts":[{"id":"x"},{"src":"/b"},{"id":"","src":"/c"}]},"version":0})") << 3 << true << "off"
        << inPart << QStringList{"x", "", ""};
    QTest::newRow("state not an object") << v(R"({"state":[{"id":"x"}],"version":0})") << 0 << true << "" << unreadable
                                         << QStringList{};
    // The mounts are lost but showPrerequisites was read, which makes this InPart. With nothing
    // usable in the last row, the same damage is Unreadable.
    QTest::newRow("mounts not a list") << v(R"({"state":{"mounts":{"id":"x"},"showPrerequisites":false},"version":0})")
                                       << 0 << false << "" << inPart << QStringList{};
    QTest::newRow("nothing readable in it") << v(R"({"state":{"mounts":[1,"x"],"showPrerequisites":"no"},"version":0})")
                                            << 0 << true << "" << unreadable << QStringList{};
}
void TestMountRules::storedFormLoading()
{
    QFETCH(std::optional<QString>, stored);
    QFETCH(int, count);
    QFETCH(bool, showPrerequisites);
    QFETCH(QString, cacheMode);
    QFETCH(StoredReading, reading);
    QFETCH(QStringList, ids);
    const MountState state = mountStateFromStored(stored);
    QCOMPARE(state.mounts.size(), count);
    QCOMPARE(state.showPrerequisites, showPrerequisites);
    if (count > 0) {
        QCOMPARE(state.mounts[0].id, QString("x"));
        QCOMPARE(state.mounts[0].settings.cacheMode, cacheMode);
        // Holds for the row with "mountOnStart": "yes" too: a text is not taken for true, so a
        // damaged record does not start a mount by itself.
        QCOMPARE(state.mounts[0].settings.mountOnStart, false);
        QCOMPARE(state.mounts[0].settings.bwLimit, QString()); // records from before the limit load without one
    }
    // The same text is read a second time through the call that also tells how much of it was
    // understood; mountStateFromStored() gives the state alone.
    const MountStateRead read = readMountState(stored);
    QCOMPARE(read.reading, reading);
    QCOMPARE(read.state.mounts.size(), ids.size());
    QSet<QString> seen;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const QString id = read.state.mounts[i].id;
        // An id given at loading cannot be known beforehand, so only its length is checked, the 21
        // characters of newMountId().
        if (ids[i].isEmpty())
            QCOMPARE(id.size(), 21);
        else
            QCOMPARE(id, ids[i]);
        seen.insert(id);
    }
    // Two mounts that were given the same id would make the set smaller. In the row with "x" and
    // two without an id, three different ids have to come out.
    QCOMPARE(seen.size(), ids.size());
    // Every mount kept from a cut value has all its settings.
    if (stored && writtenMountsText.startsWith(*stored))
        for (const MountRecord &record : read.state.mounts)
            QVERIFY(record.settings == writtenMounts().mounts[record.id == "x" ? 0 : 1].settings);
}

// Where the log does not tell of queued uploads, the figures are asked for with nobody looking.
void TestMountRules::logShowsUploads_data()
{
    QTest::addColumn<QString>("cacheMode");
    QTest::addColumn<QString>("customArgs");
    QTest::addColumn<bool>("shows");
    // Without a cache no upload is queued, so even -q hides nothing and the log tells all there is
    // to tell.
    QTest::newRow("no cache: nothing is queued") << "off"
                                                 << "-q" << true;
    QTest::newRow("writes, the program's level") << "writes"
                                                 << "--bwlimit 1M" << true;
    QTest::newRow("writes, quiet") << "writes"
                                   << "-q" << false;
    QTest::newRow("full, --quiet") << "full"
                                   << "--quiet" << false;
    QTest::newRow("writes, -vv") << "writes"
                                 << "-vv" << true;
    // The lines about queued files are INFO lines. NOTICE and ERROR leave them out, INFO and DEBUG
    // let them through, and both ways of writing the option have to be understood.
    QTest::newRow("writes, --log-level NOTICE") << "writes"
                                                << "--log-level NOTICE" << false;
    QTest::newRow("writes, --log-level INFO") << "writes"
                                              << "--log-level INFO" << true;
    QTest::newRow("writes, --log-level=DEBUG") << "writes"
                                               << "--log-level=DEBUG" << true;
    QTest::newRow("writes, --log-level=ERROR") << "writes"
                                               << "--log-level=ERROR" << false;
    // An option without its value tells no level. The answer is then false, which costs some extra
    // questions to rclone but misses no upload.
    QTest::newRow("writes, --log-level at the end") << "writes"
                                                    << "--log-level" << false;
}

void TestMountRules::logShowsUploads()
{
    QFETCH(QString, cacheMode);
    QFETCH(QString, customArgs);
    QFETCH(bool, shows);
    // The namespace is needed: inside this class the plain name would find the test method, which
    // takes no arguments.
    QCOMPARE(skein::logShowsUploads(makeSettings("/", "/mnt/x", false, customArgs, cacheMode)), shows);
}

// At rest the pulse is silent: health is looked at on the system's events, figures only while someone
// watches or a run needs them.
void TestMountRules::pulseFollowsEventsAndWatchers()
{
    QTemporaryDir dir;
    skein::test::LightHost host{dir.path()};
    MountPulse pulse(host.system);
    // With an hour between regular looks, none can fall into the test, so each look counted below
    // comes from an event. Figures tick every 20 ms to keep the waits short.
    const int hour = 60 * 60 * 1000;
    pulse.setHealthInterval(hour);
    pulse.setRestInterval(hour);
    pulse.setFiguresInterval(20);
    QSignalSpy health(&pulse, &MountPulse::healthTick);
    QSignalSpy table(&pulse, &MountPulse::tableChanged);
    QSignalSpy figures(&pulse, &MountPulse::figuresTick);
    // A change of the table goes to the runs (each knows whether it was its own): at once while one
    // comes up, a burst of them gathered into one once all are up. (Other programs' mounts change the
    // real table too: counted from here.)
    pulse.join(true);
    qsizetype tableBefore = table.size();
    Q_EMIT host.system.mountTableChanged();
    // Compared without waiting: while a run comes up, the signal is passed on before the emit
    // returns.
    QCOMPARE(table.size(), tableBefore + 1);
    pulse.settled();
    QTRY_COMPARE(health.size(), 1); // a run that joins is looked at once
    tableBefore = table.size();
    for (int i = 0; i < 3; ++i)
        Q_EMIT host.system.mountTableChanged();
    // Nothing has been passed on right after the burst, which shows that it is being gathered. The
    // next check asks for more than before and not for exactly one, since the real table may
    // change as well.
    QCOMPARE(table.size(), tableBefore);
    QTRY_VERIFY(table.size() > tableBefore);
    const std::vector<std::function<void()>> events{
        [&] { Q_EMIT host.system.systemResumed(); },
        [&] { Q_EMIT host.system.networkRestored(); },
        [&] { pulse.lookNow(); },
        [&] { pulse.lookSoon(); },
    };
    // Each event is waited for before the next, or they would merge into one look. Joining made
    // the first look, so event 0 brings the count to 2 and event 3 to 5.
    for (qsizetype i = 0; i < qsizetype(events.size()); ++i) {
        events[i]();
        QTRY_COMPARE(health.size(), int(i) + 2);
    }
    // Events coming together are one look.
    Q_EMIT host.system.systemResumed();
    // The three calls follow each other without a return to the event loop, so they add a single
    // look: from 5 to 6, which is events.size() + 2.
    Q_EMIT host.system.networkRestored();
    pulse.lookSoon();
    QTRY_COMPARE(health.size(), int(events.size()) + 2);
    // Waits 300 ms for something that must not come: a further look, or a tick of the figures,
    // which at 20 ms would have come many times over if nobody's wish were needed.
    QVERIFY(!QTest::qWaitFor([&] { return health.size() > int(events.size()) + 2 || !figures.isEmpty(); }, 300));

    // Figures while someone watches, and while a run needs them; not after.
    for (const bool watching : {true, false}) {
        // Two separate reasons to ask for figures, tried one after the other: someone watching,
        // and a run that needs them.
        if (watching)
            pulse.watch(true);
        else
            pulse.needFigures(true);
        QTRY_VERIFY(figures.size() >= 3);
        if (watching)
            pulse.watch(false);
        else
            pulse.needFigures(false);
        // Counted after the stop, so that ticks from before it do not matter. 200 ms would be time
        // for ten more.
        const qsizetype asked = figures.size();
        QVERIFY(!QTest::qWaitFor([&] { return figures.size() > asked; }, 200));
        // Emptied for the next round, whose first check would otherwise be met by the ticks of
        // this one.
        figures.clear();
    }
    // Two watchers: figures go on until both are gone.
    pulse.watch(true);
    // The calls are counted and not kept as a yes or no, so each watch(true) needs its own
    // watch(false).
    pulse.watch(true);
    pulse.watch(false);
    QTRY_VERIFY(figures.size() >= 2);
    pulse.watch(false);
    const qsizetype asked = figures.size();
    QVERIFY(!QTest::qWaitFor([&] { return figures.size() > asked; }, 200));

    // With no run, no event makes a look.
    pulse.leave(false);
    // The run has left and the earlier events are all settled, so both counts have to stay where
    // they are now.
    const qsizetype looked = health.size();
    const qsizetype told = table.size();
    Q_EMIT host.system.mountTableChanged();
    Q_EMIT host.system.systemResumed();
    QVERIFY(!QTest::qWaitFor([&] { return health.size() > looked; }, 200));
    // Checked after the wait, so a change of the table that had been gathered and told later would
    // show here too.
    QCOMPARE(table.size(), told);
}

// Makes a main() with a QCoreApplication: timers and queued signals work, and no display is
// needed.
QTEST_GUILESS_MAIN(TestMountRules)
#include "tst_mountrules.moc"
