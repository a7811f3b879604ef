// The Mount tab with real widgets (offscreen) over the real store, server, rclone and FUSE.

#include "api/storagestore.h"
#include "locales/i18n.h"
#include "logs/logmodel.h"
#include "mounts/mount.h"
#include "mounts/mountstatus.h"
#include "mounts/mountstore.h"
#include "mounttestenv.h"
#include "settings/preferences.h"
#include "shell/badge.h"
#include "shell/busybutton.h"
#include "shell/confirmdialog.h"
#include "shell/copybox.h"
#include "shell/logview.h"
#include "shell/theme.h"
#include "shell/toasts.h"
#include "testhost.h"
#include "views/mount/mountdialogs.h"
#include "views/mount/mountform.h"
#include "views/mount/mounttable.h"
#include "views/mount/page.h"
#include "views/mount/prerequisites.h"

#include "session/traystatus.h"
#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>

#include <QButtonGroup>
#include <QCheckBox>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <memory>

namespace skein::test {
using MountTestEnv = MountTestEnvOf<TestHost>;
} // namespace skein::test

using namespace skein;
using namespace skein::test;

namespace {
// Shows the Mount tab in a window over a real store, drives it with clicks and typed text, and
// checks row buttons, state chips, toasts, the log and the folders on disk. One environment serves
// the whole run; init() drops the stored mount state, so a test that needs records writes them
// with storeRecords() before it constructs its Page, whose store then has them. Mounts and uploads
// finish through the event loop, which is why their results are awaited rather than read at once.
// Page's destructor takes the view down, unmounts what is up and waits for child processes to end.
constexpr int mountTimeout = 30000;

// The view as the frame builds it: one window, the toast area, the stores.
struct Page {
    Page(MountTestEnv &env, ServerStore &server)
        : env(env), baselineChildren(env.host().liveChildCount()), i18n(env.host(), env.prefs()),
          mounts(env.host(), server), window(new QWidget), toasts(new Toasts(window.get()))
    {
        i18n.setLanguage(QStringLiteral("en"));
        window->resize(800, 744);
    }
    // The view's teardown unmounts in the background: let those children end before the store goes.
    ~Page()
    {
        window.reset();
        // The program's way down: the session unmounts what is still up.
        settle(mounts.unmountAll());
        if (!QTest::qWaitFor([this] { return env.host().liveChildCount() <= baselineChildren; }, 30000))
            qWarning("children of the view's teardown still running");
    }
    MountView *create(StorageStore *storage = nullptr)
    {
        view = new MountView(PageContext{ctxHost(), i18n, mounts.server(), &mounts, toasts, nullptr, nullptr, storage},
                             window.get());
        view->resize(window->size());
        window->show();
        return view;
    }
    Host ctxHost() { return mounts.host(); }
    QString lastToast() const
    {
        const auto all = toasts->toasts();
        return all.isEmpty() ? QString() : all.last()->text();
    }
    MountTestEnv &env;
    int baselineChildren;
    I18n i18n;
    MountStore mounts;
    std::unique_ptr<QWidget> window;
    Toasts *toasts;
    MountView *view = nullptr;
};

// Builds a record with an id of its own but puts it nowhere: it reaches a store through
// storeRecords(), or a table directly through showRecords().
MountRecord record(const QString &dst, bool onStart = false, const QString &customArgs = {})
{
    MountRecord r;
    r.id = newMountId();
    r.settings.src = QStringLiteral("/local");
    r.settings.dst = dst;
    r.settings.mountOnStart = onStart;
    r.settings.customArgs = customArgs;
    return r;
}

// Stores records as a previous run of the program would have left them.
void storeRecords(DesktopHost &host, const QList<MountRecord> &records, bool showPrerequisites = true)
{
    host.storageSet(QStringLiteral("mount"), mountStateToStored(MountState{records, showPrerequisites}));
}

// Looks for the unmount button alone: "mount" is the answer whenever that one is absent, not proof
// that a mount button is there.
QString buttonIn(MountTable *table, int row)
{
    return table->rowButton(row, QStringLiteral("unmount")) ? QStringLiteral("unmount") : QStringLiteral("mount");
}

// The null check ends this helper, not the test that called it: the failure is recorded and the
// caller goes on.
void click(QAbstractButton *button)
{
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
}

// A row's action, as its button or, where the window is too narrow for all of them, as the entry of
// its "more" menu.
void act(MountTable *table, int row, const QString &name)
{
    QVERIFY2(table->triggerRowAction(row, name), qPrintable(name));
}

// A row's action cannot be chosen now: its button shows busy, or its menu entry is disabled.
bool held(MountTable *table, int row, const QString &name)
{
    if (BusyButton *button = table->rowButton(row, name))
        return button->isBusy();
    const QAction *action = table->rowMenuAction(row, name);
    return action && !action->isEnabled();
}

// What a label shows of its text: Qt reads it as markup when its format says so, or by default when
// the text looks like markup.
QString shownText(const QLabel *label)
{
    // For example "<b>x</b>" under AutoText counts as markup and is shown as "x", while "/local/a
    // < b" does not and comes back unchanged.
    const bool markup = label->textFormat() == Qt::RichText ||
                        (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (!markup)
        return label->text();
    // Going through a document drops tags and resolves entities, so escaped text compares equal to
    // the original only if the escaping kept its characters, spaces and line breaks.
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

// The tooltip \a widget shows when the pointer rests at \a pos, as shown.
QString tooltipAt(QWidget *widget, QPoint pos)
{
    // The event is made by hand instead of hovering and waiting; sendEvent returns after the
    // widget has handled it, so the tip can be looked for at once.
    QHelpEvent event(QEvent::ToolTip, pos, widget->mapToGlobal(pos));
    QApplication::sendEvent(widget, &event);
    for (QWidget *w : QApplication::topLevelWidgets()) {
        // Qt's tooltip window is a private label class, so it is recognised by its class name
        // among the top-level widgets. The visibility check passes over a tip that has been
        // hidden.
        if (w->isVisible() && QByteArray(w->metaObject()->className()) == "QTipLabel")
            return shownText(static_cast<QLabel *>(w));
    }
    // A text of its own, so that a missing tip cannot be taken for an empty one in a comparison.
    return QStringLiteral("(no tooltip)");
}

// Marked for mount on start, so mountMarkedForStart() brings it up without a click. At 2 MiB/s the
// 12 MiB that the tests write take about 6 seconds to upload.
MountRecord uploadingRecord(const QString &dst)
{
    // rclone's own limit keeps an upload going long enough to be seen.
    MountRecord r = record(dst, true, QStringLiteral("--bwlimit 2M"));
    // In this mode rclone keeps written files in its local cache and uploads them after they are
    // closed, so writeFile() returns while the upload is still ahead.
    r.settings.cacheMode = QStringLiteral("writes");
    return r;
}

// False if the file cannot be opened or a chunk is cut short. The file is closed as `out` goes out
// of scope, which is what lets a `writes` mount begin its upload.
bool writeFile(const QString &path, int mebibytes)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    const QByteArray chunk(1024 * 1024, 'x');
    for (int i = 0; i < mebibytes; ++i)
        if (out.write(chunk) != chunk.size())
            return false;
    return true;
}

// Searches at any depth and gives the raw text of hidden labels as well; shownText() is the one
// that resolves markup.
QStringList allLabelTexts(QWidget *w)
{
    QStringList texts;
    for (QLabel *l : w->findChildren<QLabel *>())
        texts << l->text();
    return texts;
}
} // namespace

class TestMountView final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void prerequisiteEntries_data();
    void prerequisiteEntries();
    void emptyTableAndPrerequisites();
    void prerequisitesOnlyWhenMissing_data();
    void prerequisitesOnlyWhenMissing();
    void mountOnStartAndRowButtons();
    void createEditRemoveThroughDialogs();
    void failedSubmitKeepsDialogOpen();
    void badBandwidthLimitKeepsTheForm();
    void submitClosesOnlyItsOwnForm();
    void removeAsksFirst_data();
    void removeAsksFirst();
    void enterSubmitsTheForm_data();
    void enterSubmitsTheForm();
    void sourcePickedFromTheServer();
    void processEndingByItselfShowsMountAgain();
    void changedRecordRedrawsItsRowAlone();
    void tooltipsShowOutsideTextAsWritten();
    void healthTipInTheUsersLanguage_data();
    void healthTipInTheUsersLanguage();
    void figuresInTheRowAndTheLog();
    void targetFolderIsLookedAtFirst_data();
    void targetFolderIsLookedAtFirst();
    void secondMountOnAFolderIsRefused();
    void refusedUploadsShowAsFailing();
    void screenshots();
    void screenshotsOfLists();

private:
    std::unique_ptr<MountTestEnv> m_env;
};

