// The tray as a desktop panel sees it over D-Bus: a StatusNotifierWatcher stand-in (sni.py) on the
// test's own session bus, the real program with rclone, FUSE and the stand-in server. The panel reads
// the menu through com.canonical.dbusmenu, chooses entries there, and reads the icon and tooltip.

#include "app_mounted.h"
#include "tray.h"

#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include <csignal>
#include <functional>

using namespace skein;
using namespace skein::e2e;

namespace {
constexpr int kWait = 60000;

// The program's own text of \a key in \a language, from its tables.
QString tableText(const QString &language, const QString &key, const QString &count = {})
{
    QFile file(QStringLiteral(SKEIN_SOURCE_DIR "/page/src/locales/") + language + QStringLiteral(".json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const auto table = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
    QString text = QString::fromStdString(table.value(key.toStdString(), std::string()));
    text.replace(QStringLiteral("{{count}}"), count);
    return text;
}

// What a panel does, through sni.py: JSON, or null when the call failed.
nlohmann::json panel(const QStringList &args)
{
    QProcess p;
    // Debian's interpreter, which has python3-dbus (the script says so itself).
    p.start(QStringLiteral(SKEIN_SOURCE_DIR "/tests/e2e/sni.py"), args);
    if (!p.waitForFinished(20000) || p.exitCode() != 0)
        return nullptr;
    const QByteArray out = p.readAllStandardOutput();
    return out.trimmed().isEmpty() ? nlohmann::json(true) : nlohmann::json::parse(out.toStdString(), nullptr, false);
}

QString label(const nlohmann::json &entry)
{
    return QString::fromStdString(entry.value("label", std::string()));
}

// The first entry of the menu tree (depth first) that \a match accepts.
const nlohmann::json *findEntry(const nlohmann::json &node, const std::function<bool(const nlohmann::json &)> &match)
{
    if (match(node))
        return &node;
    for (const nlohmann::json &child : node["children"])
        if (const nlohmann::json *found = findEntry(child, match))
            return found;
    return nullptr;
}

bool enabled(const nlohmann::json &entry)
{
    return entry.value("enabled", true);
}

} // namespace

class TestAppTray : public QObject {
    Q_OBJECT

    // Seen by the panel: the item the program registered.
    QString m_item;
    QString m_language;

    QString t(const QString &key, const QString &count = {}) const { return tableText(m_language, key, count); }
    nlohmann::json layout() const { return panel({QStringLiteral("layout"), m_item}); }
    nlohmann::json item() const { return panel({QStringLiteral("item"), m_item, trayEmblemColor().name().mid(1)}); }
    // The largest exported icon pixmap carries the emblem's colour.
    bool emblemShown() const
    {
        const nlohmann::json props = item();
        if (!props.is_object() || !props["IconPixmap"].is_array() || props["IconPixmap"].empty())
            return false;
        nlohmann::json largest = props["IconPixmap"][0];
        for (const auto &pixmap : props["IconPixmap"])
            if (pixmap.value("width", 0) > largest.value("width", 0))
                largest = pixmap;
        return largest.value("matching", 0) > largest.value("width", 0); // a badge, not a stray pixel
    }
    QString toolTip() const
    {
        const nlohmann::json props = item();
        return props.is_object() ? QString::fromStdString(props["ToolTip"].value("title", std::string())) : QString();
    }
    // The mount's submenu, titled with its folder and \a stateKey's text.
    const nlohmann::json *mountEntry(const nlohmann::json &tree, const QString &dst, const QString &stateKey) const
    {
        const QString title = dst + QStringLiteral(" — ") + t(stateKey);
        return findEntry(tree, [&](const nlohmann::json &e) {
            return label(e) == title && e.value("children-display", std::string()) == "submenu";
        });
    }
    // Waits until the mount's submenu shows \a stateKey, then returns the id of its entry \a actionKey.
    int mountAction(const QString &dst, const QString &stateKey, const QString &actionKey) const
    {
        int id = -1;
        const bool found = QTest::qWaitFor(
            [&] {
                const nlohmann::json tree = layout();
                const nlohmann::json *entry = tree.is_object() ? mountEntry(tree, dst, stateKey) : nullptr;
                if (!entry)
                    return false;
                for (const nlohmann::json &child : (*entry)["children"])
                    if (label(child) == t(actionKey) && enabled(child))
                        id = child.value("id", -1);
                return id >= 0;
            },
            kWait);
        return found ? id : -1;
    }
    int topAction(const QString &key) const
    {
        int id = -1;
        const bool found = QTest::qWaitFor(
            [&] {
                const nlohmann::json tree = layout();
                const nlohmann::json *entry =
                    tree.is_object()
                        ? findEntry(tree, [&](const nlohmann::json &e) { return label(e) == t(key) && enabled(e); })
                        : nullptr;
                id = entry ? entry->value("id", -1) : -1;
                return id >= 0;
            },
            kWait);
        return found ? id : -1;
    }
    bool click(int id) const { return !panel({QStringLiteral("click"), m_item, QString::number(id)}).is_null(); }

private Q_SLOTS:
    void initTestCase()
    {
        if (!QFile::exists(QStringLiteral("/dev/fuse")))
            QSKIP("no /dev/fuse here");
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("no session bus (run through scripts/with-display)");
    }

    void panelDrivesTheProgram_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << QStringLiteral("en");
        QTest::newRow("zh-CN") << QStringLiteral("zh-CN");
    }
    void panelDrivesTheProgram()
    {
        QFETCH(QString, language);
        m_language = language;
        QProcess watcher;
        watcher.start(QStringLiteral(SKEIN_SOURCE_DIR "/tests/e2e/sni.py"), {QStringLiteral("watch")});
        QVERIFY(watcher.waitForStarted(10000));
        QVERIFY(
            QTest::qWaitFor([&] { return watcher.canReadLine() && watcher.readLine().startsWith("ready"); }, 20000));
        const auto stopWatcher = qScopeGuard([&watcher] {
            watcher.kill();
            watcher.waitForFinished(5000);
        });

        MountedApp m(QString(), QStringLiteral("off"), language);
        QVERIFY(m.app->start());
        QTRY_VERIFY_WITH_TIMEOUT(m.createStorage(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(m.mountedAndAnswering(), kWait);

        // The program registered its item with the watcher.
        QVERIFY(m.app->waitFor("the tray item", [&] {
            const nlohmann::json items = panel({QStringLiteral("items")});
            for (const auto &entry : items.is_array() ? items : nlohmann::json::array())
                if (entry.value("pid", qint64(0)) == m.app->pid())
                    m_item = QString::fromStdString(entry.value("item", std::string()));
            return !m_item.isEmpty();
        }));

        // Read as a panel reads it before anything was opened (the whole tree, no AboutToShow): the
        // mount's submenu holds its entries already, and again when it is opened.
        const QStringList mountEntries{t(QStringLiteral("unmount")), t(QStringLiteral("open_folder"))};
        const auto labels = [](const nlohmann::json &entry) {
            QStringList out;
            for (const nlohmann::json &child : entry["children"])
                out << label(child);
            return out;
        };
        int submenuId = -1;
        QStringList firstSeen;
        QVERIFY(QTest::qWaitFor(
            [&] {
                const nlohmann::json first = panel({QStringLiteral("first-layout"), m_item});
                const nlohmann::json *entry =
                    first.is_object() ? mountEntry(first, m.dst, QStringLiteral("mount_state_mounted")) : nullptr;
                submenuId = entry ? entry->value("id", -1) : -1;
                if (entry)
                    firstSeen = labels(*entry);
                return entry != nullptr;
            },
            kWait));
        QCOMPARE(firstSeen, mountEntries);
        QCOMPARE(labels(panel({QStringLiteral("submenu"), m_item, QString::number(submenuId)})), mountEntries);

        // The menu: Show first, Quit last (in the page's language), the server's state with Stop, the mount with
        // Unmount and Open folder; labels as a panel shows them (the folder's underscores intact).
        QVERIFY(QTest::qWaitFor(
            [&] {
                const nlohmann::json tree = layout();
                return tree.is_object() && findEntry(tree, [&](const nlohmann::json &e) {
                           return label(e) == t(QStringLiteral("tray_server_running")) && !enabled(e);
                       });
            },
            kWait));
        const nlohmann::json tree = layout();
        const nlohmann::json &top = tree["children"];
        QVERIFY(top.size() > 4);
        QCOMPARE(label(top.front()), t(QStringLiteral("tray_show"))); // in the page's language too
        QCOMPARE(label(top.back()), t(QStringLiteral("tray_quit")));
        QVERIFY(findEntry(tree,
                          [&](const nlohmann::json &e) { return label(e) == t(QStringLiteral("tray_stop_server")); }));
        // One entry opens the window: the host's Show.
        QVERIFY(!findEntry(tree, [&](const nlohmann::json &e) { return label(e) == QStringLiteral("Open window"); }));
        QVERIFY2(m.dst.contains(u'_'), qPrintable(m.dst)); // the folder's name has underscores to keep
        const nlohmann::json *mount = mountEntry(tree, m.dst, QStringLiteral("mount_state_mounted"));
        QVERIFY2(mount, tree.dump(1).c_str());
        QStringList children;
        for (const nlohmann::json &child : (*mount)["children"])
            children << label(child) + (enabled(child) ? QString() : QStringLiteral(" (disabled)"));
        QCOMPARE(children, QStringList({t(QStringLiteral("unmount")), t(QStringLiteral("open_folder"))}));

        // Icon and tooltip: no emblem while all is well.
        QTRY_VERIFY_WITH_TIMEOUT(toolTip().contains(t(QStringLiteral("tray_mounts_up"), QStringLiteral("1"))), kWait);
        QVERIFY(toolTip().contains(t(QStringLiteral("tray_server_running"))));
        QVERIFY(!emblemShown());

        // Unmount, then Mount, chosen on the panel.
        QVERIFY(click(mountAction(m.dst, QStringLiteral("mount_state_mounted"), QStringLiteral("unmount"))));
        QTRY_VERIFY_WITH_TIMEOUT(!isMountPoint(m.dst) && m.mountState() == "not-mounted", kWait);
        // A panel that read the submenu before finds it under the same number, with its new entries.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const nlohmann::json sub = panel({QStringLiteral("submenu"), m_item, QString::number(submenuId)});
                return sub.is_object() && labels(sub).contains(t(QStringLiteral("mount")));
            }(),
            kWait);
        const nlohmann::json afterChange = panel({QStringLiteral("first-layout"), m_item});
        QVERIFY(afterChange.is_object());
        const nlohmann::json *changed = mountEntry(afterChange, m.dst, QStringLiteral("mount_state_not_mounted"));
        QVERIFY(changed);
        QCOMPARE(changed->value("id", -1), submenuId);
        QVERIFY(click(mountAction(m.dst, QStringLiteral("mount_state_not_mounted"), QStringLiteral("mount"))));
        QTRY_VERIFY_WITH_TIMEOUT(m.mountedAndAnswering(), kWait);
        QVERIFY(mountAction(m.dst, QStringLiteral("mount_state_mounted"), QStringLiteral("open_folder")) >= 0);

        // The server dies: the emblem shows, the tooltip says why, the mount waits for the server.
        const QList<qint64> servers = m.app->servers();
        QCOMPARE(servers.size(), 1);
        ::kill(static_cast<pid_t>(servers.first()), SIGKILL);
        QVERIFY(m.app->waitFor("the emblem", [&] { return emblemShown(); }));
        QTRY_VERIFY_WITH_TIMEOUT(toolTip().contains(t(QStringLiteral("tray_problem_server"))), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(
            toolTip().contains(t(QStringLiteral("tray_problem_mount_waiting")).section(u'{', 0, 0) + m.dst), kWait);
        QVERIFY(mountAction(m.dst, QStringLiteral("mount_state_waiting"), QStringLiteral("unmount")) >= 0);

        // Start server from the panel: the server runs, the mount is back, the emblem goes.
        QVERIFY(click(topAction(QStringLiteral("tray_start_server"))));
        QTRY_VERIFY_WITH_TIMEOUT(m.serverState() == "running", kWait);
        QTRY_VERIFY_WITH_TIMEOUT(m.mountedAndAnswering(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!emblemShown(), kWait);
        QVERIFY(!toolTip().contains(t(QStringLiteral("tray_problem_server"))));

        QCOMPARE(m.app->command({QStringLiteral("--quit")}).code, 0);
        QVERIFY(m.app->process().waitForFinished(kWait));
        QVERIFY(!isMountPoint(m.dst));
    }
};

QTEST_GUILESS_MAIN(TestAppTray)
#include "app_tray.moc"
