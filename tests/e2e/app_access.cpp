// The program as a screen reader and a keyboard-only user meet it: built like the composition root,
// in-process, on a real display with its own accessibility bus. atspi_tree.py reads the program's AT-SPI
// tree from outside while this process keeps answering; keys are real X key events (xdotool).

#include "api/serverapi.h"
#include "desktophost.h"
#include "locales/i18n.h"
#include "logs/logmodel.h"
#include "mainwindow.h"
#include "mounts/mountstate.h"
#include "mounts/mountstore.h"
#include "server/serverstore.h"
#include "session/session.h"
#include "settings/preferences.h"
#include "settle.h"
#include "shell/busybutton.h"
#include "shell/logfindbar.h"
#include "shell/logview.h"
#include "shell/mainlayout.h"
#include "shell/pageframe.h"
#include "tabs.h"
#include "testhost.h"
#include "tray.h"
#include "views/home/page.h"
#include "views/home/passworddialog.h"
#include "views/mount/mountdialogs.h"
#include "views/mount/mountform.h"
#include "views/mount/page.h"
#include "views/settings/page.h"
#include "views/settings/updatedialog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTabBar>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <vector>

using namespace skein;

namespace {
constexpr int kWait = 60000;

int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Runs a helper to its end while this process keeps answering the accessibility bus.
QByteArray runWhileAnswering(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!QTest::qWaitFor([&p] { return p.state() == QProcess::NotRunning; }, kWait)) {
        p.kill();
        p.waitForFinished();
    }
    const QByteArray err = p.readAllStandardError();
    if (!err.isEmpty())
        qWarning("%s", err.constData());
    return p.readAllStandardOutput();
}

// What shows on screen of this process, as a screen reader reads it over AT-SPI, parents first;
// each object with "where": the roles and names from the window down, for a failure's message.
std::vector<nlohmann::json> accessibleObjects()
{
    // Debian's interpreter, which has the AT-SPI bindings (the script says so itself).
    const QByteArray out = runWhileAnswering(
        QStringLiteral(SKEIN_SOURCE_DIR "/tests/support/atspi_tree.py"),
        {QStringLiteral("--pid"), QString::number(QCoreApplication::applicationPid()), QStringLiteral("--showing-only"),
         QStringLiteral("--timeout"), QString::number(kWait / 2000)});
    std::vector<nlohmann::json> objects;
    std::vector<std::string> where;
    for (const QByteArray &line : out.split('\n')) {
        nlohmann::json object = nlohmann::json::parse(line.toStdString(), nullptr, false);
        if (!object.is_object() || !object.contains("depth"))
            continue;
        where.resize(std::min<std::size_t>(where.size(), object.value("depth", 0)));
        where.push_back(object.value("role", "") + ":" + object.value("name", ""));
        object["where"] = where;
        objects.push_back(std::move(object));
    }
    return objects;
}

// Each control on screen that takes the keyboard focus but has no name; null when nothing was read.
nlohmann::json unnamedControls(const std::vector<nlohmann::json> &objects)
{
    if (objects.empty())
        return nullptr;
    nlohmann::json found = nlohmann::json::array();
    for (const nlohmann::json &object : objects) {
        const QString name = QString::fromStdString(object.value("name", "")).trimmed();
        if (object.value("focusable", false) && object.value("showing", false) && name.isEmpty())
            found.push_back({{"role", object.value("role", "")}, {"where", object["where"]}});
    }
    return found;
}

// Words a Chinese screen reader may read in Latin letters: product and program names, the server's
// driver names, system names and key names.
const QStringList kLatinWords = {
    QStringLiteral("Skein"),  QStringLiteral("Desktop"), QStringLiteral("rclone"),  QStringLiteral("Github"),
    QStringLiteral("GitHub"), QStringLiteral("WebDAV"),  QStringLiteral("FTP"),     QStringLiteral("SFTP"),
    QStringLiteral("Local"),  QStringLiteral("Alias"),   QStringLiteral("fuse3"),   QStringLiteral("FUSE"),
    QStringLiteral("Linux"),  QStringLiteral("Debian"),  QStringLiteral("RedHat"),  QStringLiteral("Arch"),
    QStringLiteral("HTTP"),   QStringLiteral("HTTPS"),   QStringLiteral("URL"),     QStringLiteral("cron"),
    QStringLiteral("Ctrl"),   QStringLiteral("Shift"),   QStringLiteral("F3"),      QStringLiteral("Enter"),
    QStringLiteral("Esc"),    QStringLiteral("VFS"),     QStringLiteral("sudo"),    QStringLiteral("apt"),
    QStringLiteral("yum"),    QStringLiteral("pacman"),  QStringLiteral("install"), QStringLiteral("English"),
    QStringLiteral("Alt"),
};

