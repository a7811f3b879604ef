// The mount records in the real host's storage file: a value or a file that could not be read whole
// is kept as it is, and stays as stored until the user changes something.

#include "mounts/mountstate.h"
#include "mounts/mountstore.h"
#include "server/serverstore.h"
#include "settings/preferences.h"
#include "testhost.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <memory>

using namespace skein;
using nlohmann::ordered_json;

namespace {
MountSettings makeSettings(QString src, QString dst)
{
    MountSettings s;
    s.src = src;
    s.dst = dst;
    s.cacheMode = QStringLiteral("off");
    return s;
}
} // namespace

// Each data row passes through three hosts opened one after another on the same folder. The first
// must leave the damaged storage alone, the second makes a user change that replaces it, and the
// third must find nothing unreadable.
class TestMountStorage final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void unreadableStoredValueIsKept_data();
    void unreadableStoredValueIsKept();
};

void TestMountStorage::unreadableStoredValueIsKept_data()
{
    QTest::addColumn<QByteArray>("file");   // storage.json as found
    QTest::addColumn<QString>("copiedKey"); // what the host lists: "" for the file itself
    QTest::addColumn<bool>("inPart");
    // Counted at the level of copiedKey: two mount records for a damaged value, but one top-level
    // entry for the cut file, although that entry holds both mounts.
    QTest::addColumn<int>("kept");
    QTest::addColumn<int>("mounts"); // read
    MountRecord x{"x", makeSettings("/a", "/mnt/a")};
    MountRecord y{"y", makeSettings("/b", "/mnt/b")};
    // The run with its old line gives the start-up reset stored state it could drop, so an
    // unwanted write would show as a changed file.
    const QString written = mountStateToStored(MountState{{x, y}, true}, {StoredRun{0, 0, {"an old line"}}});
    const auto storage = [](const QString &mount) {
        // The mount text is a JSON string inside the JSON file, so damage done to it before this
        // call still leaves the file itself parseable.
        return QByteArray::fromStdString(ordered_json{{"language", "en"}, {"mount", mount.toStdString()}}.dump());
    };
    QTest::newRow("a cut value") << storage(written.chopped(3)) << "mount" << true << 2 << 2;
    QTest::newRow("a damaged mount") << storage(QString(written).replace(QStringLiteral("\"dst\":\"/mnt/b\""),
                                                                         QStringLiteral("\"dst\":7")))
                                     << "mount" << true << 2 << 2;
    QTest::newRow("another version") << storage(QString(written).replace(QStringLiteral("\"version\":0"),
                                                                         QStringLiteral("\"version\":2")))
                                     << "mount" << false << 0 << 0;
    // ordered_json keeps insertion order, so "mount" comes first here and the cut falls behind it.
    // Two characters past the start of "en" the text ends inside that string: the file no longer
    // parses, yet the mount value is whole.
    const QByteArray whole =
        QByteArray::fromStdString(ordered_json{{"mount", written.toStdString()}, {"language", "en"}}.dump());
    QTest::newRow("a cut file") << whole.left(whole.indexOf("\"en\"") + 2) << "" << true << 1 << 2;
}

// A stored value that could not be read whole is copied as it is, and stays as it is stored until
// the user changes the mounts: neither the start-up reset nor log lines nor the end write over it.
void TestMountStorage::unreadableStoredValueIsKept()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, copiedKey);
    QFETCH(bool, inPart);
    QFETCH(int, kept);
    QFETCH(int, mounts);
    QTemporaryDir dir;
    const QString storageFile = dir.filePath("storage.json");
    const auto readAll = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
    };
    {
        // The inner scope closes the file, so its bytes are on disk before a host opens the
        // folder.
        QFile f(storageFile);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(file) == file.size());
    }
    // With exceptions off, the cut file parses to a discarded value, which is no object.
    // storedMount then stays empty, and the copy is compared with the whole file instead.
    const ordered_json asFound = ordered_json::parse(file.toStdString(), nullptr, false);
    const std::string storedMount = asFound.is_object() ? asFound.value("mount", std::string()) : std::string();

    // One call covers one message, and the test fails if that message never comes. The second
    // start below therefore needs its own.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("corrupt|could (be read only in part|not be read)"));
    auto host = std::make_unique<test::TestHost>(dir.path());
    auto prefs = std::make_unique<Preferences>(*host);
    auto server = std::make_unique<ServerStore>(*host, *prefs);
    auto store = std::make_unique<MountStore>(*host, *server);
    store->setLogSaveInterval(0);
    QCOMPARE(store->mounts().size(), mounts);
    const QList<UnreadableValue> unreadable = host->unreadableStorage();
    QCOMPARE(unreadable.size(), 1);
    QCOMPARE(unreadable[0].key, copiedKey);
    QCOMPARE(unreadable[0].inPart, inPart);
    QCOMPARE(unreadable[0].kept, kept);
    const QString copy = unreadable[0].copy;
    const QByteArray copied = copiedKey.isEmpty() ? file : QByteArray::fromStdString(storedMount);
    QCOMPARE(readAll(copy), copied);

    store->resetRuntimeState();
    // The row with another version reads no mounts, and first() must not be called on an empty
    // list.
    if (!store->mounts().isEmpty())
        store->mounts().first()->addNote(QStringLiteral("a new line"));
    store->flush();
    QCOMPARE(readAll(storageFile), file);
    // The store goes while the server and host it was built on still exist. The file is compared
    // again afterwards, because a destructor could write too.
    store.reset();
    server.reset();
    host.reset();
    QCOMPARE(readAll(storageFile), file);

    // The user's change writes the program's own value; the copy stays as it was.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("corrupt|could (be read only in part|not be read)"));
    host = std::make_unique<test::TestHost>(dir.path());
    prefs = std::make_unique<Preferences>(*host);
    server = std::make_unique<ServerStore>(*host, *prefs);
    store = std::make_unique<MountStore>(*host, *server);
    // The second start must report the same copy again. On an empty list value(0) gives a default
    // entry, so the comparison fails instead of reading out of range.
    QCOMPARE(host->unreadableStorage().value(0).copy, copy);
    // Flipping the preference is a real change whatever value was read, and it works in the row
    // without mounts too.
    store->preferences().setShowPrerequisites(!store->preferences().showPrerequisites());
    MountState state;
    state.showPrerequisites = store->preferences().showPrerequisites();
    for (const Mount *mount : store->mounts())
        state.mounts.append(mount->record());
    // The expected text is rebuilt from the live records without any runs, so the old log line
    // must be gone from storage by now.
    QCOMPARE(host->storageGet(QStringLiteral("mount")), mountStateToStored(state));
    QCOMPARE(readAll(copy), copied);
    store.reset();
    server.reset();
    host.reset();
    test::TestHost later(dir.path());
    QVERIFY(later.unreadableStorage().isEmpty());
    Preferences laterServerPrefs(later);
    ServerStore laterServer(later, laterServerPrefs);
    MountStore loaded(later, laterServer);
    // Asked again after the stores are built, since a bad value could come to light only when they
    // read it.
    QVERIFY(later.unreadableStorage().isEmpty());
    QCOMPARE(loaded.mounts().size(), mounts);
}

QTEST_GUILESS_MAIN(TestMountStorage)
#include "tst_mountstorage.moc"
