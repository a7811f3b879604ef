// Pure parts of the updater: version precedence, manifest reading, minisign text forms.

#include "minisign.h"
#include "semver.h"
#include "updater.h"
#include "updaterinstall.h"
#include "updatermanifest.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace skein;

// Runs the updater's parsing, comparison and checking functions against tables of fixed inputs,
// with no window and no network. Qt Test pairs each test slot with the slot of the same name
// ending in _data, which fills the rows that QFETCH then reads. initTestCase runs before all of
// them and needs the minisign program on the path: it makes a fresh key pair and two signatures,
// and stores them in the members. The minisign rows are built from those members, so if that setup
// fails the other tests don't run.
class TestUpdaterLogic : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();

    void semverCompare_data();
    void semverCompare();
    void semverRejected_data();
    void semverRejected();

    void manifest_data();
    void manifest();
    void manifestNonsense_data();
    void manifestNonsense();

    void minisignForms_data();
    void minisignForms();

    void builtInReleaseKeyReads();

    void packageManagedFolders_data();
    void packageManagedFolders();

    void placeholderAddresses_data();
    void placeholderAddresses();

private:
    // Holds the generated key pair, message and signatures; it deletes its folder, secret key
    // included, when the test object is destroyed.
    QTemporaryDir m_dir;
    QByteArray m_pub;    // text form of a key made now
    QByteArray m_sig;    // its prehashed signature of m_message
    QByteArray m_legacy; // its legacy signature of m_message
    // These exact bytes are written to disk and signed, then handed to verify. The "legacy,
    // message changed" row spells out an altered copy, so change both together.
    QByteArray m_message = "the quick brown fox\n";
};

void TestUpdaterLogic::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString pub = m_dir.filePath(QStringLiteral("k.pub"));
    const QString sec = m_dir.filePath(QStringLiteral("k.sec"));
    const QString msg = m_dir.filePath(QStringLiteral("m"));
    QFile f(msg);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(m_message);
    f.close();
    // Gives true only if the program started, ended within 30 seconds and returned 0. The &&
    // matters, since the exit code means something only once the process has finished. Standard
    // input is the null device, so a prompt can't wait for someone to type.
    auto run = [](const QStringList &args) {
        QProcess p;
        p.setStandardInputFile(QProcess::nullDevice());
        p.start(QStringLiteral("minisign"), args);
        return p.waitForFinished(30000) && p.exitCode() == 0;
    };
    // -W makes a key without a password, which lets the signing calls below run unattended.
    QVERIFY(run({"-G", "-W", "-p", pub, "-s", sec}));
    QVERIFY(run({"-S", "-s", sec, "-m", msg}));
    auto read = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    m_sig = read(msg + ".minisig");
    // -l asks for the older signature over the message itself rather than over its hash. -x gives
    // it its own file name, so it doesn't land on the default .minisig file.
    QVERIFY(run({"-S", "-l", "-s", sec, "-m", msg, "-x", msg + ".legacy"}));
    m_legacy = read(msg + ".legacy");
    m_pub = read(pub);
    // The read helper returns an empty array when a file can't be opened, so this is where a
    // missing output file shows up.
    QVERIFY(!m_pub.isEmpty() && !m_sig.isEmpty() && !m_legacy.isEmpty());
}