// \a name holds English, once what may stay in Latin letters is taken out: the words above, the
// server's own words, paths, addresses, versions, numbers and command options.
bool readsEnglish(const QString &name, const QStringList &serverWords)
{
    static const QRegularExpression token(QStringLiteral("[A-Za-z][A-Za-z0-9_.:/~+-]*|[/~.][^\\s]*"));
    static const QRegularExpression letters(QStringLiteral("[A-Za-z]{2,}"));
    QRegularExpressionMatchIterator it = token.globalMatch(name);
    while (it.hasNext()) {
        const QString word = it.next().captured();
        if (word.contains(u'/') || word.contains(u'\\') || word.startsWith(u'~') || word.startsWith(u'-') ||
            word.contains(QStringLiteral("://")) || (word.startsWith(u'v') && word.size() > 1 && word.at(1).isDigit()))
            continue;
        // Server values (native_proxy) and keys (Ctrl+F, Shift+Enter).
        if (word.contains(u'_'))
            continue;
        const QStringList keys = word.split(u'+');
        if (keys.size() > 1 && std::all_of(keys.begin(), keys.end(), [](const QString &k) {
                return k.size() <= 1 || kLatinWords.contains(k, Qt::CaseInsensitive);
            }))
            continue;
        QString bare = word;
        while (!bare.isEmpty() && !bare.back().isLetterOrNumber())
            bare.chop(1);
        if (kLatinWords.contains(bare, Qt::CaseInsensitive) || serverWords.contains(bare, Qt::CaseInsensitive))
            continue;
        if (letters.match(bare).hasMatch())
            return true;
    }
    return false;
}

// What a screen reader would read wrongly on screen: a name or description with a control character
// in it (an escape code of the log, a stray line feed) and, in Chinese, a control named in English.
// Log rows, table cells and labels hold server and log text, which stays as it came.
nlohmann::json misreadNames(const std::vector<nlohmann::json> &objects, bool chinese, const QStringList &serverWords)
{
    nlohmann::json found = nlohmann::json::array();
    for (const nlohmann::json &object : objects) {
        if (!object.value("showing", false))
            continue;
        for (const char *field : {"name", "description"}) {
            const QString text = QString::fromStdString(object.value(field, ""));
            const bool control = std::any_of(text.begin(), text.end(), [](QChar c) {
                return (c.unicode() < 0x20 && c != u'\n' && c != u'\t') || (c.unicode() >= 0x7f && c.unicode() < 0xa0);
            });
            if (control)
                found.push_back(
                    {{"control character in", field}, {"text", text.toStdString()}, {"where", object["where"]}});
        }
        const std::string role = object.value("role", "");
        // Labels show text (a path, a user name the server chose); a selectable one takes the focus too.
        if (!chinese || role == "list item" || role == "table cell" || role == "column header" || role == "label")
            continue;
        const QString name = QString::fromStdString(object.value("name", ""));
        if (object.value("focusable", false) && readsEnglish(name, serverWords))
            found.push_back({{"English", name.toStdString()}, {"role", role}, {"where", object["where"]}});
    }
    return found;
}

// The names of the objects of \a role on screen.
nlohmann::json atspiRole(const QString &role)
{
    nlohmann::json names = nlohmann::json::array();
    for (const nlohmann::json &object : accessibleObjects())
        if (object.value("role", "") == role.toStdString())
            names.push_back(object.value("name", ""));
    return names;
}

void key(const QString &keys)
{
    runWhileAnswering(QStringLiteral("xdotool"),
                      {QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("40"), keys});
}

