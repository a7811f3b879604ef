// The update dialog while the real updater installs a signed release from a slow loopback server:
// how much has come, then verifying and installing; and a cancelled download that changes nothing.

#include "testhost.h"
#include "testhttpserver.h"
#include "updatermanifest.h"

#include "locales/i18n.h"
#include "server/serverstore.h"
#include "settings/preferences.h"
#include "shell/busybutton.h"
#include "shell/theme.h"
#include "shell/toasts.h"
#include "views/settings/updatedialog.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

using namespace skein;
using namespace skein::test;

namespace {
// Runs a program to its end and returns true only for a normal exit with code 0 within 60 seconds.
// Everything else, a program that cannot start included, gives false and logs its error output.
bool runTool(const QString &program, const QStringList &args, const QString &workDir = {})
{
    QProcess p;
    // With no input to read, a tool that asks a question gets end-of-file instead of holding the
    // test up until the timeout.
    p.setStandardInputFile(QProcess::nullDevice());
    p.setWorkingDirectory(workDir);
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning() << program << args << p.readAllStandardError();
        return false;
    }
    return true;
}

// A file that is missing or cannot be opened reads as empty, so comparisons with expected content
// fail without a separate existence check.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates missing parent folders first, which is how the first write in init() also makes the
// install folder. A short write counts as failure.
bool writeAll(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// What the install folder holds, file by file.
QMap<QString, QByteArray> contents(const QString &dir)
{
    // Keyed by relative path and sorted, so two snapshots compare equal whatever order the folder
    // was walked in. Folders themselves leave no entry, even empty ones.
    QMap<QString, QByteArray> files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(dir).relativeFilePath(path), readAll(path));
    }
    return files;
}
} // namespace

