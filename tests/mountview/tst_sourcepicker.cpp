// The picker of the server's folders behind the mount form's "Choose…", with real widgets
// (offscreen) over the real host, the stand-in server's share and its token gate.

#include "api/serverfolderbrowser.h"
#include "api/storagestore.h"
#include "locales/i18n.h"
#include "mounts/mountstore.h"
#include "mounttestenv.h"
#include "shell/busybutton.h"
#include "shell/keyboard.h"
#include "shell/theme.h"
#include "shell/toasts.h"
#include "testhost.h"
#include "views/mount/mountdialogs.h"
#include "views/mount/mountform.h"
#include "views/mount/page.h"
#include "views/mount/serverfolderpicker.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QTest>
#include <QTimer>

using namespace skein;
using namespace skein::test;

namespace {

using Env = MountTestEnvOf<TestHost>;

// The Mount tab as the frame builds it, with the storage list the source menu offers.
struct Page {
    // Members are built in the order they are declared, not the order of this list, so window has
    // to stay declared above toasts, which takes its pointer. On destruction the order is
    // reversed: the window and the view inside it go first, while the stores and the I18n they
    // were given still exist.
    explicit Page(Env &env)
        : i18n(env.host(), env.prefs()), mounts(env.host(), env.server()), storage(env.server()), window(new QWidget),
          toasts(new Toasts(window.get()))
    {
        // The tests compare English labels, so the language is fixed before the view is built. A
        // test in another language sets it afterwards and then calls retranslate() on the view,
        // which already exists by then.
        i18n.setLanguage(QStringLiteral("en"));
        window->resize(800, 744);
        view = new MountView(
            PageContext{mounts.host(), i18n, env.server(), &mounts, toasts, nullptr, nullptr, &storage}, window.get());
        view->resize(window->size());
        window->show();
    }
    // The create dialog with its source menu filled, and the picker opened from its last entry.
    ServerFolderPicker *openPicker(const QString &source = {})
    {
        // New is clicked only when the dialog is closed, so this can be called again on the same
        // page, as the keyboard walk does to reopen the picker after using a folder.
        if (!view->createDialog()->isOpen())
            QTest::mouseClick(view->newButton(), Qt::LeftButton);
        MountForm *form = view->createDialog()->form();
        // The button appears some time after the dialog opens, hence the wait. After 20 seconds
        // without it the caller gets null, which it has to check before using the picker.
        if (!QTest::qWaitFor([form] { return form->sourcePicker()->isVisible(); }, 20000))
            return nullptr;
        // The text is set before the action is triggered because the picker opens at the folder
        // the source names at that moment. Calling without an argument clears whatever the field
        // held.
        form->srcField()->setText(source);
        // The action is looked up by object name rather than by its text, so the same lookup works
        // in English and in Chinese.
        QAction *browse = form->sourcePicker()->menu()->findChild<QAction *>(QStringLiteral("browseSource"));
        if (!browse)
            return nullptr;
        browse->trigger();
        ServerFolderPicker *picker = view->createDialog()->sourceBrowser();
        return picker && picker->isOpen() ? picker : nullptr;
    }
    QLineEdit *source() const { return view->createDialog()->form()->srcField(); }

    I18n i18n;
    MountStore mounts;
    StorageStore storage;
    std::unique_ptr<QWidget> window;
    Toasts *toasts;
    MountView *view = nullptr;
};

// The texts come in list order and include the Up entry, so a comparison against them checks the
// sorting and the way back as well as the folder names.
QStringList rows(const ServerFolderPicker *picker)
{
    QStringList texts;
    for (int i = 0; i < picker->list()->count(); ++i)
        texts << picker->list()->item(i)->text();
    return texts;
}

// Both conditions are needed: loading must be over and the folder must be the expected one. A
// picker that settles on another folder therefore gives false after 20 seconds instead of passing
// early. The path is compared exactly, spaces included.
bool listed(const ServerFolderPicker *picker, const QString &folder)
{
    return QTest::qWaitFor(
        [picker, folder] { return !picker->browser()->loading() && picker->browser()->folder() == folder; }, 20000);
}

// The key goes straight to the list, whatever holds the focus, so a test that cares about focus
// has to check it separately. It does not wait for the folder to load; follow it with listed()
// before reading the rows.
void press(ServerFolderPicker *picker, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(picker->list(), key, modifiers);
}

} // namespace