void TestUpdaterLogic::semverCompare_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("order"); // sign of a compared with b

    QTest::newRow("patch") << "3.62.1"
                           << "3.62.0" << 1;
    // As numbers 100 is above 62, but as text "100" sorts before "62", so a string comparison
    // would fail here.
    QTest::newRow("numeric, not textual") << "3.100.0"
                                          << "3.62.0" << 1;
    QTest::newRow("major wins") << "4.0.0"
                                << "3.99.99" << 1;
    QTest::newRow("equal") << "3.62.0"
                           << "3.62.0" << 0;
    QTest::newRow("leading v") << "v3.62.0"
                               << "3.62.0" << 0;
    QTest::newRow("build metadata ignored") << "3.62.0+build.7"
                                            << "3.62.0" << 0;
    QTest::newRow("pre-release below release") << "3.63.0-rc.1"
                                               << "3.63.0" << -1;
    QTest::newRow("pre-release above older release") << "3.63.0-rc.1"
                                                     << "3.62.0" << 1;
    // The same trap inside a pre-release: 10 is above 9, while the text "10" sorts before "9".
    QTest::newRow("numeric identifiers numerically") << "1.0.0-rc.10"
                                                     << "1.0.0-rc.9" << 1;
    QTest::newRow("numeric below alphanumeric") << "1.0.0-1"
                                                << "1.0.0-alpha" << -1;
    QTest::newRow("longer pre-release above") << "1.0.0-alpha.1"
                                              << "1.0.0-alpha" << 1;
    // The first identifier that differs decides: beta is above alpha, so the extra identifier on
    // the right no longer counts.
    QTest::newRow("alphanumeric in ASCII order") << "1.0.0-beta"
                                                 << "1.0.0-alpha.beta" << 1;
    // Z is 90 in ASCII and a is 97, so the expected sign is -1; a comparison that ignores case
    // would give 1.
    QTest::newRow("uppercase sorts first") << "1.0.0-Z"
                                           << "1.0.0-a" << -1;
}

void TestUpdaterLogic::semverCompare()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);
    const auto va = parseSemVer(a);
    const auto vb = parseSemVer(b);
    QVERIFY(va && vb);
    const int c = compareSemVer(*va, *vb);
    // Reduces the result to -1, 0 or 1, because the table fixes only the sign: for c = 7 this is 1
    // - 0 = 1, for c = -7 it is 0 - 1 = -1.
    QCOMPARE((c > 0) - (c < 0), order);
    // Swapping the arguments must flip the sign, so each row also covers its mirror image and an
    // equal pair must stay 0.
    const int reverse = compareSemVer(*vb, *va);
    QCOMPARE((reverse > 0) - (reverse < 0), -order);
}

void TestUpdaterLogic::semverRejected_data()
{
    // The last text has a major number of twenty nines, which is beyond even an unsigned 64-bit
    // integer, so the parser has to refuse it rather than wrap round.
    QTest::addColumn<QString>("text");
    for (const char *t : {"", "3.62", "3.62.0.1", "03.62.0", "3.62.0-", "3.62.0-01", "3.62.x", "latest", "3.62.0-rc..1",
                          "99999999999999999999.0.0"})
        QTest::newRow(*t ? t : "empty") << QString::fromLatin1(t);
}

void TestUpdaterLogic::semverRejected()
{
    QFETCH(QString, text);
    QVERIFY(!parseSemVer(text));
}

void TestUpdaterLogic::manifest_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("signature");

    QTest::newRow("platform entry") << QByteArray(R"({"version":"3.63.0","notes":"n","pub_date":"2026-01-01T00:00:00Z",
        "platforms":{"windows-x86_64":{"url":"w","signature":"ws"},"linux-x86_64":{"url":"l","signature":"ls"}}})")
                                    << "3.63.0"
                                    << "l"
                                    << "ls";
    // The text comes back as written, with its leading v; parseManifest accepts that form but
    // doesn't strip it.
    QTest::newRow("name stands for version")
        << QByteArray(R"({"name":"v3.63.0","url":"u","signature":"s"})") << "v3.63.0"
        << "u"
        << "s";
    // The name here isn't a version at all, yet the manifest is accepted. Missing url and
    // signature come back as empty strings instead of raising ManifestError.
    QTest::newRow("version wins over name") << QByteArray(R"({"name":"Release 4","version":"3.63.0"})") << "3.63.0"
                                            << ""
                                            << "";
    QTest::newRow("top level when no entry for this system")
        << QByteArray(R"({"version":"3.63.0","url":"u","signature":"s","platforms":{"darwin-aarch64":{"url":"d"}}})")
        << "3.63.0"
        << "u"
        << "s";
    QTest::newRow("entry without url") << QByteArray(
                                              R"({"version":"3.63.0","platforms":{"linux-x86_64":{"signature":"s"}}})")
                                       << "3.63.0"
                                       << ""
                                       << "s";
    // A url of the wrong type reads as empty, unlike a version or size of the wrong type, which
    // the manifestNonsense rows expect to throw.
    QTest::newRow("url not text") << QByteArray(R"({"version":"3.63.0","url":5,"signature":"s"})") << "3.63.0"
                                  << ""
                                  << "s";
    QTest::newRow("size in the platform entry")
        << QByteArray(R"({"version":"3.63.0","platforms":{"linux-x86_64":{"url":"l","signature":"s","size":1234}}})")
        << "3.63.0"
        << "l"
        << "s";
}