void TestMountView::initTestCase()
{
    // Skipping here skips the test functions as well, which would otherwise use an unset m_env.
    if (!QFile::exists(QStringLiteral("/dev/fuse")))
        QSKIP("no /dev/fuse here");
    m_env = std::make_unique<MountTestEnv>();
    QVERIFY2(m_env->ok(), qPrintable(m_env->error()));
}

void TestMountView::init()
{
    // Gives the next test an empty table and a visible prerequisites panel, even after a test that
    // switched the panel off.
    m_env->host().storageRemove(QStringLiteral("mount"));
}

void TestMountView::cleanupTestCase()
{
    // Also reached after a skip, when the pointer is still null and reset() does nothing.
    m_env.reset();
}

// One row for each system: Windows expects a download and no commands, the other two expect
// commands and no download.
void TestMountView::prerequisiteEntries_data()
{
    // The order of the columns fixes the order of the values streamed into each row;
    // prerequisiteEntries() then fetches them by name, with the same types.
    QTest::addColumn<OsType>("os");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<bool>("download");
    QTest::newRow("windows") << OsType::Windows << "WinFsp" << QStringList() << true;
    QTest::newRow("linux") << OsType::Linux << "fuse3"
                           << QStringList{"sudo apt install -y fuse3", "sudo yum install -y fuse3",
                                          "sudo pacman -S fuse3"}
                           << false;
    QTest::newRow("mac") << OsType::MacOS << "FUSE for macOS" << QStringList{"brew install --cask macfuse"} << false;
}

void TestMountView::prerequisiteEntries()
{
    QFETCH(OsType, os);
    QFETCH(QString, name);
    QFETCH(QStringList, commands);
    QFETCH(bool, download);
    const PrerequisiteEntry entry = prerequisiteEntry(os);
    // Without links the name becomes an empty string, so the comparison fails with a readable
    // message instead of an index out of range.
    QCOMPARE(entry.links.isEmpty() ? QString() : entry.links[0].first, name);
    QStringList got;
    // Each command is a pair; its second part is the command line that is compared.
    for (const auto &c : entry.commands)
        got << c.second;
    QCOMPARE(got, commands);
    // Compares two truths: on Windows the address must end with the installer's name, on the other
    // systems it must not.
    QCOMPARE(entry.downloadAddress.endsWith(QStringLiteral("/winfsp-2.0.23075.msi")), download);
}

void TestMountView::emptyTableAndPrerequisites()
{
    // A system without fuse3: the panel says so.
    SystemFacts facts;
    facts.fuseDevice = true;
    m_env->host().facts = facts;
    const auto realFacts = qScopeGuard([this] { m_env->host().facts.reset(); });
    Page page(*m_env, m_env->server());
    MountView *view = page.create();
    MountTable *table = view->table();
    QCOMPARE(table->rowCount(), 0);
    QCOMPARE(table->headerLabel(0)->text(), QStringLiteral("Source path"));
    QCOMPARE(table->headerLabel(MountTable::StateColumn)->text(), QStringLiteral("State"));
    QCOMPARE(table->headerLabel(MountTable::ActionsColumn)->text(), QStringLiteral("Actions"));
    QCOMPARE(view->newButton()->text(), QStringLiteral("New"));

    QTRY_VERIFY(view->prerequisitesPanel()->isVisible());
    QVERIFY(view->prerequisitesSwitch()->isVisible());
    const QStringList texts = allLabelTexts(view->prerequisitesPanel());
    QVERIFY2(texts.contains(QStringLiteral("Missing on this system: fuse3 (fusermount3)")),
             qPrintable(texts.join('|')));
    QVERIFY(texts.contains(QStringLiteral("To run mount on Linux system, you need to download and install:")));
    QVERIFY(texts.contains(QStringLiteral("You can install it with the following command:")));
    QVERIFY(texts.contains(QStringLiteral("Refer to: ")));
    QStringList commands;
    for (CommandBox *box : view->prerequisitesPanel()->findChildren<CommandBox *>())
        commands << box->command();
    QCOMPARE(commands,
             prerequisiteEntry(OsType::Linux).commands.size() == 3
                 ? QStringList({"sudo apt install -y fuse3", "sudo yum install -y fuse3", "sudo pacman -S fuse3"})
                 : QStringList());

    // The switch writes the setting at once; a new page finds it off.
    click(view->prerequisitesSwitch());
    QVERIFY(!view->prerequisitesPanel()->isVisible());
    QVERIFY(!page.mounts.preferences().showPrerequisites());
    MountStore again(m_env->host(), m_env->server());
    QVERIFY(!again.preferences().showPrerequisites());

    // Texts follow the language.
    page.i18n.setLanguage(QStringLiteral("zh-CN"));
    view->retranslate();
    QVERIFY(view->newButton()->text() != QStringLiteral("New"));
}

// Where the system has what mounting needs, neither the panel nor its switch is shown; where it
// cannot be told, the user's switch decides.
void TestMountView::prerequisitesOnlyWhenMissing_data()
{
    QTest::addColumn<int>("os");
    QTest::addColumn<bool>("device");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("missing"); // the line under the title; empty for none
    QTest::newRow("fuse3 installed") << int(OsType::Linux) << true << QStringList{"/usr/bin/fusermount3"} << false
                                     << QString();
    QTest::newRow("old fuse only") << int(OsType::Linux) << true << QStringList{"/bin/fusermount"} << false
                                   << QString();
    QTest::newRow("no /dev/fuse") << int(OsType::Linux) << false << QStringList{"/usr/bin/fusermount3"} << true
                                  << "Missing on this system: /dev/fuse";
    QTest::newRow("nothing") << int(OsType::Linux) << false << QStringList{} << true
                             << "Missing on this system: /dev/fuse, fuse3 (fusermount3)";
}

void TestMountView::prerequisitesOnlyWhenMissing()
{
    QFETCH(int, os);
    QFETCH(bool, device);
    QFETCH(QStringList, commands);
    QFETCH(bool, shown);
    QFETCH(QString, missing);
    SystemFacts facts;
    facts.fuseDevice = device;
    facts.fuseCommands = commands;
    const std::optional<QStringList> lacking = missingPrerequisites(OsType(os), facts);
    QVERIFY(lacking);
    QCOMPARE(!lacking->isEmpty(), shown);
    QVERIFY(!missingPrerequisites(OsType::Windows, SystemFacts{}));

    m_env->host().facts = facts;
    const auto realFacts = qScopeGuard([this] { m_env->host().facts.reset(); });
    Page page(*m_env, m_env->server());
    page.mounts.preferences().setShowPrerequisites(true); // the user's switch is on
    MountView *view = page.create();
    QTRY_COMPARE(view->prerequisitesPanel()->missing(), lacking);
    QCOMPARE(view->prerequisitesPanel()->isVisible(), shown);
    QCOMPARE(view->prerequisitesSwitch()->isVisible(), shown);
    auto *line = view->prerequisitesPanel()->findChild<QLabel *>(QStringLiteral("missing"));
    QCOMPARE(line ? line->text() : QString(), missing);
}

