// Stored settings that cannot be read, or only in part, as an earlier run or a crash left them: the
// whole program starts with what could be read, keeps the stored value as it was in a copy beside
// it, says so in the window, and writes over the value only once the user changes that setting.

#include "locales/i18n.h"
#include "mounts/mountstate.h"
#include "mounts/mountstore.h"
#include "server/cronrestart.h"
#include "server/serverstore.h"
#include "session/session.h"
#include "settings/preferences.h"
#include "shell/pageframe.h"
#include "shell/toasts.h"
#include "tabs.h"
#include "testhost.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

using namespace skein;
using nlohmann::ordered_json;

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

// The value under \a key in the storage file at \a path, as the file holds it now.
std::optional<std::string> storedValue(const QString &path, const QString &key)
{
    const ordered_json file = ordered_json::parse(readAll(path).toStdString(), nullptr, false);
    if (!file.is_object() || !file.contains(key.toStdString()))
        return std::nullopt;
    return file[key.toStdString()].dump();
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

MountRecord record(const QString &id, const QString &src)
{
    MountRecord r;
    r.id = id;
    r.settings.src = src;
    r.settings.dst = QStringLiteral("/media/") + id;
    r.settings.cacheMode = QStringLiteral("writes");
    return r;
}

// The three mounts an earlier run wrote, with what their logs held then.
QString writtenMounts()
{
    return mountStateToStored(
        MountState{{record("a", "/docs"), record("b", "/photos"), record("c", "/music")}, false},
        {StoredRun{0, 0, {"a line"}}, StoredRun{0, 0, {"b line"}}, StoredRun{0, 0, {"c line", "c again"}}});
}

// storage.json as the program writes it.
QByteArray storageFile(const ordered_json &values)
{
    return QByteArray::fromStdString(values.dump(2) + "\n");
}

// The whole program in this process: host, language, session, window, started as main() starts it.
struct Run {
    explicit Run(const HostPaths &paths, const QString &language, bool dark = false) : host(paths)
    {
        host.languages = QStringList{language};
        host.setDark(dark);
        prefs = std::make_unique<Preferences>(host);
        i18n = std::make_unique<I18n>(host, *prefs);
        session = std::make_unique<Session>(host, *prefs, *i18n);
        frame = std::make_unique<PageFrame>(*session);
        frame->setModules(programTabs());
        host.setMainWindow(frame.get());
        frame->resize(800, 744);
        frame->start();
        session->start();
    }
    ~Run()
    {
        host.shutdownChildren();
        frame.reset();
        session.reset();
        i18n.reset();
    }
    bool started()
    {
        return QTest::qWaitFor([this] { return frame->state() == PageFrame::State::Ready; }, 30000) &&
               QTest::qWaitFor([this] { return session->server().pid() != -1; }, 20000);
    }
    QList<Toast *> notices() const
    {
        QList<Toast *> found;
        for (Toast *toast : frame->toasts()->toasts())
            if (toast->staysUntilClosed())
                found << toast;
        return found;
    }
    QStringList mountIds() const
    {
        QStringList ids;
        for (const Mount *mount : session->mounts().mounts())
            ids << mount->id();
        return ids;
    }

    test::TestHost host;
    std::unique_ptr<Preferences> prefs;
    std::unique_ptr<I18n> i18n;
    std::unique_ptr<Session> session;
    std::unique_ptr<PageFrame> frame;
};

} // namespace

class TestStoredValues : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void unreadableValuesAreKept_data();
    void unreadableValuesAreKept();
    void screenshots();
};