// The release, its key and the server are made once and shared by all tests. Each test, and each
// data row, gets its own install folder, host, window and open dialog from init(), so an install
// in one cannot affect the next.
class TestUpdateProgress final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // A release of a few MiB that does not compress, signed with a key made now.
        QVERIFY(QDir().mkpath(work(QStringLiteral("stage"))));
        // -W makes a key without a password; otherwise minisign would ask for one here and again
        // when signing.
        QVERIFY(
            runTool(QStringLiteral("minisign"), {"-G", "-W", "-p", work("release.pub"), "-s", work("release.sec")}));
        // 3 MiB is 3145728 bytes, or 786432 whole 32-bit words, so the fill below leaves no byte
        // uninitialized. Random data keeps the archive about this large after gzip, which gives
        // the slow download time to report steps in between.
        QByteArray noise(3 * 1024 * 1024, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
        QVERIFY(writeAll(work("stage/skein-desktop"), "new program"));
        QVERIFY(writeAll(work("stage/share/data.bin"), noise));
        QVERIFY(writeAll(work("stage/skein-desktop.version"), "0.2.0\n"));
        // Packed from inside the stage folder, so entries are relative to it and no temporary path
        // gets into the archive.
        QVERIFY(runTool(QStringLiteral("tar"), {"-czf", work("release.tar.gz"), "."}, work("stage")));
        // Signs the finished archive and leaves release.tar.gz.minisig beside it, which the
        // manifest below embeds. Repacking after this step would invalidate the signature.
        QVERIFY(runTool(QStringLiteral("minisign"), {"-S", "-s", work("release.sec"), "-m", work("release.tar.gz")}));
        m_server.serve("/pkg/release.tar.gz", readAll(work("release.tar.gz")), 200, TestHttpServer::Body::Slow);
        nlohmann::ordered_json manifest = {{"version", "0.2.0"}, {"platforms", nlohmann::ordered_json::object()}};
        // The platform key comes from updateTarget(), so the manifest matches whichever machine
        // runs the test. The signature is the whole .minisig file in base64, just as init() passes
        // the whole public key file.
        manifest["platforms"][updateTarget().toStdString()] = {
            {"url", m_server.url("/pkg/release.tar.gz").toStdString()},
            {"signature", readAll(work("release.tar.gz.minisig")).toBase64().toStdString()}};
        m_server.serve("/latest.json", QByteArray::fromStdString(manifest.dump()));
    }

    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        m_host = std::make_unique<TestHost>(m_root->path());
        QVERIFY(writeAll(installDir() + "/skein-desktop", "old program"));
        // Not part of the release; it stands for a file the user keeps beside the program.
        QVERIFY(writeAll(installDir() + "/notes.txt", "the user's document"));
        // Must be in place before checkUpdate() below, so that the check reads the loopback
        // manifest, uses the test key and targets the temporary install folder.
        m_host->updater = std::make_unique<Updater>(QStringList{m_server.url("/latest.json")},
                                                    readAll(work("release.pub")).toBase64(), installDir());
        m_prefs = std::make_unique<Preferences>(*m_host);
        m_serverStore = std::make_unique<ServerStore>(*m_host, *m_prefs);
        m_i18n = std::make_unique<I18n>(*m_host, *m_prefs);
        m_window = std::make_unique<QWidget>();
        m_window->resize(800, 744);
        auto *layout = new QVBoxLayout(m_window.get());
        m_toasts = new Toasts(m_window.get());
        auto *anchor = new QWidget(m_window.get());
        layout->addWidget(anchor);
        m_dialog = new UpdateDialog(PageContext{*m_host, *m_i18n, *m_serverStore, nullptr, m_toasts}, anchor);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // Runs an event loop until the check finishes. The result may be empty, hence the check
        // before it is dereferenced.
        const auto found = QCoro::waitFor(m_host->checkUpdate());
        QVERIFY(found);
        m_dialog->offer(*found);
        QVERIFY(m_dialog->isOpen());
    }
    void cleanup()
    {
        // The window goes first because its dialog was built with references to the host,
        // translations and server store released below. The temporary folder goes last.
        m_window.reset();
        m_i18n.reset();
        m_serverStore.reset();
        m_host.reset();
        m_root.reset();
    }

    void showsHowFarItCame_data()
    {
        QTest::addColumn<QString>("language");
        // Only the start of the line, as changing numbers follow it; the other two texts are
        // compared whole.
        QTest::addColumn<QString>("downloading");
        QTest::addColumn<QString>("verifying");
        QTest::addColumn<QString>("installing");
        QTest::newRow("en") << "en"
                            << "Downloading the update: "
                            << "Verifying…"
                            << "Installing…";
        QTest::newRow("zh-CN") << "zh-CN"
                               << "正在下载更新："
                               << "正在校验…"
                               << "正在安装…";
    }
    void showsHowFarItCame()
    {
        QFETCH(QString, language);
        QFETCH(QString, downloading);
        QFETCH(QString, verifying);
        QFETCH(QString, installing);
        // init() has already opened the dialog, so its texts must be refreshed after the language
        // changes.
        m_i18n->setLanguage(language);
        m_dialog->retranslate();
        // What the dialog shows each time the host tells of progress (it is told first).
        QStringList shown;
        QList<int> bar;
        QList<bool> cancellable;
        // Each signal adds one entry to all three lists, so an index found in one is valid in the
        // others.
        connect(m_host.get(), &DesktopHost::updateProgress, this, [&] {
            shown << m_dialog->downloadingLine()->text();
            bar << m_dialog->progressBar()->value();
            cancellable << !m_dialog->cancelButton()->isHidden();
        });
        QSignalSpy installed(m_dialog, &UpdateDialog::installed);
        QTest::mouseClick(m_dialog->yesButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(installed.size(), 1, 60000);

        // If the text never appeared this is -1, which fails the next check too. That check asks
        // for at least three download reports before verifying.
        const qsizetype verifyAt = shown.indexOf(verifying);
        QVERIFY2(verifyAt > 2, qPrintable(shown.join('\n')));
        // Exactly two entries may follow the download, which also makes verifyAt + 1 a valid index
        // below.
        QCOMPARE(shown.mid(verifyAt), (QStringList{verifying, installing}));
        // Downloading: bytes of the whole, once its size is known, with a percentage that only grows,
        // and a cancel button.
        const QRegularExpression percent(QStringLiteral("(\\d+)%"));
        // -1 means no percentage seen yet. Lines without one pass at first; after, say, 0% and
        // 12%, last is 12 and a line without a percentage fails.
        int last = -1;
        bool between = false;
        for (qsizetype i = 0; i < verifyAt; ++i) {
            QVERIFY2(shown[i].startsWith(downloading), qPrintable(shown[i]));
            QVERIFY(cancellable[i]);
            const QRegularExpressionMatch match = percent.match(shown[i]);
            QVERIFY2(match.hasMatch() || last < 0, qPrintable(shown.join('\n'))); // a size, once known, stays
            if (!match.hasMatch())
                continue;
            const int value = match.captured(1).toInt();
            QVERIFY2(value >= last, qPrintable(shown.join('\n')));
            between = between || (value > 0 && value < 100);
            last = value;
            // The bar counts in thousandths and the text in whole percent, rounded down: a bar at
            // 437 goes with 43%.
            QCOMPARE(bar[i] / 10, value);
        }
        QVERIFY2(between, qPrintable(shown.join('\n')));
        QCOMPARE(last, 100);
        QVERIFY(!cancellable[verifyAt] && !cancellable[verifyAt + 1]);
        QCOMPARE(readAll(installDir() + "/skein-desktop"), QByteArray("new program"));
        QVERIFY(m_dialog->installing()); // locked until the relaunch
    }

    void cancelChangesNothing()
    {
        const QMap<QString, QByteArray> before = contents(installDir());
        QTest::mouseClick(m_dialog->yesButton(), Qt::LeftButton);
        QVERIFY(m_dialog->installing());
        // Some of it has come, not all.
        QTRY_VERIFY_WITH_TIMEOUT(m_dialog->progressBar()->value() > 0, 30000);
        // 1000 is the full bar; at that point there would be no download left to cancel.
        QVERIFY(m_dialog->progressBar()->value() < 1000);
        QVERIFY(!m_dialog->cancelButton()->isHidden());
        QTest::mouseClick(m_dialog->cancelButton(), Qt::LeftButton);

        QTRY_VERIFY(!m_dialog->installing());
        QVERIFY(!m_dialog->isOpen());
        QStringList texts;
        for (const Toast *toast : m_toasts->toasts()) {
            QCOMPARE(toast->kind(), Toast::Kind::Success);
            texts << toast->text();
        }
        QCOMPARE(texts, QStringList{QStringLiteral("The update was cancelled; nothing was changed.")});
        // The program folder is as it was: no new file, no staging folder, nothing half-written.
        QCOMPARE(contents(installDir()), before);
        // contents() cannot see an empty folder, so the top-level entries are counted as well: the
        // program and notes.txt.
        QCOMPARE(QDir(installDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);

        // Asked again, the update goes through.
        m_dialog->offer(m_dialog->update());
        QSignalSpy installed(m_dialog, &UpdateDialog::installed);
        QTest::mouseClick(m_dialog->yesButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(installed.size(), 1, 60000);
        QCOMPARE(readAll(installDir() + "/skein-desktop"), QByteArray("new program"));
    }

    // Pictures of the dialog halfway through a download, for a person to look at.
    void screenshots_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("language");
        QTest::newRow("light en") << false << "en";
        QTest::newRow("dark en") << true << "en";
        QTest::newRow("light zh") << false << "zh-CN";
        QTest::newRow("dark zh") << true << "zh-CN";
    }
    void screenshots()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        qApp->setPalette(themePalette(dark));
        qApp->setStyleSheet(themeStyleSheet(dark));
        m_i18n->setLanguage(language);
        m_dialog->retranslate();
        QTest::mouseClick(m_dialog->yesButton(), Qt::LeftButton);
        // Past 30% of the 1000-step bar, so the picture shows a partly filled one.
        QTRY_VERIFY_WITH_TIMEOUT(m_dialog->progressBar()->value() > 300, 30000);
        const QString dir = QStringLiteral(SKEIN_TEST_BIN_DIR) + QStringLiteral("/screenshots");
        QVERIFY(QDir().mkpath(dir));
        QApplication::processEvents();
        QVERIFY(
            m_window->grab().save(QStringLiteral("%1/settings-update-progress-%2-%3.png")
                                      .arg(dir, dark ? QStringLiteral("dark") : QStringLiteral("light"), language)));
        // Ends the running download before cleanup() destroys the dialog and the host.
        QTest::mouseClick(m_dialog->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY(!m_dialog->installing());
        qApp->setStyleSheet(QString());
    }

private:
    QString work(const QString &name) const { return m_release.filePath(name); }
    // A folder that has the same name as the program inside it. The path depends on m_root, so it
    // is usable only between init() and cleanup().
    QString installDir() const { return m_root->filePath(QStringLiteral("installed/skein-desktop")); }

    QTemporaryDir m_release;
    TestHttpServer m_server;
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<TestHost> m_host;
    std::unique_ptr<Preferences> m_prefs;
    std::unique_ptr<ServerStore> m_serverStore;
    std::unique_ptr<I18n> m_i18n;
    std::unique_ptr<QWidget> m_window;
    Toasts *m_toasts = nullptr;
    UpdateDialog *m_dialog = nullptr;
};

QTEST_MAIN(TestUpdateProgress)
#include "tst_updateprogress.moc"
