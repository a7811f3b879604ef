// The program in Debian's xfce4-panel, under xfwm4, driven by real pointer and key events (xdotool):
// the icon in the panel's tray over StatusNotifierItem (panel first) and over XEmbed (a panel that
// comes later and only offers its X11 tray to the program), a click showing and hiding the window,
// the menu's entries acting, and the emblem on screen after a killed server but not after a Stop.
// The panel and its settings store (xfconfd) run on a session bus of the test's own, started with
// the test's private configuration folder, which holds the panel's layout: one panel, its tray only.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

namespace {
constexpr int kWait = 20000;
constexpr int kPanelHeight = 32;
const QRect kPanelStrip(0, 0, 640, kPanelHeight); // the panel's left half: its tray
const QString kSni = QStringLiteral(SKEIN_SOURCE_DIR "/tests/e2e/sni.py");
const QColor kEmblem(0xd9, 0x30, 0x25); // the tray's attention badge

const char *const kPanelLayout = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="icon-size" type="uint" value="24"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)";

QByteArray output(const QString &program, const QStringList &args, const QProcessEnvironment &env, int *code = nullptr)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    const bool done = p.waitForFinished(20000);
    if (code)
        *code = done && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return done && p.exitCode() == 0 ? p.readAllStandardOutput().trimmed() : QByteArray();
}

struct Helper {
    QProcess process;
    ~Helper()
    {
        process.kill();
        process.waitForFinished(5000);
    }
};

bool near(QRgb pixel, const QColor &color)
{
    return std::abs(qRed(pixel) - color.red()) < 40 && std::abs(qGreen(pixel) - color.green()) < 40 &&
           std::abs(qBlue(pixel) - color.blue()) < 40;
}
} // namespace