void TestStoredValues::unreadableValuesAreKept_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QByteArray>("file");        // storage.json as found at start
    QTest::addColumn<QString>("key");            // what could not be read: "" for the file as a whole
    QTest::addColumn<QByteArray>("copied");      // what its copy holds
    QTest::addColumn<QStringList>("mounts");     // the ids there after start
    QTest::addColumn<QString>("told");           // the key of the notice's line
    QTest::addColumn<QVariantMap>("tellValues"); // its placeholders

    const QString written = writtenMounts();
    for (const QString &language : {QStringLiteral("en"), QStringLiteral("zh-CN")}) {
        const auto row = [&language](const char *name) { return &QTest::addRow("%s, %s", name, qPrintable(language)); };
        const std::string lang = language.toStdString();

        const QString cut = written.chopped(3);
        *row("a truncated mount value") << language << storageFile({{"language", lang}, {"mount", cut.toStdString()}})
                                        << "mount" << cut.toUtf8() << QStringList{"a", "b", "c"}
                                        << "stored_mount_partial" << QVariantMap{{"count", 3}};

        const QByteArray whole = storageFile(
            {{"mount", written.toStdString()}, {"language", lang}, {"httpProxy", "http://user:secret@127.0.0.1:3128"}});
        const QByteArray notJson = whole.left(whole.indexOf("user:secret"));
        *row("a storage.json that is not JSON") << language << notJson << "" << notJson << QStringList{"a", "b", "c"}
                                                << "stored_file_partial" << QVariantMap{{"count", 2}};
        // Cut before the language: the system's is taken, and not stored over the file at start.
        const QByteArray noLanguage = whole.left(whole.indexOf("\"language\": \"") + 14);
        *row("a storage.json cut in the language")
            << language << noLanguage << "" << noLanguage << QStringList{"a", "b", "c"} << "stored_file_partial"
            << QVariantMap{{"count", 1}};

        // The middle mount's folder and cache mode are damaged in place: the rest of it, and the
        // others, are read.
        QString damaged = written;
        damaged.replace(QStringLiteral("\"dst\":\"/media/b\",\"mountOnStart\":false,\"networkMode\":false,"
                                       "\"cacheMode\":\"writes\""),
                        QStringLiteral("\"dst\":{\"\\u0000\":1},\"mountOnStart\":false,\"networkMode\":false,"
                                       "\"cacheMode\":7"));
        QVERIFY(damaged != written);
        *row("a mount list with one damaged mount")
            << language << storageFile({{"language", lang}, {"mount", damaged.toStdString()}}) << "mount"
            << damaged.toUtf8() << QStringList{"a", "b", "c"} << "stored_mount_partial" << QVariantMap{{"count", 3}};

        *row("a switch neither on nor off")
            << language << storageFile({{"language", lang}, {"mount", written.toStdString()}, {"silenceStart", "yes"}})
            << "silenceStart" << QByteArray("yes") << QStringList{"a", "b", "c"} << "stored_value_unreadable"
            << QVariantMap{{"name", "silence_start"}};

        *row("a schedule that cannot be armed")
            << language
            << storageFile({{"language", lang}, {"mount", written.toStdString()}, {"cron-restart", "every night"}})
            << "cron-restart" << QByteArray("every night") << QStringList{"a", "b", "c"} << "stored_value_unreadable"
            << QVariantMap{{"name", "cron_restart"}};
    }
}