// The slots share one environment and run in the order they are declared, while each builds its
// own Page. What a slot does to the server or the share is still there for the next, so a slot
// that stops the server has to start it again.
class TestSourcePicker final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        installButtonKeys(); // as the window's layout does
        m_env = std::make_unique<Env>();
        QVERIFY2(m_env->ok(), qPrintable(m_env->error()));
        const QDir storage(m_env->storageFolder());
        // These become the folders under /local. The names cover nesting, spaces, Chinese
        // characters and a capital letter, and later comparisons list them exactly, so a folder
        // added here also changes the expected rows. mkpath creates the parents, so "a/b/c" gives
        // a and b too.
        for (const char *path : {"a/b/c", "a/b/deep 文件 夹", "my 文件夹", "Zeta"})
            QVERIFY(storage.mkpath(QString::fromUtf8(path)));
    }
    void cleanupTestCase() { m_env.reset(); }

    // By keyboard alone: down two levels and more, back up with Backspace and the Up entry, a deep
    // folder with spaces and Chinese in its name picked into the source.
    void walksDownAndBackByKeyboard()
    {
        Page page(*m_env);
        // From the source field: Alt+Down opens its menu, whose last entry opens the picker.
        QTest::mouseClick(page.view->newButton(), Qt::LeftButton);
        MountForm *form = page.view->createDialog()->form();
        QTRY_VERIFY_WITH_TIMEOUT(form->sourcePicker()->isVisible(), 20000);
        QMenu *menu = form->sourcePicker()->menu();
        // The keys are queued before the menu is opened because the picker is read right after
        // Alt+Down returns. They have to be handled while that key press is still being processed,
        // inside the menu's own event loop; sent afterwards, they would come too late.
        QTimer::singleShot(0, menu, [menu] {
            QTest::keyClick(menu, Qt::Key_Up); // round to the last entry
            QTest::keyClick(menu, Qt::Key_Return);
        });
        QTest::keyClick(form->srcField(), Qt::Key_Down, Qt::AltModifier);
        ServerFolderPicker *picker = page.view->createDialog()->sourceBrowser();
        QVERIFY(picker && picker->isOpen());
        // The menu's popup took the activation with it.
        page.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(page.window.get()));
        QCOMPARE(picker->window()->focusWidget(), picker->list());
        QVERIFY(listed(picker, QStringLiteral("/")));
        // The root has no Up entry, since there is nothing above it; its single row is the share.
        QCOMPARE(rows(picker), QStringList{"local"});

        press(picker, Qt::Key_Return);
        // On its way: said so, and nothing can be used meanwhile.
        QCOMPARE(picker->statusLabel()->text(), QStringLiteral("Loading the folders in /local…"));
        QVERIFY(!picker->useButton()->isEnabled());
        QVERIFY(listed(picker, QStringLiteral("/local")));
        // Up comes first, then the folders sorted without regard to case. By plain character codes
        // "Zeta" would stand before "a", as capital letters have the lower codes.
        QCOMPARE(rows(picker), (QStringList{"Up to /", "a", "my 文件夹", "Zeta"}));
        // The highlight starts on the first real folder, not on the Up entry, so repeated Return
        // keeps going down.
        QCOMPARE(picker->list()->currentItem()->text(), QStringLiteral("a"));
        QCOMPARE(picker->folderLabel()->text(), QStringLiteral("Folder: /local"));
        QVERIFY(picker->useButton()->isEnabled());

        press(picker, Qt::Key_Enter);
        QVERIFY(listed(picker, QStringLiteral("/local/a")));
        press(picker, Qt::Key_Return);
        QVERIFY(listed(picker, QStringLiteral("/local/a/b")));
        QCOMPARE(rows(picker), (QStringList{"Up to /local/a", "c", "deep 文件 夹"}));
        press(picker, Qt::Key_Down);
        press(picker, Qt::Key_Return);
        QVERIFY(listed(picker, QStringLiteral("/local/a/b/deep 文件 夹")));
        QCOMPARE(rows(picker), QStringList{"Up to /local/a/b"});
        QCOMPARE(picker->statusLabel()->text(), QStringLiteral("There are no folders in /local/a/b/deep 文件 夹"));

        // Back up: the folder just left is the one highlighted.
        press(picker, Qt::Key_Backspace);
        QVERIFY(listed(picker, QStringLiteral("/local/a/b")));
        // This is the check that proves the highlight is remembered: "deep 文件 夹" is the second
        // folder, and a list that merely started at its first folder would show "c". In the two
        // parents above, the folder left is also the first one.
        QCOMPARE(picker->list()->currentItem()->text(), QStringLiteral("deep 文件 夹"));
        press(picker, Qt::Key_Up, Qt::AltModifier);
        QVERIFY(listed(picker, QStringLiteral("/local/a")));
        QCOMPARE(picker->list()->currentItem()->text(), QStringLiteral("b"));
        press(picker, Qt::Key_Up);
        QCOMPARE(picker->list()->currentItem()->text(), QStringLiteral("Up to /local"));
        press(picker, Qt::Key_Return);
        QVERIFY(listed(picker, QStringLiteral("/local")));
        QCOMPARE(picker->list()->currentItem()->text(), QStringLiteral("a"));

        // And down again, to use the deep one.
        for (const QString &next : {QStringLiteral("/local/a"), QStringLiteral("/local/a/b")}) {
            // Each Return opens the highlighted folder: "a" was highlighted on the way up, and in
            // /local/a the first folder is "b".
            press(picker, Qt::Key_Return);
            QVERIFY(listed(picker, next));
        }
        // End jumps to the last row, which in /local/a/b is the deep folder, below Up and "c".
        press(picker, Qt::Key_End);
        press(picker, Qt::Key_Return);
        QVERIFY(listed(picker, QStringLiteral("/local/a/b/deep 文件 夹")));
        picker->useButton()->setFocus();
        QTest::keyClick(picker->useButton(), Qt::Key_Return);
        QVERIFY(!picker->isOpen());
        QCOMPARE(page.source()->text(), QStringLiteral("/local/a/b/deep 文件 夹"));
        QCOMPARE(page.window->focusWidget(), page.source());
        // It opens again where the source now leads.
        QVERIFY(page.openPicker(page.source()->text()));
        // The pointer from the first opening is used again, so the test relies on the dialog
        // reopening the same picker object.
        QVERIFY(listed(picker, QStringLiteral("/local/a/b/deep 文件 夹")));
        // Escape closes just the picker; the create dialog beneath it stays open and the source
        // keeps its text.
        QTest::keyClick(picker->list(), Qt::Key_Escape);
        QVERIFY(!picker->isOpen());
        QVERIFY(page.view->createDialog()->isOpen());
        QCOMPARE(page.source()->text(), QStringLiteral("/local/a/b/deep 文件 夹"));
    }

    // The server stopped while the picker is open, in Chinese: the failure is told beside Retry, the
    // folder shown and the source as written stay, and Retry goes on once the server is back.
    void stoppedServerLosesNothing()
    {
        Page page(*m_env);
        page.i18n.setLanguage(QStringLiteral("zh-CN"));
        page.view->retranslate();
        ServerFolderPicker *picker = page.openPicker(QStringLiteral("/local/a"));
        QVERIFY(picker);
        QVERIFY(listed(picker, QStringLiteral("/local/a")));
        QCOMPARE(rows(picker), (QStringList{"返回上一级 /local", "b"}));
        QCOMPARE(picker->useButton()->text(), QStringLiteral("使用此文件夹"));

        // The folder is listed before the server stops, so there are rows on screen to keep. The
        // Return that follows asks for "b", the highlighted first folder, and that request is the
        // one that fails.
        AWAIT_OK(m_env->server().stopServer());
        press(picker, Qt::Key_Return);
        // Waits for the end of loading instead of using listed(), because the move to /local/a/b
        // is expected to fail.
        QTRY_VERIFY_WITH_TIMEOUT(!picker->browser()->loading(), 20000);
        QVERIFY2(picker->statusLabel()->text().contains(QStringLiteral("服务器未运行")),
                 qPrintable(picker->statusLabel()->text()));
        QCOMPARE(picker->statusLabel()->property("role").toString(), QStringLiteral("danger"));
        QVERIFY(picker->retryButton()->isVisible());
        QCOMPARE(picker->folderLabel()->text(), QStringLiteral("文件夹：/local/a"));
        QCOMPARE(rows(picker), (QStringList{"返回上一级 /local", "b"}));
        QCOMPARE(page.source()->text(), QStringLiteral("/local/a"));
        QVERIFY(page.toasts->toasts().isEmpty()); // told once, where it happened

        AWAIT_OK(m_env->server().startServer());
        // Retry repeats the step that failed, the move down to /local/a/b, and does not just
        // reload the folder still shown.
        QTest::mouseClick(picker->retryButton(), Qt::LeftButton);
        QVERIFY(listed(picker, QStringLiteral("/local/a/b")));
        QVERIFY(!picker->retryButton()->isVisible());
        QCOMPARE(rows(picker), (QStringList{"返回上一级 /local/a", "c", "deep 文件 夹"}));
    }

    // Two themes by two languages give four rounds of four pictures, sixteen in all, with names
    // such as source-picker-dark-zh-CN.png. Each round builds a new Page after the theme is
    // applied. The pictures are saved without being compared to anything; the checks concern the
    // states leading up to them.
    void screenshots()
    {
        const QString out = QStringLiteral(SKEIN_TEST_BIN_DIR "/screenshots/mount");
        // Saving an image does not create missing folders, so the output folder is made first.
        QDir().mkpath(out);
        Theme theme(m_env->host().parts().desktop);
        for (const bool dark : {false, true}) {
            for (const QString &lang : {QStringLiteral("en"), QStringLiteral("zh-CN")}) {
                theme.apply(dark);
                Page page(*m_env);
                page.i18n.setLanguage(lang);
                page.view->retranslate();
                const QString tag = (dark ? QStringLiteral("dark-") : QStringLiteral("light-")) + lang;
                const auto shoot = [&](const QString &name) {
                    // Lets pending layout and paint events run, so that the grab shows the state
                    // just reached.
                    QCoreApplication::processEvents();
                    QVERIFY(page.window->grab().save(out + u'/' + name + u'-' + tag + QStringLiteral(".png")));
                };
                // The source menu, whose last entry opens the picker.
                QTest::mouseClick(page.view->newButton(), Qt::LeftButton);
                QMenu *menu = page.view->createDialog()->form()->sourcePicker()->menu();
                QTRY_VERIFY_WITH_TIMEOUT(page.view->createDialog()->form()->sourcePicker()->isVisible(), 20000);
                // popup() returns at once, where exec() would block until the menu closed. The
                // menu is a window of its own, so it is grabbed by itself rather than through
                // shoot(), and closed before the picker opens.
                menu->popup(page.window->mapToGlobal(QPoint(200, 200)));
                QTRY_VERIFY(menu->isVisible());
                QVERIFY(menu->grab().save(out + QStringLiteral("/source-menu-") + tag + QStringLiteral(".png")));
                menu->close();
                ServerFolderPicker *picker = page.openPicker(QStringLiteral("/local/a/b"));
                QVERIFY(picker);
                QVERIFY(listed(picker, QStringLiteral("/local/a/b")));
                // Active, so the focused list shows its ring.
                page.window->activateWindow();
                QVERIFY(QTest::qWaitForWindowActive(page.window.get()));
                QTRY_VERIFY(picker->list()->hasFocus());
                shoot(QStringLiteral("source-picker"));
                {
                    // The block sets how long the server's process is held: long enough to catch
                    // the loading state and then let the request time out. The timeout is cut to
                    // one second before the key is pressed, so the failure comes quickly. The next
                    // round needs the server answering again.
                    Paused paused(m_env->server().pid());
                    picker->browser()->setTimeoutMs(1000);
                    press(picker, Qt::Key_Return);
                    shoot(QStringLiteral("source-picker-loading"));
                    QTRY_VERIFY_WITH_TIMEOUT(!picker->browser()->loading(), 20000);
                }
                shoot(QStringLiteral("source-picker-failed"));
            }
        }
    }

private:
    std::unique_ptr<Env> m_env;
};

QTEST_MAIN(TestSourcePicker)
#include "tst_sourcepicker.moc"