class TestXfcePanel : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;
    QProcessEnvironment m_env;      // the program's
    QProcessEnvironment m_panelEnv; // the panel's, on its own bus
    std::vector<std::unique_ptr<Helper>> m_helpers;
    QProcess *m_app = nullptr;
    const QString m_program = QStringLiteral(SKEIN_BIN_DIR "/skein-desktop");

    QProcess &helper(const QString &program, const QStringList &args, const QProcessEnvironment &env)
    {
        m_helpers.push_back(std::make_unique<Helper>());
        QProcess &p = m_helpers.back()->process;
        p.setProcessEnvironment(env);
        p.start(program, args);
        return p;
    }
    bool startPanelBus()
    {
        QProcess &bus = helper(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"}, m_env);
        if (!QTest::qWaitFor([&] { return bus.canReadLine(); }, kWait))
            return false;
        m_panelEnv = m_env;
        m_panelEnv.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromLatin1(bus.readLine().trimmed()));
        return true;
    }
    bool startWindowManager()
    {
        helper(QStringLiteral("xfwm4"), {QStringLiteral("--compositor=off")}, m_panelEnv);
        return QTest::qWaitFor(
            [this] {
                return output("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}, m_env).contains("window id");
            },
            kWait);
    }
    void startPanel() { helper(QStringLiteral("xfce4-panel"), {}, m_panelEnv); }
    void launch(const QProcessEnvironment &env)
    {
        m_app = new QProcess(this);
        m_app->setProcessEnvironment(env);
        m_app->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_app->start(m_program, {});
    }
    QString window() const
    {
        return QString::fromLatin1(
            output("xdotool", {"search", "--name", "^Skein Desktop$"}, m_env).split('\n').value(0));
    }
    QString wmState(const QString &id) const
    {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("window state: (\\w+)"))
                .match(QString::fromLatin1(output("xprop", {"-id", id, "WM_STATE"}, m_env)));
        return m.hasMatch() ? m.captured(1) : QStringLiteral("Withdrawn");
    }
    bool shownAndActive(const QString &id) const
    {
        return wmState(id) == QLatin1String("Normal") &&
               output("xdotool", {"getactivewindow", "getwindowpid"}, m_env) == QByteArray::number(m_app->processId());
    }
    // The program's item as the panel's watcher lists it.
    bool registered() const
    {
        const QByteArray json = output(kSni, {QStringLiteral("items")}, m_panelEnv);
        return json.contains(QByteArray("\"pid\": ") + QByteArray::number(m_app->processId()));
    }
    // A small window of the program's own, shown: its icon docked in an X11 tray.
    bool dockedOverXEmbed() const
    {
        for (const QByteArray &w :
             output("xdotool", {"search", "--onlyvisible", "--pid", QString::number(m_app->processId())}, m_env)
                 .split('\n')) {
            const QByteArray info = output("xwininfo", {"-id", QString::fromLatin1(w)}, m_env);
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral("Width: (\\d+)\\s+Height: (\\d+)")).match(QString::fromLatin1(info));
            if (m.hasMatch() && m.captured(1).toInt() <= kPanelHeight && m.captured(2).toInt() <= kPanelHeight)
                return true;
        }
        return false;
    }
    // The screen, or its part \a part (then at its origin), saved under \a name to be looked at.
    QImage screen(const QString &name = {}, const QRect &part = {}) const
    {
        const QString file =
            name.isEmpty()
                ? m_tmp->filePath(QStringLiteral("screen.png"))
                : QDir(QStringLiteral(SKEIN_BIN_DIR "/..")).absoluteFilePath("tests/xfce_panel-" + name + ".png");
        QStringList args{"-display", m_env.value("DISPLAY"), "-window", "root"};
        if (!part.isEmpty())
            args << "-crop"
                 << QStringLiteral("%1x%2+%3+%4").arg(part.width()).arg(part.height()).arg(part.x()).arg(part.y());
        QProcess::execute(QStringLiteral("import"), args << file);
        if (!name.isEmpty())
            qInfo().noquote() << "screenshot:" << file;
        return QImage(file).convertToFormat(QImage::Format_RGB32);
    }
    // Where the icon is drawn in the panel: what differs from the panel's own colour (its far end).
    QRect icon() const
    {
        const QImage shot = screen({}, kPanelStrip);
        if (shot.isNull())
            return {};
        const QRgb background = shot.pixel(shot.width() - 2, kPanelHeight / 2);
        QRect box;
        for (int y = 2; y < kPanelHeight - 2; ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (!near(shot.pixel(x, y), QColor(background)))
                    box |= QRect(x, y, 1, 1);
        return box.width() >= 8 && box.height() >= 8 ? box : QRect();
    }
    bool emblemOnScreen() const
    {
        const QRect box = icon();
        if (box.isEmpty())
            return false;
        const QImage shot = screen({}, kPanelStrip);
        int count = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                count += near(shot.pixel(x, y), kEmblem) ? 1 : 0;
        return count >= 4;
    }
    bool input(const QStringList &args) const
    {
        int code = -1;
        output("xdotool", args, m_env, &code);
        return code == 0;
    }
    // A click on the icon, at its centre or a quarter of its width to the left (-1) or right (1).
    bool clickIcon(int button, int side = 0)
    {
        const QRect box = icon();
        return !box.isEmpty() && input({"mousemove", QString::number(box.center().x() + side * box.width() / 4),
                                        QString::number(box.center().y()), "click", QString::number(button)});
    }
    // Opens the icon's menu with a right click and picks an entry with the keyboard: \a keys
    // presses of \a key from the top (Down) or the bottom (Up), then Return.
    bool choose(const QString &key, int keys)
    {
        // Keys go to the menu once it is drawn, over what was below the panel: looked at low in the
        // menu, below where a balloon from the icon shows.
        const QRect box = icon();
        const QRect inMenu(box.center().x() + 20, kPanelHeight + 110, 1, 1);
        const QRgb before = screen({}, inMenu).pixel(0, 0);
        if (!clickIcon(3))
            return false;
        if (!QTest::qWaitFor([&] { return screen({}, inMenu).pixel(0, 0) != before; }, kWait)) {
            screen(QStringLiteral("no-menu"));
            return false;
        }
        for (int i = 0; i < keys; ++i)
            if (!input({"key", "--delay", "100", key}))
                return false;
        return input({"key", "--delay", "100", "Return"});
    }
    QJsonObject status() const
    {
        QJsonObject out =
            QJsonDocument::fromJson(output(m_program, {QStringLiteral("--status")}, m_app->processEnvironment()))
                .object();
        return out.value("server").toObject();
    }

private Q_SLOTS:
    void init()
    {
        m_tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tmp->isValid());
        const QString xfconf = m_tmp->filePath("home/.config/xfce4/xfconf/xfce-perchannel-xml");
        QVERIFY(QDir().mkpath(xfconf));
        QFile layout(xfconf + QStringLiteral("/xfce4-panel.xml"));
        QVERIFY(layout.open(QIODevice::WriteOnly));
        layout.write(kPanelLayout);
        layout.close();
        // The server on a port of its own: the machine may run others.
        const QString data = m_tmp->filePath("home/.local/share/app.skein.desktop");
        QVERIFY(QDir().mkpath(data));
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        QFile config(data + QStringLiteral("/config.json"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral(R"({"scheme": {"http_port": %1}})").arg(probe.serverPort()).toUtf8());
        config.close();
        probe.close();
        QDir(m_tmp->path()).mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(m_tmp->filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert("HOME", m_tmp->filePath("home"));
        m_env.insert("XDG_CONFIG_HOME", m_tmp->filePath("home/.config"));
        m_env.insert("XDG_DATA_HOME", m_tmp->filePath("home/.local/share"));
        m_env.insert("XDG_CACHE_HOME", m_tmp->filePath("home/.cache"));
        m_env.insert("XDG_RUNTIME_DIR", m_tmp->filePath("runtime"));
        m_env.insert("LANG", "C.UTF-8");
        m_env.remove("SESSION_MANAGER");
    }
    void cleanup()
    {
        if (m_app) {
            if (m_app->state() != QProcess::NotRunning) {
                output(m_program, {QStringLiteral("--quit")}, m_app->processEnvironment());
                if (!m_app->waitForFinished(kWait))
                    m_app->kill();
                m_app->waitForFinished(5000);
            }
            delete m_app;
            m_app = nullptr;
        }
        m_helpers.clear();
    }

    void panelDrivesTheProgram_data()
    {
        QTest::addColumn<bool>("panelFirst");
        QTest::newRow("StatusNotifierItem, panel first") << true;
        QTest::newRow("XEmbed, panel later") << false;
    }
    void panelDrivesTheProgram()
    {
        QFETCH(bool, panelFirst);
        const QString row = panelFirst ? QStringLiteral("sni") : QStringLiteral("xembed");
        QVERIFY(startPanelBus());
        QVERIFY(startWindowManager());
        if (panelFirst) {
            // Over the panel's bus, where its watcher is.
            startPanel();
            QVERIFY(QTest::qWaitFor(
                [this] {
                    int code = -1;
                    output(kSni, {QStringLiteral("items")}, m_panelEnv, &code);
                    return code == 0;
                },
                kWait));
            launch(m_panelEnv);
        } else {
            // On a bus without the panel: only its X11 tray reaches the program.
            launch(m_env);
        }
        QString id;
        QVERIFY(QTest::qWaitFor([&] { return !(id = window()).isEmpty() && shownAndActive(id); }, kWait));
        if (panelFirst) {
            QTRY_VERIFY_WITH_TIMEOUT(registered(), kWait);
        } else {
            startPanel();
            QTRY_VERIFY_WITH_TIMEOUT(dockedOverXEmbed(), kWait);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!icon().isEmpty(), kWait);
        screen(row + QStringLiteral("-icon"));
        QVERIFY(!emblemOnScreen());

        // A click hides the shown, active window; the next shows it again. The two are further apart
        // than a double click's distance: each is a click of its own.
        QVERIFY(clickIcon(1, -1));
        QTRY_COMPARE_WITH_TIMEOUT(wmState(id), QStringLiteral("Withdrawn"), kWait);
        QVERIFY(clickIcon(1, 1));
        QTRY_VERIFY_WITH_TIMEOUT(shownAndActive(id), kWait);

        // Minimised, the menu's Show (its first entry) brings it back.
        QVERIFY(input({"windowminimize", "--sync", id}));
        QTRY_COMPARE_WITH_TIMEOUT(wmState(id), QStringLiteral("Iconic"), kWait);
        QVERIFY(choose(QStringLiteral("Down"), 1));
        QTRY_VERIFY_WITH_TIMEOUT(shownAndActive(id), kWait);
        screen(row + QStringLiteral("-restored"));

        // Stop server (the second entry one can choose): stopped, and no emblem for it.
        QTRY_COMPARE_WITH_TIMEOUT(status().value("state").toString(), QStringLiteral("running"), kWait);
        QVERIFY(choose(QStringLiteral("Down"), 2));
        QTRY_COMPARE_WITH_TIMEOUT(status().value("state").toString(), QStringLiteral("stopped"), kWait);
        QVERIFY(!emblemOnScreen());
        // Start server, in the same place: running again.
        QVERIFY(choose(QStringLiteral("Down"), 2));
        QTRY_COMPARE_WITH_TIMEOUT(status().value("state").toString(), QStringLiteral("running"), kWait);

        // A killed server: the emblem shows on the panel.
        const int server = status().value("pid").toInt();
        QVERIFY(server > 0);
        QCOMPARE(::kill(server, SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(emblemOnScreen(), kWait);
        screen(row + QStringLiteral("-emblem"));

        // Quit, the menu's last entry.
        QVERIFY(choose(QStringLiteral("Up"), 1));
        QVERIFY(m_app->waitForFinished(kWait));
        QCOMPARE(m_app->exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestXfcePanel)
#include "xfce_panel.moc"