void TestUpdaterLogic::manifest()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, version);
    QFETCH(QString, url);
    QFETCH(QString, signature);
    if (updateTarget() != QLatin1String("linux-x86_64"))
        QSKIP("the table is written for linux-x86_64");
    const UpdateManifest m = parseManifest(json, updateTarget());
    QCOMPARE(m.version, version);
    QCOMPARE(m.url, url);
    QCOMPARE(m.signature, signature);
    // There is no size column: the expected value follows from whether the JSON mentions "size". A
    // new row with a size must therefore use 1234, and a row without one expects an unset
    // optional, not 0.
    QCOMPARE(m.size, json.contains("\"size\"") ? std::optional<qint64>(1234) : std::nullopt);
}

void TestUpdaterLogic::manifestNonsense_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("html") << QByteArray("<html>502 Bad Gateway</html>");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("array") << QByteArray(R"([{"version":"3.63.0"}])");
    QTest::newRow("no version") << QByteArray(R"({"url":"u","signature":"s"})");
    QTest::newRow("version not semantic") << QByteArray(R"({"version":"latest","url":"u","signature":"s"})");
    QTest::newRow("version not text") << QByteArray(R"({"version":3.63,"url":"u","signature":"s"})");
    // Together with the rows below, this fixes the rule for size: when present it must be a JSON
    // number, whole and above zero, otherwise the whole manifest is refused.
    QTest::newRow("size negative") << QByteArray(R"({"version":"3.63.0","url":"u","signature":"s","size":-1})");
    QTest::newRow("size not whole") << QByteArray(R"({"version":"3.63.0","url":"u","signature":"s","size":1.5})");
    QTest::newRow("size as text") << QByteArray(R"({"version":"3.63.0","url":"u","signature":"s","size":"12"})");
    QTest::newRow("size zero") << QByteArray(R"({"version":"3.63.0","url":"u","signature":"s","size":0})");
}

void TestUpdaterLogic::manifestNonsense()
{
    QFETCH(QByteArray, json);
    // The target is a literal rather than updateTarget(), so these rows run on every platform.
    QVERIFY_THROWS_EXCEPTION(ManifestError, parseManifest(json, QStringLiteral("linux-x86_64")));
}

void TestUpdaterLogic::minisignForms_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<int>("result");
    using R = minisign::Result;

    // The first line of the key file is a comment and the second is the key itself; value(1) gives
    // an empty array instead of failing if that line is absent.
    const QByteArray bareKey = m_pub.split('\n').value(1);
    QByteArray crlf = m_sig;
    crlf.replace("\n", "\r\n");
    // Drops the last line. The search starts at size - 2 to step over the final newline: for
    // "a\nb\nc\nd\n", 8 bytes long, it starts at 6, finds the newline at 5 and keeps 6 bytes,
    // "a\nb\nc\n".
    QByteArray noGlobal = m_sig.left(m_sig.lastIndexOf('\n', m_sig.size() - 2) + 1);

    QTest::newRow("text forms") << m_pub << m_sig << m_message << int(R::Ok);
    QTest::newRow("Base64 forms") << m_pub.toBase64() << m_sig.toBase64() << m_message << int(R::Ok);
    QTest::newRow("bare key line") << bareKey << m_sig << m_message << int(R::Ok);
    QTest::newRow("CRLF signature") << m_pub << crlf << m_message << int(R::Ok);
    QTest::newRow("legacy") << m_pub << m_legacy << m_message << int(R::Ok);
    QTest::newRow("legacy, message changed")
        << m_pub << m_legacy << QByteArray("the quick brown fix\n") << int(R::InvalidSignature);
    QTest::newRow("message truncated") << m_pub << m_sig << m_message.chopped(1) << int(R::InvalidSignature);
    // A missing line is reported as a malformed file, distinct from the InvalidSignature given
    // when a well-formed signature doesn't match the message.
    QTest::newRow("no global signature") << m_pub << noGlobal << m_message << int(R::BadSignatureFile);
    QTest::newRow("garbage key") << QByteArray("untrusted comment: x\nRWQgarbage\n") << m_sig << m_message
                                 << int(R::BadPublicKey);
}