void type(const QString &text)
{
    runWhileAnswering(QStringLiteral("xdotool"),
                      {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
}

QString focusName()
{
    const QWidget *w = QApplication::focusWidget();
    return w ? QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(w->metaObject()->className()), w->objectName())
             : QStringLiteral("nothing");
}

// The whole program, as app/main.cpp builds it, with a stand-in server that has a Local storage.
struct WholeProgram {
    QTemporaryDir root;
    std::unique_ptr<Tray> tray;
    std::unique_ptr<test::TestHost> host;
    std::unique_ptr<Preferences> prefs;
    std::unique_ptr<I18n> i18n;
    std::unique_ptr<Session> session;
    std::unique_ptr<MainWindow> window;
    PageFrame *page = nullptr;

    WholeProgram(const QString &language, bool withMount)
    {
        const QString data = root.filePath(QStringLiteral("data"));
        QDir().mkpath(data);
        QDir().mkpath(root.filePath(QStringLiteral("storage")));
        QDir().mkpath(root.filePath(QStringLiteral("mnt")));
        QFile config(data + QStringLiteral("/config.json"));
        config.open(QIODevice::WriteOnly);
        config.write(QStringLiteral(R"({"scheme": {"http_port": %1}})").arg(freePort()).toUtf8());
        config.close();
        tray = std::make_unique<Tray>();
        host = std::make_unique<test::TestHost>(root.path());
        host->storageSet(Preferences::languageKey, language);
        if (withMount) {
            MountRecord record;
            record.id = QStringLiteral("m1");
            record.settings.src = QStringLiteral("/");
            record.settings.dst = mountPoint(QStringLiteral("seeded"));
            host->storageSet(QStringLiteral("mount"), mountStateToStored(MountState{{record}, true}));
        }
        host->setTray(tray.get());
        prefs = std::make_unique<Preferences>(*host);
        i18n = std::make_unique<I18n>(*host, *prefs);
        session = std::make_unique<Session>(*host, *prefs, *i18n);
        window = std::make_unique<MainWindow>();
        tray->attach(window.get());
        host->setMainWindow(window.get());
        page = new PageFrame(*session);
        page->setModules(programTabs());
        window->setContent(page);
        page->start();
        session->start();
    }
    ~WholeProgram()
    {
        if (session)
            QCoro::waitFor(session->stop());
        window.reset();
        session.reset();
    }
    QString mountPoint(const QString &name) const
    {
        QDir().mkpath(root.filePath(name));
        return root.filePath(name);
    }
    bool ready() const { return page->state() == PageFrame::State::Ready && session->server().pid() != -1; }
    MainLayout *layout() const { return page->mainLayout(); }
    // The words of the storage fields the server offers that the tables have no words for: the
    // form shows the server's own name for them.
    QStringList serverFieldWords() const
    {
        QStringList words;
        const QString prefix = QStringLiteral("fieldControl_");
        for (const QWidget *w : window->findChildren<QWidget *>()) {
            if (!w->objectName().startsWith(prefix))
                continue;
            const QString key = QStringLiteral("storage_field_") + w->objectName().mid(prefix.size());
            if (i18n->translate(key) == key)
                words << w->objectName().mid(prefix.size()).split(u'_');
        }
        return words;
    }
    template <typename T> T *view(const char *key) const
    {
        return qobject_cast<T *>(layout()->view(QString::fromLatin1(key)));
    }
    // The storage the mounts read: a Local one at /local.
    bool createStorage()
    {
        const nlohmann::ordered_json addition{
            {"root_folder_path", root.filePath(QStringLiteral("storage")).toStdString()}};
        const nlohmann::ordered_json body{{"mount_path", "/local"}, {"driver", "Local"}, {"addition", addition.dump()}};
        const auto settled = QCoro::waitFor(test::settleTask(createStorage(session->server(), body)));
        if (settled.error)
            qWarning("%s", qPrintable(*settled.error));
        return !settled.error;
    }
    static QCoro::Task<std::optional<nlohmann::ordered_json>> createStorage(ServerStore &server,
                                                                            nlohmann::ordered_json body)
    {
        return skein::createStorage(server, std::move(body));
    }
};

} // namespace

class TestAppAccess : public QObject {
    Q_OBJECT

    // Every control on screen that takes the focus has a name; says where one has none. No name holds a
    // control character, and in Chinese none is English.
    static void everyFocusableNamed(const char *where, bool chinese, const QStringList &serverWords = {})
    {
        const std::vector<nlohmann::json> objects = accessibleObjects();
        const nlohmann::json unnamed = unnamedControls(objects);
        QVERIFY2(unnamed.is_array(), where);
        QVERIFY2(unnamed.empty(), (std::string(where) + ": " + unnamed.dump(1)).c_str());
        const nlohmann::json misread = misreadNames(objects, chinese, serverWords);
        QVERIFY2(misread.empty(), (std::string(where) + ": " + misread.dump(1)).c_str());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("no session bus (run through scripts/with-display)");
    }

