// A row of the Mount tab for a mount that is up: its folder opens with the system, and an unmount
// that finds it busy tells who was in it. Real widgets (offscreen) over the real store, server, rclone
// and FUSE; opening with the system is recorded instead.

#include "locales/i18n.h"
#include "mounts/mountstore.h"
#include "mounttestenv.h"
#include "settings/preferences.h"
#include "shell/busybutton.h"
#include "shell/toasts.h"
#include "testhost.h"
#include "views/mount/mounttable.h"
#include "views/mount/page.h"

#include <QAction>
#include <QProcess>
#include <QTest>

#include <memory>

namespace skein::test {
using MountTestEnv = MountTestEnvOf<TestHost>;
} // namespace skein::test

using namespace skein;
using namespace skein::test;

namespace {
// Clicks the buttons of one mount row and checks what comes of it. One environment with the server
// is built for the whole run, while init and cleanup give each test its own host, store, window
// and view. A test adds its record through mount(), which returns an id once the row offers
// open_folder, then clicks and looks at the folders the host recorded, the buttons now in the row,
// or the toast texts. Teardown runs from the window down to the host, because the view is given
// the store and the store is given the host.
constexpr int mountTimeout = 30000;

void click(QAbstractButton *button)
{
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
}

// The row offers \a name now: as a button, or as an entry of its "more" menu where the window is too
// narrow for every button. Its text, when it does.
QString offered(MountTable *table, int row, const QString &name)
{
    if (BusyButton *button = table->rowButton(row, name))
        return button->text();
    const QAction *entry = table->rowMenuAction(row, name);
    return entry && entry->isEnabled() ? entry->text() : QString();
}
} // namespace

class TestMountRowActions final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (!QFile::exists(QStringLiteral("/dev/fuse")))
            QSKIP("no /dev/fuse here");
        m_env = std::make_unique<MountTestEnv>();
        QVERIFY2(m_env->ok(), qPrintable(m_env->error()));
    }
    void init()
    {
        // The page's host is one that records what it opens, in folders of its own; the server is the
        // environment's.
        m_root = std::make_unique<QTemporaryDir>();
        m_host = std::make_unique<TestHost>(m_root->path());
        m_prefs = std::make_unique<Preferences>(*m_host);
        m_i18n = std::make_unique<I18n>(*m_host, *m_prefs);
        m_i18n->setLanguage(QStringLiteral("en"));
        m_mounts = std::make_unique<MountStore>(*m_host, m_env->server());
        m_window = std::make_unique<QWidget>();
        m_window->resize(800, 744);
        m_toasts = new Toasts(m_window.get());
        m_view =
            new MountView(PageContext{*m_host, *m_i18n, m_env->server(), m_mounts.get(), m_toasts}, m_window.get());
        m_view->resize(m_window->size());
        m_window->show();
    }
    void cleanup()
    {
        m_window.reset();
        (void)settle(m_mounts->unmountAll()).failure();
        m_mounts.reset();
        m_i18n.reset();
        m_host->shutdownChildren();
        m_host.reset();
        m_root.reset();
    }
    void cleanupTestCase() { m_env.reset(); }

    void openFolderOnAMountedRow()
    {
        const QString dst = m_env->newMountPoint(QStringLiteral("open"));
        const QString id = mount(dst);
        QVERIFY(!id.isEmpty());
        MountTable *table = m_view->table();
        QVERIFY(table->triggerRowAction(0, QStringLiteral("open_folder")));
        QCOMPARE(m_host->opened, QStringList{dst});
        QCOMPARE(offered(table, 0, QStringLiteral("open_folder")), QStringLiteral("Open folder"));

        // Not up: nothing to open.
        click(table->rowButton(0, QStringLiteral("unmount")));
        QTRY_VERIFY_WITH_TIMEOUT(table->rowButton(0, QStringLiteral("mount")), mountTimeout);
        QVERIFY(offered(table, 0, QStringLiteral("open_folder")).isEmpty());
    }

    void busyUnmountNamesWhoHeldIt()
    {
        const QString dst = m_env->newMountPoint(QStringLiteral("held"));
        QVERIFY(!mount(dst).isEmpty());
        QProcess inside;
        // A working directory inside the mount is enough to keep it busy; no file has to be open.
        inside.setWorkingDirectory(dst);
        // Sixty seconds outlast the 30-second wait for the toast, so the process is still inside
        // when the unmount looks.
        inside.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(inside.waitForStarted());

        click(m_view->table()->rowButton(0, QStringLiteral("unmount")));
        // For a folder /tmp/held and process 4321 this reads "/tmp/held was in use and has been
        // detached. Still using it: 4321 (sleep)". The match is on a whole toast text, not a part
        // of one.
        const QString expected = QStringLiteral("%1 was in use and has been detached. Still using it: %2 (sleep)")
                                     .arg(dst)
                                     .arg(inside.processId());
        QTRY_VERIFY_WITH_TIMEOUT(toastTexts().contains(expected), mountTimeout);
        // Checked before the kill: the folder is clean although its user still runs.
        QVERIFY(isCleanFolder(dst));
        inside.kill();
        inside.waitForFinished();
    }

private:
    QString mount(const QString &dst)
    {
        MountSettings settings;
        settings.src = QStringLiteral("/local");
        settings.dst = dst;
        const auto added = [](MountStore *store, MountSettings v) -> QCoro::Task<QString> {
            try {
                co_return (co_await store->add(v))->id();
            } catch (const std::exception &) {
                co_return QString();
            }
        };
        const QString id = QCoro::waitFor(added(m_mounts.get(), settings));
        if (id.isEmpty() ||
            !QTest::qWaitFor([&] { return !offered(m_view->table(), 0, QStringLiteral("open_folder")).isEmpty(); },
                             mountTimeout))
            return {};
        return id;
    }
    QStringList toastTexts() const
    {
        QStringList texts;
        for (const Toast *toast : m_toasts->toasts())
            texts << toast->text();
        return texts;
    }

    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<MountTestEnv> m_env;
    std::unique_ptr<TestHost> m_host;
    std::unique_ptr<Preferences> m_prefs;
    std::unique_ptr<I18n> m_i18n;
    std::unique_ptr<MountStore> m_mounts;
    std::unique_ptr<QWidget> m_window;
    // Both are deleted with m_window in cleanup() and set anew by the next init().
    Toasts *m_toasts = nullptr;
    MountView *m_view = nullptr;
};

QTEST_MAIN(TestMountRowActions)
#include "tst_mountrowactions.moc"