void TestMountView::mountOnStartAndRowButtons()
{
    const QString onStart = m_env->newMountPoint(QStringLiteral("v1"));
    const QString later = m_env->newMountPoint(QStringLiteral("v2"));
    storeRecords(m_env->host(), {record(onStart, true), record(later, false)});
    Page page(*m_env, m_env->server());
    page.mounts.resetRuntimeState();
    // The tray icon's tooltip counts the mounts up as they come and go.
    TrayStatus tray(page.ctxHost(), page.i18n, page.mounts.server(), &page.mounts);
    const auto trayCount = [&tray] { return tray.text().section(QLatin1Char('\n'), -1); };
    QCOMPARE(trayCount(), QStringLiteral("Mounts up: 0"));
    MountView *view = page.create();
    MountTable *table = view->table();
    QCOMPARE(table->rowCount(), 2);
    const QString firstId = page.mounts.mounts()[0]->id();
    const QString secondId = page.mounts.mounts()[1]->id();
    // What the session does at the program's start.
    mountMarkedForStart(page.mounts, [](const QString &text) { QFAIL(qPrintable(text)); });

    // Mount on start marks the row busy until its mount completes; Log stays usable meanwhile.
    QVERIFY(view->busyIds().contains(firstId));
    QVERIFY(!view->busyIds().contains(secondId));
    QVERIFY(held(table, 0, "mount"));
    QVERIFY(held(table, 0, "edit"));
    QVERIFY(held(table, 0, "remove"));
    QVERIFY(!held(table, 0, "log"));
    QTRY_VERIFY_WITH_TIMEOUT(view->busyIds().isEmpty(), mountTimeout);
    QCOMPARE(buttonIn(table, 0), QStringLiteral("unmount"));
    QCOMPARE(buttonIn(table, 1), QStringLiteral("mount"));
    QTRY_VERIFY_WITH_TIMEOUT(isMountPoint(onStart), mountTimeout);
    QVERIFY(!isMountPoint(later));
    // The state chip says "Mounted" only once the mount answers, not when rclone was spawned.
    QTRY_COMPARE_WITH_TIMEOUT(table->stateChip(0)->text(), QStringLiteral("Mounted"), mountTimeout);
    QCOMPARE(table->stateChip(0)->role(), QStringLiteral("success"));
    QCOMPARE(table->stateChip(1)->text(), QStringLiteral("Not mounted"));
    QTRY_COMPARE(trayCount(), QStringLiteral("Mounts up: 1"));

    // The log dialog shows the record's log and grows while open.
    click(table->rowButton(0, "log"));
    MountLogDialog *log = view->logDialog();
    QVERIFY(log->isOpen());
    QCOMPARE(log->title(), QStringLiteral("Log of ") + onStart); // names the mount it shows
    page.i18n.setLanguage(QStringLiteral("zh-CN"));
    view->retranslate();
    QCOMPARE(log->title(), onStart + QStringLiteral(" 的日志"));
    page.i18n.setLanguage(QStringLiteral("en"));
    view->retranslate();
    QAbstractItemModelTester tester(log->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(log->model()->data(log->model()->index(0, 0)).toString(), QStringLiteral("start mounting..."));

    click(table->rowButton(0, "unmount"));
    QTRY_COMPARE_WITH_TIMEOUT(buttonIn(table, 0), QStringLiteral("mount"), mountTimeout);
    QVERIFY(isCleanFolder(onStart));
    QCOMPARE(table->stateChip(0)->text(), QStringLiteral("Not mounted"));
    QTRY_COMPARE(trayCount(), QStringLiteral("Mounts up: 0"));
    QTRY_COMPARE_WITH_TIMEOUT(log->model()->entries().last(),
                              QStringLiteral("mount finished with code null and signal 9"), mountTimeout);
    log->dismiss();

    click(table->rowButton(1, "mount"));
    // Up means answering: while rclone runs and its mount has not answered yet, it is not counted.
    bool sawStarting = false;
    bool countedEarly = false;
    QVERIFY(QTest::qWaitFor(
        [&] {
            const Mount *mount = page.mounts.mounts()[1];
            if (mount->hasProcess() && mount->health() == MountHealth::Starting) {
                sawStarting = true;
                countedEarly = countedEarly || trayCount() != QStringLiteral("Mounts up: 0");
            }
            return mount->health() == MountHealth::Mounted;
        },
        mountTimeout));
    QVERIFY(sawStarting);
    QVERIFY(!countedEarly);
    QTRY_VERIFY_WITH_TIMEOUT(isMountPoint(later), mountTimeout);
    QTRY_COMPARE(trayCount(), QStringLiteral("Mounts up: 1"));
    QTRY_COMPARE_WITH_TIMEOUT(buttonIn(table, 1), QStringLiteral("unmount"), mountTimeout);

    // The view going away stops nothing; the clean way down unmounts everything.
    delete view;
    QCoreApplication::processEvents();
    QVERIFY(isMountPoint(later));
    QCOMPARE(settle(page.mounts.unmountAll()).failure(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(isCleanFolder(later), mountTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(!page.mounts.mounts()[1]->hasProcess(), mountTimeout);
    QTRY_COMPARE(trayCount(), QStringLiteral("Mounts up: 0"));
}

void TestMountView::createEditRemoveThroughDialogs()
{
    Page page(*m_env, m_env->server());
    MountView *view = page.create();
    const QString dst = m_env->newMountPoint(QStringLiteral("v3"));
    const QString moved = m_env->newMountPoint(QStringLiteral("v4"));

    click(view->newButton());
    MountFormDialog *create = view->createDialog();
    QVERIFY(create->isOpen());
    MountForm *form = create->form();
    QVERIFY(form->srcField()->text().isEmpty());
    QCOMPARE(form->cacheModeGroup()->checkedId(), 0);
    QVERIFY(!form->mountOnStartBox()->isChecked());
    QTest::keyClicks(form->srcField(), "/local");
    QTest::keyClicks(form->dstField(), dst);
    form->cacheModeGroup()->button(2)->click();
    click(form->submitButton());
    QVERIFY(form->submitButton()->isBusy());
    QTRY_VERIFY_WITH_TIMEOUT(!create->isOpen(), mountTimeout);
    QCOMPARE(view->table()->rowCount(), 1);
    const MountRecord added = page.mounts.mounts()[0]->record();
    QCOMPARE(added.settings.dst, dst);
    QCOMPARE(added.settings.cacheMode, QStringLiteral("writes"));
    QVERIFY(!added.settings.mountOnStart);
    QVERIFY(page.mounts.mounts()[0]->hasProcess()); // a new record is mounted whatever its mount-on-start says
    QTRY_VERIFY_WITH_TIMEOUT(isMountPoint(dst), mountTimeout);

    // A fresh create form starts from the defaults again.
    click(view->newButton());
    QVERIFY(create->form()->dstField()->text().isEmpty());
    create->dismiss();

    click(view->table()->rowButton(0, "edit"));
    MountFormDialog *edit = view->editDialog();
    QVERIFY(edit->isOpen());
    QCOMPARE(edit->title(), QStringLiteral("Edit the mount at ") + dst); // names what it changes
    QCOMPARE(edit->form()->dstField()->text(), dst);
    QCOMPARE(edit->form()->cacheModeGroup()->checkedId(), 2);
    QVERIFY(edit->form()->bwLimitField()->text().isEmpty());
    edit->form()->dstField()->setText(moved);
    edit->form()->mountOnStartBox()->setChecked(true);
    edit->form()->bwLimitField()->setText(QStringLiteral(" 512k "));
    click(edit->form()->submitButton());
    QTRY_VERIFY_WITH_TIMEOUT(!edit->isOpen(), mountTimeout);
    QCOMPARE(page.mounts.mounts()[0]->id(), added.id);
    QCOMPARE(page.mounts.mounts()[0]->settings().dst, moved);
    QCOMPARE(page.mounts.mounts()[0]->settings().bwLimit, QStringLiteral("512k"));
    QVERIFY(isCleanFolder(dst));
    QTRY_VERIFY_WITH_TIMEOUT(isMountPoint(moved), mountTimeout);
    QLabel *badge = view->table()->mountOnStartBadge(0);
    QCOMPARE(badge->text(), QStringLiteral("Yes"));

    // Remove a mounted record: once agreed, the mount goes, then the row.
    act(view->table(), 0, "remove");
    QVERIFY(view->removeDialog()->isOpen());
    click(view->removeDialog()->confirmButton());
    QTRY_COMPARE_WITH_TIMEOUT(view->table()->rowCount(), 0, mountTimeout);
    QVERIFY(isCleanFolder(moved));
}

void TestMountView::failedSubmitKeepsDialogOpen()
{
    Preferences brokenPrefs(m_env->host());
    ServerStore broken(m_env->host(), brokenPrefs); // its data folder has no config.json
    const QString empty = m_env->path(QStringLiteral("data/empty2"));
    QDir().mkpath(empty);
    broken.setDataDir(empty);
    Page page(*m_env, broken);
    MountView *view = page.create();
    click(view->newButton());
    MountForm *form = view->createDialog()->form();
    // A folder the form finds fine: what fails is the start.
    const QString dst = m_env->newMountPoint(QStringLiteral("nowhere"));
    QTest::keyClicks(form->dstField(), dst);
    click(form->submitButton());
    QTRY_VERIFY_WITH_TIMEOUT(!form->submitButton()->isBusy(), mountTimeout);
    QVERIFY(view->createDialog()->isOpen());
    QCOMPARE(form->dstField()->text(), dst);
    QVERIFY(!page.lastToast().isEmpty());
    QCOMPARE(view->table()->rowCount(), 0);
}

// A limit rclone would not take: the form stays open as typed, a toast says why, nothing starts.
void TestMountView::badBandwidthLimitKeepsTheForm()
{
    Page page(*m_env, m_env->server());
    MountView *view = page.create();
    click(view->newButton());
    MountForm *form = view->createDialog()->form();
    QTest::keyClicks(form->srcField(), "/local");
    QTest::keyClicks(form->dstField(), m_env->newMountPoint(QStringLiteral("v-limit")));
    QTest::keyClicks(form->bwLimitField(), "fast");
    click(form->submitButton());
    QTRY_VERIFY_WITH_TIMEOUT(!form->submitButton()->isBusy(), mountTimeout);
    QVERIFY(view->createDialog()->isOpen());
    QCOMPARE(form->bwLimitField()->text(), QStringLiteral("fast"));
    // Only the beginning is compared: it names the rejected value, and the explanation after it
    // may change freely.
    QVERIFY2(page.lastToast().startsWith(QStringLiteral("Error: the bandwidth limit \"fast\" is not understood")),
             qPrintable(page.lastToast()));
    QCOMPARE(view->table()->rowCount(), 0);
    // Back at the number counted before the store existed: no rclone was left running for the
    // refused form.
    QCOMPARE(page.env.host().liveChildCount(), page.baselineChildren);
}

// Remove asks first, naming the record's source and target; only its own button removes.
void TestMountView::removeAsksFirst_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("answer"); // how the question is answered
    QTest::addColumn<bool>("removed");
    QTest::newRow("cancel") << "en"
                            << "cancel" << false;
    QTest::newRow("escape") << "en"
                            << "escape" << false;
    QTest::newRow("beside the card") << "en"
                                     << "beside" << false;
    QTest::newRow("enter on the first focus") << "en"
                                              << "enter" << false;
    QTest::newRow("remove") << "en"
                            << "remove" << true;
    QTest::newRow("zh remove") << "zh-CN"
                               << "remove" << true;
}

void TestMountView::removeAsksFirst()
{
    QFETCH(QString, language);
    QFETCH(QString, answer);
    QFETCH(bool, removed);
    const QString dst = m_env->newMountPoint(QStringLiteral("v-rm"));
    storeRecords(m_env->host(), {record(dst)});
    Page page(*m_env, m_env->server());
    page.i18n.setLanguage(language);
    MountView *view = page.create();
    QCOMPARE(view->table()->rowCount(), 1);
    act(view->table(), 0, "remove");
    ConfirmDialog *ask = view->removeDialog();
    QVERIFY(ask->isOpen());
    QCOMPARE(ask->title(), page.i18n.translate(QStringLiteral("mount_remove_title")));
    const QString question = ask->textLabel()->text();
    QVERIFY2(question.contains(QStringLiteral("/local")) && question.contains(dst), qPrintable(question));
    QCOMPARE(ask->confirmButton()->text(), page.i18n.translate(QStringLiteral("remove")));
    QCOMPARE(ask->window()->focusWidget(), ask->cancelButton());
    if (answer == QLatin1String("cancel"))
        click(ask->cancelButton());
    else if (answer == QLatin1String("escape"))
        QTest::keyClick(ask->cancelButton(), Qt::Key_Escape);
    else if (answer == QLatin1String("beside"))
        QTest::mouseClick(ask, Qt::LeftButton, {}, QPoint(2, 2));
    else if (answer == QLatin1String("enter"))
        QTest::keyClick(ask->cancelButton(), Qt::Key_Return);
    else
        click(ask->confirmButton());
    QVERIFY(!ask->isOpen());
    if (removed) {
        QTRY_COMPARE_WITH_TIMEOUT(view->table()->rowCount(), 0, mountTimeout);
        QVERIFY(page.mounts.mounts().isEmpty());
    } else {
        QCOMPARE(view->table()->rowCount(), 1);
        QCOMPARE(page.mounts.mounts().size(), 1);
        QCOMPARE(page.mounts.mounts()[0]->settings().dst, dst);
    }
}

// Enter in any field of the form submits it, as the Submit button does; Escape closes it unchanged.
void TestMountView::enterSubmitsTheForm_data()
{
    QTest::addColumn<QString>("field");
    QTest::newRow("source") << "src";
    QTest::newRow("target") << "dst";
    QTest::newRow("bandwidth limit") << "bwLimit";
    QTest::newRow("custom arguments") << "customArgs";
    QTest::newRow("a check box") << "networkMode";
}

void TestMountView::enterSubmitsTheForm()
{
    QFETCH(QString, field);
    Page page(*m_env, m_env->server());
    MountView *view = page.create();
    click(view->newButton());
    MountFormDialog *create = view->createDialog();
    QCOMPARE(create->title(), QStringLiteral("New mount"));
    MountForm *form = create->form();
    // The target's hint is this system's: a folder, never a Windows drive letter.
    QCOMPARE(form->dstField()->placeholderText(), QStringLiteral("An empty folder to mount to, such as ~/skein"));
    QTest::keyClicks(form->srcField(), "/local");
    QTest::keyClicks(form->dstField(), m_env->newMountPoint(QStringLiteral("v-enter")));
    QTest::keyClick(create, Qt::Key_Escape);
    QVERIFY(!create->isOpen());
    QVERIFY(page.mounts.mounts().isEmpty());

    click(view->newButton());
    form = create->form();
    const QString dst = m_env->newMountPoint(QStringLiteral("v-enter"));
    QTest::keyClicks(form->srcField(), "/local");
    QTest::keyClicks(form->dstField(), dst);
    QWidget *in = form->findChild<QWidget *>(field);
    QVERIFY(in);
    in->setFocus();
    QTest::keyClick(in, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!create->isOpen(), mountTimeout);
    QCOMPARE(page.mounts.mounts().size(), 1);
    QCOMPARE(page.mounts.mounts()[0]->settings().dst, dst);
    QTRY_VERIFY_WITH_TIMEOUT(isMountPoint(dst), mountTimeout);
}

// The source can be picked from the server's folders (its storages' mount paths), loaded on opening.
void TestMountView::sourcePickedFromTheServer()
{
    Page page(*m_env, m_env->server());
    StorageStore storage(m_env->server());
    MountView *view = page.create(&storage);
    click(view->newButton());
    MountForm *form = view->createDialog()->form();
    QTRY_VERIFY_WITH_TIMEOUT(storage.loadedOnce(), 20000);
    QTRY_VERIFY(form->sourcePicker()->isVisible());
    QStringList offered;
    for (QAction *action : form->sourcePicker()->menu()->actions())
        offered << action->text();
    QVERIFY2(offered.contains(QStringLiteral("/local")), qPrintable(offered.join(',')));
    form->sourcePicker()->menu()->actions().at(int(offered.indexOf(QStringLiteral("/local"))))->trigger();
    QCOMPARE(form->srcField()->text(), QStringLiteral("/local"));
    // Tab goes from the source to the target; Alt+Down in the source opens the picker.
    form->srcField()->setFocus();
    QTest::keyClick(form->srcField(), Qt::Key_Tab);
    QCOMPARE(form->window()->focusWidget(), form->dstField());
    QTimer::singleShot(0, form, [form] { form->sourcePicker()->menu()->close(); });
    QSignalSpy shown(form->sourcePicker()->menu(), &QMenu::aboutToShow);
    QTest::keyClick(form->srcField(), Qt::Key_Down, Qt::AltModifier);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(form->sourcePicker()->text(), QStringLiteral("Choose…"));
    // Without a storage list there is nothing to pick from: no button.
    view->createDialog()->dismiss();
    Page bare(*m_env, m_env->server());
    MountView *plain = bare.create();
    click(plain->newButton());
    QVERIFY(!plain->createDialog()->form()->sourcePicker()->isVisible());
}

// Closed and opened again while the first submit runs: the new form and what was typed in it stay.
void TestMountView::submitClosesOnlyItsOwnForm()
{
    Page page(*m_env, m_env->server());
    MountView *view = page.create();
    const QString dst = m_env->newMountPoint(QStringLiteral("v5"));
    click(view->newButton());
    MountFormDialog *create = view->createDialog();
    QTest::keyClicks(create->form()->srcField(), "/local");
    QTest::keyClicks(create->form()->dstField(), dst);
    click(create->form()->submitButton());
    QTest::keyClick(create, Qt::Key_Escape);
    QVERIFY(!create->isOpen());
    click(view->newButton());
    QVERIFY(create->isOpen());
    QTest::keyClicks(create->form()->srcField(), "/typed meanwhile");
    QTRY_COMPARE_WITH_TIMEOUT(page.mounts.mounts().size(), 1, mountTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(isMountPoint(dst), mountTimeout);
    QVERIFY(create->isOpen());
    QCOMPARE(create->form()->srcField()->text(), QStringLiteral("/typed meanwhile"));
    create->dismiss();
    act(view->table(), 0, "remove");
    click(view->removeDialog()->confirmButton());
    QTRY_COMPARE_WITH_TIMEOUT(view->table()->rowCount(), 0, mountTimeout);
}

void TestMountView::processEndingByItselfShowsMountAgain()
{
    const QString dst = m_env->newMountPoint(QStringLiteral("v5"));
    storeRecords(m_env->host(), {record(dst, false, QStringLiteral("--no-such-flag"))});
    Page page(*m_env, m_env->server());
    MountView *view = page.create();
    click(view->table()->rowButton(0, "mount"));
    QTRY_VERIFY_WITH_TIMEOUT(view->busyIds().isEmpty(), mountTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(buttonIn(view->table(), 0), QStringLiteral("mount"), mountTimeout);
    const QStringList logs = page.mounts.mounts()[0]->log()->entries();
    QVERIFY2(logs.last().startsWith(QStringLiteral("mount finished with code ")), qPrintable(logs.join('\n')));
    // It failed by itself: the chip says so, with rclone's own error as its tooltip, in both languages.
    QCOMPARE(view->table()->stateChip(0)->text(), QStringLiteral("Failed"));
    QCOMPARE(view->table()->stateChip(0)->role(), QStringLiteral("danger"));
    QVERIFY2(view->table()->stateChip(0)->toolTip().contains(QStringLiteral("no-such-flag")),
             qPrintable(view->table()->stateChip(0)->toolTip()));
    page.i18n.setLanguage(QStringLiteral("zh-CN"));
    view->retranslate();
    QCOMPARE(view->table()->stateChip(0)->text(), QStringLiteral("失败"));
}

// The store announces a change of one record as its one row: the table redraws that row alone, and
// a keyboard user's focus stays on the button it was on, in the row that changed too.
void TestMountView::changedRecordRedrawsItsRowAlone()
{
    storeRecords(m_env->host(), {record(m_env->newMountPoint(QStringLiteral("r1"))),
                                 record(m_env->newMountPoint(QStringLiteral("r2")))});
    Page page(*m_env, m_env->server());
    MountView *view = page.create();
    MountTable *table = view->table();
    QCOMPARE(table->rowCount(), 2);
    QWidget *firstRow = table->row(0);
    QWidget *secondRow = table->row(1);
    const QString firstState = table->stateChip(0)->text();
    table->rowButton(1, QStringLiteral("edit"))->setFocus();
    QTRY_VERIFY(table->rowButton(1, QStringLiteral("edit"))->hasFocus());

    QSignalSpy rows(page.mounts.listModel(), &QAbstractItemModel::dataChanged);
    QSignalSpy added(page.mounts.listModel(), &QAbstractItemModel::rowsInserted);
    page.mounts.mounts()[1]->waitForServer();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.at(0).at(0).toModelIndex().row(), 1);
    QCOMPARE(rows.at(0).at(1).toModelIndex().row(), 1);
    QCOMPARE(added.size(), 0);
    QCOMPARE(table->stateChip(1)->text(), QStringLiteral("Waiting for the server"));
    QCOMPARE(table->row(0), firstRow); // untouched
    QCOMPARE(table->stateChip(0)->text(), firstState);
    QCOMPARE(table->row(1), secondRow); // redrawn in place, not made anew
    QVERIFY(table->rowButton(1, QStringLiteral("edit"))->hasFocus());
    // Waiting for the server, the row offers Unmount where Mount was.
    QCOMPARE(buttonIn(table, 1), QStringLiteral("unmount"));
}

// A path or an rclone line that looks like markup is shown as it is written, not rendered.
void TestMountView::tooltipsShowOutsideTextAsWritten()
{
    MountRecord failed = record(QStringLiteral("/mnt/<i>v</i>"));
    failed.settings.src = QStringLiteral("/<b>bold</b> & <img src=x>");
    storeRecords(m_env->host(), {failed});
    MountStore mounts(m_env->host(), m_env->server());
    Mount *mount = mounts.mounts().first();
    const QString detail = QStringLiteral("<font color=red>ERROR</font> : <b>x</b>\nsecond  line");
    mount->setHealth(MountHealth::Failed, detail);
    Preferences prefs(m_env->host());
    I18n i18n(m_env->host(), prefs);
    MountTable table([](const QString &key, const QVariantMap &) { return key; }, i18n);
    table.follow(mounts.listModel());
    table.redraw();
    table.resize(800, 200);
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));

    for (const char *name : {"src", "dst"}) {
        auto *path = table.row(0)->findChild<PathLabel *>(QLatin1String(name));
        QCOMPARE(tooltipAt(path, path->rect().center()), path->path());
    }
    Badge *chip = table.stateChip(0);
    QCOMPARE(tooltipAt(chip, chip->rect().center()), detail);
    // Text without anything like markup in it is handed over unchanged.
    failed.settings.src = QStringLiteral("/local/a < b");
    AWAIT_OK(mount->edit(failed.settings));
    QCOMPARE(table.row(0)->findChild<PathLabel *>(QStringLiteral("src"))->toolTip(), failed.settings.src);
    AWAIT_OK(mount->unmount());
}

// Why a mount is unhealthy is kept as the failure it was and said in the language the row is drawn in;
// a line of rclone's stays as rclone wrote it. The mount's own English (logs, --status) stays.
void TestMountView::healthTipInTheUsersLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("rcloneLine");
    QTest::addColumn<QString>("tip");
    QTest::newRow("en") << "en" << false << "/mnt/tip is not mounted";
    QTest::newRow("zh") << "zh-CN" << false << "/mnt/tip 未挂载";
    QTest::newRow("zh, rclone's line") << "zh-CN" << true << "ERROR : mount helper error: fusermount3: exit status 1";
}

void TestMountView::healthTipInTheUsersLanguage()
{
    QFETCH(QString, language);
    QFETCH(bool, rcloneLine);
    QFETCH(QString, tip);
    storeRecords(m_env->host(), {record(QStringLiteral("/mnt/tip"))});
    MountStore mounts(m_env->host(), m_env->server());
    Mount *mount = mounts.mounts().first();
    const PageError gone(QStringLiteral("/mnt/tip is not mounted"), QStringLiteral("error_mount_gone"),
                         {{QStringLiteral("path"), QStringLiteral("/mnt/tip")}});
    if (rcloneLine)
        mount->setHealth(MountHealth::Failed, tip);
    else
        mount->setHealth(MountHealth::Unhealthy, failureValue(gone));
    Preferences prefs(m_env->host());
    I18n i18n(m_env->host(), prefs);
    const auto restore = qScopeGuard([&i18n, before = i18n.language()] { i18n.setLanguage(before); });
    i18n.setLanguage(language);
    MountTable table(i18n.translator(), i18n);
    table.follow(mounts.listModel());
    table.redraw();
    table.resize(800, 200);
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    Badge *chip = table.stateChip(0);
    QCOMPARE(tooltipAt(chip, chip->rect().center()), tip);
    QCOMPARE(mount->healthDetail(), rcloneLine ? tip : gone.message());
}

// An upload shows under the row's state chip and above the log, in the active language, and goes
// once it is done; the row is not made anew while its figures change.
void TestMountView::figuresInTheRowAndTheLog()
{
    const QString dst = m_env->newMountPoint(QStringLiteral("v-figures"));
    storeRecords(m_env->host(), {uploadingRecord(dst)});
    Page page(*m_env, m_env->server());
    page.mounts.setFiguresInterval(300);
    MountView *view = page.create();
    mountMarkedForStart(page.mounts);
    MountTable *table = view->table();
    QTRY_COMPARE_WITH_TIMEOUT(table->stateChip(0)->text(), QStringLiteral("Mounted"), mountTimeout);
    click(table->rowButton(0, "log"));
    MountLogDialog *log = view->logDialog();
    // Nothing moves: the log tells the figures in full, the row nothing.
    QTRY_VERIFY_WITH_TIMEOUT(log->figuresLine()->isVisible(), mountTimeout);
    QVERIFY2(log->figuresLine()->text().startsWith(QStringLiteral("Queued: 0 · Uploading: 0 · Rate: 0 bytes/s")),
             qPrintable(log->figuresLine()->text()));
    QVERIFY(table->figuresLabel(0)->isHidden());
    const QPointer<BusyButton> unmount = table->rowButton(0, "unmount");

    QVERIFY(writeFile(dst + QStringLiteral("/up.bin"), 12));
    QTRY_VERIFY_WITH_TIMEOUT(!table->figuresLabel(0)->isHidden(), mountTimeout);
    QVERIFY2(table->figuresLabel(0)->text().startsWith(QStringLiteral("↑ 1")),
             qPrintable(table->figuresLabel(0)->text()));
    QTRY_VERIFY_WITH_TIMEOUT(table->figuresLabel(0)->text().endsWith(QStringLiteral("/s")), mountTimeout);
    QVERIFY(log->figuresLine()->text().contains(QStringLiteral("Uploading: 1")));
    const QString said = table->stateChip(0)->accessibleName();
    QVERIFY2(said.startsWith(QStringLiteral("Mounted, Uploads: 1 · Rate: ")), qPrintable(said));
    QCOMPARE(table->rowButton(0, "unmount"), unmount.data());
    // The figures' place: in the window, beside the row's other cells, the column as wide as before.
    QWidget *stateCell = table->stateChip(0)->parentWidget();
    QCOMPARE(stateCell->width(), table->columns().state);
    QVERIFY(table->figuresLabel(0)->sizeHint().width() <= table->columns().state);
    QVERIFY(table->row(0)->height() >= stateCell->sizeHint().height());

    page.i18n.setLanguage(QStringLiteral("zh-CN"));
    view->retranslate();
    QVERIFY2(log->figuresLine()->text().contains(QStringLiteral("上传中：1")), qPrintable(log->figuresLine()->text()));
    page.i18n.setLanguage(QStringLiteral("en"));
    view->retranslate();

    QTRY_VERIFY_WITH_TIMEOUT(table->figuresLabel(0)->isHidden(), 60000);
    QCOMPARE(QFileInfo(m_env->storageFolder() + QStringLiteral("/up.bin")).size(), 12 * 1024 * 1024);
    QVERIFY(log->figuresLine()->text().startsWith(QStringLiteral("Queued: 0 · Uploading: 0")));
    log->dismiss();
}

// The form looks at the target before anything starts, in the active language: a missing folder is
// offered to be made, a folder with files in it needs the user's word (kept with the mount), and a
// folder another mount uses is refused.
void TestMountView::targetFolderIsLookedAtFirst_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("kind");
    for (const char *language : {"en", "zh-CN"})
        for (const char *kind : {"missing", "not empty", "taken"})
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(kind, language))) << language << kind;
}
void TestMountView::targetFolderIsLookedAtFirst()
{
    QFETCH(QString, language);
    QFETCH(QString, kind);
    const QString taken = m_env->newMountPoint(QStringLiteral("target-taken"));
    MountRecord other = record(taken);
    other.settings.src = QStringLiteral("/elsewhere");
    storeRecords(m_env->host(), {other});
    QString dst = m_env->newMountPoint(QStringLiteral("target"));
    QString key;
    if (kind == QLatin1String("missing")) {
        QDir(dst).removeRecursively();
        key = QStringLiteral("mount_dst_missing");
    } else if (kind == QLatin1String("not empty")) {
        QVERIFY(writeFile(dst + QStringLiteral("/mine.txt"), 1));
        key = QStringLiteral("mount_dst_not_empty");
    } else {
        dst = taken + u'/'; // the same folder, written another way
        key = QStringLiteral("mount_dst_taken");
    }
    Page page(*m_env, m_env->server());
    page.i18n.setLanguage(language);
    Theme theme(m_env->host().parts().desktop);
    theme.apply(language != QLatin1String("en")); // both themes among the rows, for the pictures
    MountView *view = page.create();
    click(view->newButton());
    MountFormDialog *create = view->createDialog();
    MountForm *form = create->form();
    QTest::keyClicks(form->srcField(), "/local");
    QTest::keyClicks(form->dstField(), dst);
    click(form->submitButton());
    QTRY_VERIFY_WITH_TIMEOUT(form->targetNotice()->isVisible(), mountTimeout);
    QDir().mkpath(QStringLiteral(SKEIN_TEST_BIN_DIR "/screenshots/mount"));
    page.window->grab().save(QStringLiteral(SKEIN_TEST_BIN_DIR "/screenshots/mount/target-%1-%2.png")
                                 .arg(QString(kind).replace(u' ', u'-'), language));
    theme.apply(false);
    const QString expected = page.i18n.translate(
        key, {{QStringLiteral("path"), dst}, {QStringLiteral("src"), QStringLiteral("/elsewhere")}});
    QCOMPARE(form->targetNotice()->text(), expected);
    QVERIFY(expected.contains(dst));
    if (language != QLatin1String("en"))
        QVERIFY(expected != I18n(m_env->host(), m_env->prefs()).translate(key)); // not the English table's text
    // Nothing started: the dialog is open as typed, the list as it was.
    QVERIFY(create->isOpen());
    QCOMPARE(page.mounts.mounts().size(), 1);
    QCOMPARE(page.env.host().liveChildCount(), page.baselineChildren);
    QVERIFY(!isMountPoint(dst));

    if (kind == QLatin1String("taken")) {
        // The store refuses it too, whoever asks.
        MountSettings again = form->values();
        QVERIFY(settle(page.mounts.add(again)).failure().contains(QStringLiteral("already the target")));
        QCOMPARE(page.mounts.mounts().size(), 1);
        create->dismiss();
        return;
    }
    if (kind == QLatin1String("missing")) {
        QVERIFY(form->makeFolderButton()->isVisible());
        QVERIFY(form->makeFolderButton()->hasFocus());
        click(form->makeFolderButton());
    } else {
        QVERIFY(form->mountOverFilesBox()->isVisible());
        QVERIFY(!form->mountOverFilesBox()->isChecked());
        form->mountOverFilesBox()->setChecked(true);
        click(form->submitButton());
    }
    QTRY_VERIFY_WITH_TIMEOUT(!create->isOpen(), mountTimeout);
    QCOMPARE(page.mounts.mounts().size(), 2);
    Mount *added = page.mounts.mounts().last();
    QCOMPARE(added->settings().allowNonEmpty, kind == QLatin1String("not empty"));
    QTRY_VERIFY_WITH_TIMEOUT(isMountPoint(dst), mountTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(added->health(), MountHealth::Mounted, mountTimeout);
    AWAIT_OK(page.mounts.rm(added));
    QVERIFY(isCleanFolder(dst));
    // Mounted over, not away: the user's own file is there again.
    if (kind == QLatin1String("not empty"))
        QVERIFY(QFile::exists(dst + QStringLiteral("/mine.txt")));
}

// A second mount on the folder of one that is up with uploads queued is refused, and the first
// stays up: its files reach the server.
void TestMountView::secondMountOnAFolderIsRefused()
{
    const QString dst = m_env->newMountPoint(QStringLiteral("twice"));
    storeRecords(m_env->host(), {uploadingRecord(dst)});
    Page page(*m_env, m_env->server());
    MountView *view = page.create();
    mountMarkedForStart(page.mounts);
    Mount *first = page.mounts.mounts().first();
    QTRY_COMPARE_WITH_TIMEOUT(first->health(), MountHealth::Mounted, mountTimeout);
    const qint64 pid = first->pid();
    QVERIFY(writeFile(dst + QStringLiteral("/queued.bin"), 8));
    QTRY_VERIFY_WITH_TIMEOUT(first->pendingUploads() > 0, mountTimeout);

    click(view->newButton());
    MountForm *form = view->createDialog()->form();
    QTest::keyClicks(form->srcField(), "/local");
    QTest::keyClicks(form->dstField(), dst);
    click(form->submitButton());
    QTRY_VERIFY_WITH_TIMEOUT(form->targetNotice()->isVisible(), mountTimeout);
    QCOMPARE(form->targetNotice()->text(),
             page.i18n.translate(QStringLiteral("mount_dst_taken"),
                                 {{QStringLiteral("path"), dst}, {QStringLiteral("src"), QStringLiteral("/local")}}));
    view->createDialog()->dismiss();
    MountSettings second;
    second.src = QStringLiteral("/");
    second.dst = dst;
    QVERIFY(settle(page.mounts.add(second)).failure().contains(QStringLiteral("already the target")));

    QCOMPARE(page.mounts.mounts().size(), 1);
    QCOMPARE(first->pid(), pid);
    QCOMPARE(first->health(), MountHealth::Mounted);
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(m_env->storageFolder() + QStringLiteral("/queued.bin")).size(), 8 * 1024 * 1024,
                              60000);
    QTRY_COMPARE_WITH_TIMEOUT(first->pendingUploads(), 0, mountTimeout);
}