    void namesEverywhere_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << QStringLiteral("en");
        QTest::newRow("zh-CN") << QStringLiteral("zh-CN");
    }
    void namesEverywhere()
    {
        QFETCH(QString, language);
        const bool chinese = language == QLatin1String("zh-CN");
        WholeProgram p(language, true);
        QTRY_VERIFY_WITH_TIMEOUT(p.ready(), kWait);
        QVERIFY(QTest::qWaitForWindowExposed(p.window.get()));

        for (const char *tab : {"home", "mount", "storage", "settings"}) {
            p.layout()->select(QString::fromLatin1(tab));
            QTest::qWait(200); // drawn and announced before it is read
            everyFocusableNamed(tab, chinese, p.serverFieldWords());
        }

        // The dialogs and the find rows.
        p.layout()->select(QStringLiteral("home"));
        auto *home = p.view<HomeView>("home");
        home->logView()->openFind();
        everyFocusableNamed("server log, find row open", chinese);
        home->logView()->closeFind();
        home->passwordDialog()->open();
        everyFocusableNamed("password dialog", chinese);
        home->passwordDialog()->dismiss();

        p.layout()->select(QStringLiteral("mount"));
        auto *mount = p.view<MountView>("mount");
        mount->createDialog()->openFor(nullptr);
        everyFocusableNamed("mount form", chinese);
        mount->createDialog()->dismiss();
        mount->logDialog()->openFor(p.session->mounts().find(QStringLiteral("m1")));
        everyFocusableNamed("mount log", chinese);
        mount->logDialog()->findChild<LogView *>()->openFind();
        everyFocusableNamed("mount log, find row open", chinese);
        mount->logDialog()->dismiss();

        p.layout()->select(QStringLiteral("settings"));
        auto *settings = p.view<SettingsView>("settings");
        settings->updateDialog()->offer(UpdateInfo{QStringLiteral("9.9.9"), QStringLiteral("1.0.0"), {}, {}, {}});
        everyFocusableNamed("update dialog", chinese);
        settings->updateDialog()->dismiss();

        // The result page of the password dialog, with its copy boxes.
        p.layout()->select(QStringLiteral("home"));
        home->passwordDialog()->open();
        home->passwordButton()->setFocus();
        home->passwordDialog()->findChild<BusyButton *>()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!home->passwordDialog()->isBusy(), kWait);
        everyFocusableNamed("password dialog, new password shown", chinese);
        home->passwordDialog()->dismiss();
    }

    // A change nobody asked for reaches a screen reader as a notification, in the active language.
    void unaskedChangeIsAnnounced()
    {
        WholeProgram p(QStringLiteral("zh-CN"), false);
        QTRY_VERIFY_WITH_TIMEOUT(p.ready(), kWait);
        ::kill(pid_t(p.session->server().pid()), SIGKILL);
        QTRY_COMPARE_WITH_TIMEOUT(p.session->server().pid(), qint64(-1), kWait);
        const QString said = p.i18n->translate(QStringLiteral("tray_problem_server"));
        QVERIFY(QTest::qWaitFor(
            [&] {
                const nlohmann::json names = atspiRole(QStringLiteral("notification"));
                return names.is_array() && std::find(names.begin(), names.end(), said.toStdString()) != names.end();
            },
            kWait));
    }

    // Each action with the keyboard alone, real key events on the real window: the server stopped
    // and started, a mount added, its log opened and searched, the tabs switched by their shortcuts,
    // a button pressed by Return, the language changed.
    void keyboardOnly()
    {
        WholeProgram p(QStringLiteral("en"), false);
        QTRY_VERIFY_WITH_TIMEOUT(p.ready(), kWait);
        QVERIFY(QTest::qWaitForWindowActive(p.window.get()));
        QVERIFY(p.createStorage());
        ServerStore &server = p.session->server();
        MountStore &mounts = p.session->mounts();
        const QString dst = p.mountPoint(QStringLiteral("keyboard"));
        QVERIFY(!server.starting());

        // Tab (or Shift+Tab) until the focus is on the control named \a name, as a user would.
        const auto tabTo = [](const QString &name, const QString &keys = QStringLiteral("Tab")) {
            for (int i = 0; i < 80; ++i) {
                const QWidget *w = QApplication::focusWidget();
                if (w && w->objectName() == name)
                    return true;
                key(keys);
            }
            return false;
        };
        const auto tabToTab = [&](const char *tab) {
            // The tab bar takes the focus by Tab; arrows move between the tabs.
            if (!tabTo(QStringLiteral("navTabs")))
                return false;
            for (int i = 0; i < 4 && p.layout()->selectedKey() != QLatin1String(tab); ++i)
                key(QStringLiteral("Right"));
            return p.layout()->selectedKey() == QLatin1String(tab);
        };
        const auto findRow = [&] { return p.view<MountView>("mount")->logDialog()->findChild<LogFindBar *>(); };

        struct Step {
            const char *what;
            std::function<bool()> keys;
            std::function<bool()> done;
        };
        const std::vector<Step> steps = {
            {"stop the server", [&] { return tabTo(QStringLiteral("startStop")) && (key("space"), true); },
             [&] { return server.pid() == -1 && !server.starting(); }},
            {"start the server", [&] { return (key("space"), true); }, [&] { return server.pid() != -1; }},
            {"open the Mount tab", [&] { return tabToTab("mount"); }, [&] { return true; }},
            {"open the new mount form", [&] { return tabTo(QStringLiteral("newMount")) && (key("space"), true); },
             [&] { return p.view<MountView>("mount")->createDialog()->isVisible(); }},
            {"fill in and submit the form",
             [&] {
                 // The form opens on its first field.
                 const QWidget *field = QApplication::focusWidget();
                 if (!field || field->objectName() != QLatin1String("src"))
                     return false;
                 type(QStringLiteral("/local"));
                 key(QStringLiteral("Tab"));
                 type(dst);
                 return tabTo(QStringLiteral("submit")) && (key("space"), true);
             },
             [&] {
                 return mounts.mounts().size() == 1 && mounts.mounts().first()->health() == MountHealth::Mounted &&
                        !p.view<MountView>("mount")->createDialog()->isVisible();
             }},
            {"open the mount's log", [&] { return tabTo(QStringLiteral("log")) && (key("space"), true); },
             [&] { return p.view<MountView>("mount")->logDialog()->isVisible(); }},
            {"find a word in it",
             [&] {
                 key(QStringLiteral("ctrl+f"));
                 if (!QTest::qWaitFor([&] { return findRow() && findRow()->isVisible(); }, 5000))
                     return false;
                 type(QStringLiteral("mount"));
                 key(QStringLiteral("Return"));
                 return true;
             },
             [&] {
                 const QLabel *count = findRow()->findChild<QLabel *>(QStringLiteral("logFindCount"));
                 return count && count->text().contains(QStringLiteral(" of "));
             }},
            {"close the find row, then the log", [&] { return (key("Escape"), key("Escape"), true); },
             [&] { return !p.view<MountView>("mount")->logDialog()->isVisible(); }},
            {"Ctrl+Tab: the next tab", [&] { return (key("ctrl+Tab"), true); },
             [&] { return p.layout()->selectedKey() == QLatin1String("storage"); }},
            {"Ctrl+Shift+Tab: the tab before", [&] { return (key("ctrl+shift+Tab"), true); },
             [&] { return p.layout()->selectedKey() == QLatin1String("mount"); }},
            {"Ctrl+Page Down: the next tab", [&] { return (key("ctrl+Next"), true); },
             [&] { return p.layout()->selectedKey() == QLatin1String("storage"); }},
            {"Ctrl+Page Up: the tab before", [&] { return (key("ctrl+Prior"), true); },
             [&] { return p.layout()->selectedKey() == QLatin1String("mount"); }},
            {"Return on the focused New opens the form",
             [&] { return tabTo(QStringLiteral("newMount")) && (key("Return"), true); },
             [&] { return p.view<MountView>("mount")->createDialog()->isVisible(); }},
            {"Escape closes it", [&] { return (key("Escape"), true); },
             [&] { return !p.view<MountView>("mount")->createDialog()->isVisible(); }},
            {"change the language",
             [&] {
                 if (!tabToTab("settings") || !tabTo(QStringLiteral("languageButton")))
                     return false;
                 // The button's menu runs a loop of its own until it closes, so the keys that open it,
                 // move in it and choose go in one run (this process answers them from inside it). The
                 // menu opens with nothing chosen: the first Down is English, the second Chinese.
                 runWhileAnswering(QStringLiteral("xdotool"),
                                   {QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("600"),
                                    QStringLiteral("space"), QStringLiteral("Down"), QStringLiteral("Down"),
                                    QStringLiteral("Return")});
                 return true;
             },
             [&] { return p.i18n->language() == QLatin1String("zh-CN"); }},
        };
        for (const Step &step : steps) {
            QVERIFY2(step.keys(), qPrintable(QStringLiteral("%1: the focus stays on %2").arg(step.what, focusName())));
            QVERIFY2(QTest::qWaitFor(step.done, kWait),
                     qPrintable(QStringLiteral("%1 did not happen; the focus is on %2").arg(step.what, focusName())));
        }
    }
};

int main(int argc, char **argv)
{
    // Qt joins the accessibility bus by itself only when a screen reader asks for it.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    QApplication app(argc, argv);
    TestAppAccess test;
    return QTest::qExec(&test, argc, argv);
}

#include "app_access.moc"