void TestUpdaterLogic::minisignForms()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, signature);
    QFETCH(QByteArray, message);
    QFETCH(int, result);
    QCOMPARE(int(minisign::verify(key, signature, message)), result);
}

void TestUpdaterLogic::builtInReleaseKeyReads()
{
    // The build setting is empty in test builds, so this is the key shipped in the resources.
    const auto key = minisign::parsePublicKey(releasePublicKey());
    QVERIFY(key);
    QFile shipped(QStringLiteral(SKEIN_SOURCE_DIR "/host/resources/release.pub"));
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    // The id decoded from the key must also appear in the shipped file's comment line, so
    // replacing the key means updating that comment too.
    QVERIFY(shipped.readAll().contains("minisign public key " + minisign::keyIdHex(key->keyId)));
}

void TestUpdaterLogic::packageManagedFolders_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("managed");
    QTest::newRow("distribution package") << "/usr/lib/skein-desktop" << true;
    QTest::newRow("local prefix") << "/usr/local/lib/skein-desktop" << true;
    QTest::newRow("bin") << "/bin" << true;
    QTest::newRow("root") << "/" << true;
    QTest::newRow("snap") << "/snap/skein-desktop/12" << true;
    QTest::newRow("nix store") << "/nix/store/abc-skein-desktop-3.62.0/bin" << true;
    QTest::newRow("the user's folder") << m_dir.path() << false;
    // The path starts with the characters "/usr" but lies in another folder, so matching has to
    // stop at a path separator.
    QTest::newRow("a prefix's look-alike") << "/usrdata/skein-desktop" << false;
    QTest::newRow("opt, no package lists it") << "/opt/skein-desktop" << false;
}

void TestUpdaterLogic::packageManagedFolders()
{
    QFETCH(QString, folder);
    QFETCH(bool, managed);
    if (updateTarget().startsWith(QLatin1String("linux")) == false)
        QSKIP("the table is written for Linux");
    QCOMPARE(updater::isPackageManaged(folder), managed);
}

QTEST_GUILESS_MAIN(TestUpdaterLogic)
void TestUpdaterLogic::placeholderAddresses_data()
{
    // A placeholder is an address with no host, or one under a name reserved for examples and
    // tests, where no real update server can be.
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("placeholder");
    QTest::newRow("the build's default") << "https://releases.skein.example/desktop/latest.json" << true;
    QTest::newRow("example.com") << "https://example.com/latest.json" << true;
    QTest::newRow("under example.org") << "https://dl.example.org/latest.json" << true;
    QTest::newRow("invalid") << "https://updates.invalid/latest.json" << true;
    // Host names ignore case, so the reserved ending must be recognised in capitals as well.
    QTest::newRow("test, upper case") << "https://Updates.TEST/latest.json" << true;
    // A final dot marks a fully qualified name and has to be ignored before the ending is
    // compared.
    QTest::newRow("trailing dot") << "https://skein.example./latest.json" << true;
    QTest::newRow("no host") << "file:///tmp/latest.json" << true;
    QTest::newRow("not an address") << "latest.json" << true;
    QTest::newRow("a real host") << "https://releases.skein.app/desktop/latest.json" << false;
    // The host ends with the letters of a reserved domain but isn't under it, so a suffix match
    // must begin at a dot or cover the whole host.
    QTest::newRow("example in a real name") << "https://myexample.com/latest.json" << false;
    QTest::newRow("loopback port") << "http://127.0.0.1:8123/latest.json" << false;
}

void TestUpdaterLogic::placeholderAddresses()
{
    QFETCH(QString, url);
    QFETCH(bool, placeholder);
    QCOMPARE(updater::isPlaceholderAddress(url), placeholder);
}

#include "tst_updaterlogic.moc"