// Uploads the server refuses (nothing holds "/" on it: every PUT answers 404) turn the row into a state
// of its own soon after the first refusal, say why and lead to the Storage tab; the user is told once;
// the bytes that never arrived are not counted as transferred.
void TestMountView::refusedUploadsShowAsFailing()
{
    const QString dst = m_env->newMountPoint(QStringLiteral("refused"));
    MountRecord refused = record(dst, true);
    refused.settings.src = QStringLiteral("/");
    refused.settings.cacheMode = QStringLiteral("writes");
    storeRecords(m_env->host(), {refused});
    Page page(*m_env, m_env->server());
    page.mounts.setFiguresInterval(300);
    TrayStatus tray(page.ctxHost(), page.i18n, page.mounts.server(), &page.mounts);
    const qsizetype notifiedBefore = m_env->host().notifications.size();
    MountView *view = page.create();
    QSignalSpy tabs(view, &View::tabRequested);
    mountMarkedForStart(page.mounts);
    Mount *mount = page.mounts.mounts().first();
    QTRY_COMPARE_WITH_TIMEOUT(mount->health(), MountHealth::Mounted, mountTimeout);
    QVERIFY(writeFile(dst + QStringLiteral("/lost.bin"), 2));
    QTRY_VERIFY_WITH_TIMEOUT(!mount->log()->entries().filter(QStringLiteral("failed to upload")).isEmpty(),
                             mountTimeout);
    // The bound of the promise: the state follows the first refusal within 5 s.
    MountTable *table = view->table();
    QTRY_COMPARE_WITH_TIMEOUT(table->stateChip(0)->text(), QStringLiteral("Uploads failing"), 5000);
    QCOMPARE(table->stateChip(0)->role(), QStringLiteral("danger"));
    QVERIFY2(table->stateChip(0)->toolTip().contains(QStringLiteral("lost.bin")),
             qPrintable(table->stateChip(0)->toolTip()));
    QCOMPARE(mountStatus(*mount).failingFile, QStringLiteral("lost.bin"));
    QVERIFY(tray.attention());
    QVERIFY(tray.text().contains(QStringLiteral("Uploads failing: ") + dst));
    // One notification, naming the mount and the file, however often rclone tries again.
    QTRY_VERIFY_WITH_TIMEOUT(mount->log()->entries().filter(QStringLiteral("failed to upload try #2")).size() == 1,
                             mountTimeout);
    const QList<QStringList> told = m_env->host().notifications.mid(notifiedBefore);
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first().value(1).contains(dst) && told.first().value(1).contains(QStringLiteral("lost.bin")),
             qPrintable(told.first().join(u'\n')));
    // No storage holds "/" there: the row says so and leads to where one is added.
    QLabel *link = table->row(0)->noStorageLink();
    QVERIFY(link->isVisible());
    Q_EMIT link->linkActivated(QStringLiteral("storage"));
    QCOMPARE(tabs.size(), 1);
    QCOMPARE(tabs.first().first().toString(), QStringLiteral("storage"));
    // rclone counts the refused bytes as moved; the row's figures do not (looked at between two
    // tries, while nothing is on its way).
    QTRY_VERIFY_WITH_TIMEOUT(mount->figures() && mount->figures()->errors > 0 && mount->figures()->rate == 0,
                             mountTimeout);
    QCOMPARE(mount->figures()->transferred, 0);
    const QString shots = QStringLiteral(SKEIN_TEST_BIN_DIR "/screenshots/mount");
    QDir().mkpath(shots);
    Theme theme(m_env->host().parts().desktop);
    theme.apply(false);
    QCoreApplication::processEvents();
    page.window->grab().save(shots + QStringLiteral("/uploads-failing-light-en.png"));
    // In the other language the state says the same.
    theme.apply(true);
    page.i18n.setLanguage(QStringLiteral("zh-CN"));
    view->retranslate();
    QCOMPARE(table->stateChip(0)->text(), QStringLiteral("上传失败"));
    QCoreApplication::processEvents();
    page.window->grab().save(shots + QStringLiteral("/uploads-failing-dark-zh-CN.png"));
    theme.apply(false);
    page.i18n.setLanguage(QStringLiteral("en"));
    view->retranslate();
    // Gone with the file: the mount is fine again.
    QFile::remove(dst + QStringLiteral("/lost.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(table->stateChip(0)->text(), QStringLiteral("Mounted"), mountTimeout);
    QVERIFY(!tray.attention());
}

// Pictures of the tab for a person to look at: not a check of anything but that they were written.
void TestMountView::screenshots()
{
    const QString out = QStringLiteral(SKEIN_TEST_BIN_DIR "/screenshots/mount");
    QDir().mkpath(out);
    Theme theme(m_env->host().parts().desktop);
    for (const bool dark : {false, true}) {
        for (const QString &lang : {QStringLiteral("en"), QStringLiteral("zh-CN")}) {
            theme.apply(dark);
            const QString a = m_env->newMountPoint(QStringLiteral("shot-a"));
            storeRecords(m_env->host(), {uploadingRecord(a), record(QStringLiteral("/media/backup"), false),
                                         record(m_env->newMountPoint(QStringLiteral("shot-c")), false, "--bad")});
            Page page(*m_env, m_env->server());
            page.mounts.setFiguresInterval(300);
            page.i18n.setLanguage(lang);
            StorageStore storage(m_env->server());
            MountView *view = page.create(&storage);
            mountMarkedForStart(page.mounts);
            view->retranslate();
            QTRY_VERIFY_WITH_TIMEOUT(view->busyIds().isEmpty(), mountTimeout);
            QTRY_VERIFY_WITH_TIMEOUT(isMountPoint(a), mountTimeout);
            const QString tag = (dark ? QStringLiteral("dark-") : QStringLiteral("light-")) + lang;
            const auto shoot = [&](const QString &name) {
                QCoreApplication::processEvents();
                QVERIFY(page.window->grab().save(out + u'/' + name + u'-' + tag + QStringLiteral(".png")));
            };
            click(view->table()->rowButton(2, "mount"));
            shoot(QStringLiteral("busy"));
            QTRY_VERIFY_WITH_TIMEOUT(view->busyIds().isEmpty(), mountTimeout);
            QTRY_COMPARE_WITH_TIMEOUT(buttonIn(view->table(), 2), QStringLiteral("mount"), mountTimeout);
            shoot(QStringLiteral("table"));
            // An upload under way: its figures in the row and above the log.
            QVERIFY(writeFile(a + QStringLiteral("/shot.bin"), 12));
            QTRY_VERIFY_WITH_TIMEOUT(view->table()->figuresLabel(0)->text().endsWith(QStringLiteral("/s")),
                                     mountTimeout);
            shoot(QStringLiteral("figures"));
            click(view->table()->rowButton(0, "log"));
            shoot(QStringLiteral("log-figures"));
            view->logDialog()->dismiss();
            click(view->newButton());
            QTRY_VERIFY_WITH_TIMEOUT(view->createDialog()->form()->sourcePicker()->isVisible(), mountTimeout);
            shoot(QStringLiteral("create"));
            view->createDialog()->dismiss();
            click(view->table()->rowButton(0, "edit"));
            shoot(QStringLiteral("edit"));
            view->editDialog()->dismiss();
            click(view->table()->rowButton(2, "log"));
            shoot(QStringLiteral("log"));
            view->logDialog()->dismiss();
            act(view->table(), 1, "remove");
            shoot(QStringLiteral("remove"));
            click(view->removeDialog()->cancelButton());
            if (view->prerequisitesSwitch()->isVisible()) {
                click(view->prerequisitesSwitch());
                shoot(QStringLiteral("noprereq"));
            }
            delete view;
            settle(page.mounts.unmountAll());
            QTRY_VERIFY_WITH_TIMEOUT(isCleanFolder(a), mountTimeout);
        }
    }
}

// The tab with 1, 6 and 30 mounts, some up and one uploading, for a person to look at: the rows fit
// the window, the figures move without pushing the columns about.
void TestMountView::screenshotsOfLists()
{
    const QString out = QStringLiteral(SKEIN_TEST_BIN_DIR "/screenshots/mount");
    QDir().mkpath(out);
    Theme theme(m_env->host().parts().desktop);
    for (const int count : {1, 6, 30}) {
        const QString up = m_env->newMountPoint(QStringLiteral("list-up"));
        QList<MountRecord> records{uploadingRecord(up)};
        QStringList mounted{up};
        for (int i = 1; i < count; ++i) {
            const QString dst = m_env->newMountPoint(QStringLiteral("list-%1").arg(i));
            // A couple of others up as well; the rest as the user left them.
            records << record(dst, i <= 2, i == 3 ? QStringLiteral("--bad") : QString());
            if (i <= 2)
                mounted << dst;
        }
        storeRecords(m_env->host(), records, false);
        Page page(*m_env, m_env->server());
        page.mounts.setFiguresInterval(300);
        MountView *view = page.create();
        mountMarkedForStart(page.mounts);
        QTRY_VERIFY_WITH_TIMEOUT(view->busyIds().isEmpty(), mountTimeout);
        for (const QString &dst : std::as_const(mounted))
            QTRY_VERIFY_WITH_TIMEOUT(isMountPoint(dst), mountTimeout);
        if (count > 3)
            act(view->table(), 3, QStringLiteral("mount")); // fails: --bad
        QTRY_VERIFY_WITH_TIMEOUT(view->busyIds().isEmpty(), mountTimeout);
        QVERIFY(writeFile(up + QStringLiteral("/list.bin"), 24));
        QTRY_VERIFY_WITH_TIMEOUT(view->table()->figuresLabel(0)->text().endsWith(QStringLiteral("/s")), mountTimeout);
        for (const bool dark : {false, true}) {
            for (const QString &lang : {QStringLiteral("en"), QStringLiteral("zh-CN")}) {
                theme.apply(dark);
                page.i18n.setLanguage(lang);
                view->retranslate();
                QCoreApplication::processEvents();
                const QString name = QStringLiteral("list-%1-%2-%3.png")
                                         .arg(count)
                                         .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"), lang);
                QVERIFY(page.window->grab().save(out + u'/' + name));
            }
        }
        theme.apply(false);
        delete view;
        settle(page.mounts.unmountAll());
        for (const QString &dst : std::as_const(mounted))
            QTRY_VERIFY_WITH_TIMEOUT(isCleanFolder(dst), mountTimeout);
    }
}

QTEST_MAIN(TestMountView)
#include "tst_mountview.moc"