void TestStoredValues::unreadableValuesAreKept()
{
    QFETCH(QString, language);
    QFETCH(QByteArray, file);
    QFETCH(QString, key);
    QFETCH(QByteArray, copied);
    QFETCH(QStringList, mounts);
    QFETCH(QString, told);
    QFETCH(QVariantMap, tellValues);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const HostPaths paths{QStringLiteral(SKEIN_BIN_DIR), root.filePath(QStringLiteral("data")),
                          root.filePath(QStringLiteral("config/storage.json"))};
    QVERIFY(writeAll(paths.storageFile, file));
    const auto copies = [&paths] {
        return QDir(QFileInfo(paths.storageFile).path())
            .entryList({QStringLiteral("storage.json*.unreadable-*")}, QDir::Files);
    };
    // The line the notice is to hold for it, in the language of the run.
    const auto line = [&](const I18n &i18n, const QString &copy) {
        QVariantMap values = tellValues;
        if (values.contains(QStringLiteral("name")))
            values[QStringLiteral("name")] = i18n.translate(values.value(QStringLiteral("name")).toString());
        return i18n.translate(told, values) + QStringLiteral("\n   ") +
               i18n.translate(QStringLiteral("stored_copy"),
                              {{QStringLiteral("copy"), QDir::toNativeSeparators(copy)}});
    };

    const auto unchanged = [&] {
        if (key.isEmpty() || key == QStringLiteral("mount"))
            return readAll(paths.storageFile) == file;
        const QTemporaryDir asFound;
        return writeAll(asFound.filePath(QStringLiteral("s.json")), file) &&
               storedValue(paths.storageFile, key) == storedValue(asFound.filePath(QStringLiteral("s.json")), key);
    };
    QString copy;
    QDateTime copiedAt;
    for (int start = 1; start <= 2; ++start) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("corrupt|could (be read only in part|not be read)"));
        Run program(paths, language);
        QVERIFY(program.started());
        QCOMPARE(program.i18n->language(), language);

        // What could be read is there.
        QCOMPARE(program.mountIds(), mounts);
        if (key == QStringLiteral("silenceStart"))
            QVERIFY(!program.session->server().preferences().silenceStart());
        if (key == QStringLiteral("cron-restart"))
            QVERIFY(!program.session->cronRestart().enabled());

        // The copy, beside the file, owner-only, as it was stored; the same one at the second start.
        const QList<UnreadableValue> unreadable = program.host.unreadableStorage();
        QCOMPARE(unreadable.size(), 1);
        QCOMPARE(unreadable[0].key, key);
        if (start == 1) {
            copy = unreadable[0].copy;
            copiedAt = QFileInfo(copy).lastModified();
        }
        QCOMPARE(unreadable[0].copy, copy);
        QCOMPARE(QFileInfo(copy).path(), QFileInfo(paths.storageFile).path());
        QCOMPARE(readAll(copy), copied);
        QCOMPARE(QFile::permissions(copy) & 0x7777,
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
        QCOMPARE(QFileInfo(copy).lastModified(), copiedAt);
        QCOMPARE(copies(), QStringList{QFileInfo(copy).fileName()});

        // The window says so, once, in the language of the run, naming the copy.
        QCOMPARE(program.notices().size(), 1);
        const Toast *notice = program.notices().first();
        QVERIFY(notice->isVisibleTo(program.frame.get()));
        QVERIFY2(notice->text().startsWith(program.i18n->translate(QStringLiteral("stored_unreadable"))),
                 qPrintable(notice->text()));
        QVERIFY2(notice->text().contains(line(*program.i18n, copy)), qPrintable(notice->text()));
        QVERIFY(!notice->text().contains(QStringLiteral("secret")));
        QCOMPARE(notice->closeButton()->accessibleName(), program.i18n->translate(QStringLiteral("close")));

        // Nothing of the start wrote over what is stored: not the reset of the mount logs, nor the
        // language. (Where only one value is damaged, the others may be written.)
        QVERIFY(unchanged());
    }
    // Nor the way down.
    QVERIFY(unchanged());

    // The user changes the setting: the program writes its own value; the copy stays as it was.
    {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("corrupt|could (be read only in part|not be read)"));
        Run program(paths, language);
        QVERIFY(program.started());
        if (key == QStringLiteral("silenceStart")) {
            program.session->server().preferences().setSilenceStart(false);
            QCOMPARE(program.host.storageGet(key), QStringLiteral("false"));
        } else if (key == QStringLiteral("cron-restart")) {
            program.session->cronRestart().setPattern(QStringLiteral("0 0 4 * * *"));
            QCOMPARE(program.host.storageGet(key), std::nullopt);
        } else {
            MountStore &store = program.session->mounts();
            store.preferences().setShowPrerequisites(!store.preferences().showPrerequisites());
            MountState state;
            state.showPrerequisites = store.preferences().showPrerequisites();
            for (const Mount *mount : store.mounts())
                state.mounts.append(mount->record());
            QCOMPARE(program.host.storageGet(QStringLiteral("mount")), mountStateToStored(state));
        }
    }
    QCOMPARE(readAll(copy), copied);
    QCOMPARE(QFileInfo(copy).lastModified(), copiedAt);

    // From then on everything reads, and nothing is told.
    Run program(paths, language);
    QVERIFY(program.started());
    QVERIFY(program.host.unreadableStorage().isEmpty());
    QCOMPARE(program.mountIds(), mounts);
    QVERIFY(program.notices().isEmpty());
    QCOMPARE(readAll(copy), copied);
}

// Pictures of the notice for a person to look at, in both languages and both schemes; the notice
// follows a change of language and goes when closed.
void TestStoredValues::screenshots()
{
    const QString out = QStringLiteral(SKEIN_TEST_BIN_DIR "/screenshots/storage");
    QDir().mkpath(out);
    const QString written = writtenMounts();
    for (const bool dark : {false, true}) {
        for (const QString &language : {QStringLiteral("en"), QStringLiteral("zh-CN")}) {
            QTemporaryDir root;
            const HostPaths paths{QStringLiteral(SKEIN_BIN_DIR), root.filePath(QStringLiteral("data")),
                                  root.filePath(QStringLiteral("config/storage.json"))};
            const QByteArray whole = storageFile({{"language", language.toStdString()},
                                                  {"mount", written.chopped(3).toStdString()},
                                                  {"silenceStart", "yes"}});
            QVERIFY(writeAll(paths.storageFile, whole.left(whole.size() - 4)));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("corrupt"));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("could be read only in part"));
            Run program(paths, language, dark);
            program.frame->show();
            QVERIFY(program.started());
            QCOMPARE(program.notices().size(), 1);
            Toast *notice = program.notices().first();
            QCoreApplication::processEvents();
            const QString tag = (dark ? QStringLiteral("dark-") : QStringLiteral("light-")) + language;
            QVERIFY(program.frame->grab().save(out + QStringLiteral("/unreadable-") + tag + QStringLiteral(".png")));

            const QString other = language == QStringLiteral("en") ? QStringLiteral("zh-CN") : QStringLiteral("en");
            program.i18n->setLanguage(other);
            QVERIFY(notice->text().startsWith(program.i18n->translate(QStringLiteral("stored_unreadable"))));
            QCOMPARE(notice->closeButton()->accessibleName(), program.i18n->translate(QStringLiteral("close")));
            QTest::mouseClick(notice->closeButton(), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(program.notices().isEmpty(), 10000);
        }
    }
}

QTEST_MAIN(TestStoredValues)
#include "tst_storedvalues.moc"
