// The program on Wayland: Debian's sway, headless, with waybar as the panel, started after the program.
// The window is a Wayland client of sway; its icon comes into waybar's tray; a click there (a real
// pointer event, through wlpointer.py's virtual pointer) hides the shown window and shows it again.
// sway refuses to run as root: run by root, the test starts it as nobody, in a folder of nobody's.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <unistd.h>

namespace {
// Milliseconds, and a ceiling rather than a delay: the polled waits that use it return as soon as
// their condition holds.
constexpr int kWait = 20000;
// Has to agree with "height" in waybar's configuration below: icon() searches within these rows.
constexpr int kBarHeight = 30;
// Has to equal the resolution in sway's configuration: icon() takes a picture of another width as
// having no icon, and wlpointer.py gets this size as its arguments.
const QSize kScreen(1280, 800);
// The background in waybar's style sheet, #333333; icon() counts what differs from it as the icon.
const QColor kBar(0x33, 0x33, 0x33);

// Failed start, timeout, non-zero exit and silence all give the same empty array, so callers treat
// empty as "not yet" and poll again.
QByteArray output(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    return p.waitForFinished(20000) && p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray();
}

struct Helper {
    QProcess process;
    ~Helper()
    {
        // SIGTERM first, so that sway or waybar can shut down by itself; SIGKILL after five
        // seconds. The last wait collects a killed process before its QProcess goes.
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(5000))
                process.kill();
        }
        process.waitForFinished(5000);
    }
};

// The first node of sway's tree whose app_id is \a appId.
QJsonObject findNode(const QJsonObject &node, const QString &appId)
{
    // Depth first, the node itself before its children. A match holds at least its app_id, so an
    // empty object can stand for "not found". \a appId must not be empty: a node without the key
    // reads as "" and would match at once.
    if (node.value("app_id").toString() == appId)
        return node;
    // sway lists floating windows apart from the tiled ones; with "nodes" alone a floating window
    // would be missed.
    for (const char *list : {"nodes", "floating_nodes"})
        for (const auto &child : node.value(QLatin1String(list)).toArray())
            if (QJsonObject found = findNode(child.toObject(), appId); !found.isEmpty())
                return found;
    return {};
}

// All three channels must lie within 23 of the colour's. For kBar, 0x33 or 51, that is 28 to 74;
// one channel outside makes the pixel count as something else.
bool near(QRgb pixel, const QColor &color)
{
    return std::abs(qRed(pixel) - color.red()) < 24 && std::abs(qGreen(pixel) - color.green()) < 24 &&
           std::abs(qBlue(pixel) - color.blue()) < 24;
}
} // namespace

// init() prepares the folders and m_env, startSway() adds sway's sockets to m_env, and then the
// program, waybar, the pointer and the query tools run with it. The state is read from outside:
// the window from sway's tree, the icon from a screenshot. cleanup() ends the program before the
// compositor it is connected to.
class TestSwayWaybar : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;
    QString m_swayDir; // the compositor's runtime folder, its user's own
    // For the clients and tools, not for sway, which gets a small environment of its own in
    // startSway().
    QProcessEnvironment m_env;
    // Held by pointer, so the QProcess references that helper() returns stay valid when the vector
    // grows.
    std::vector<std::unique_ptr<Helper>> m_helpers;
    // Null until the test starts the program; shownAndFocused() and registered() read its process
    // id and need it set.
    QProcess *m_app = nullptr;
    const QString m_program = QStringLiteral(SKEIN_BIN_DIR "/skein-desktop");

    // Does not wait for the start: a program that can't run shows up in the caller's next wait.
    // Standard output stays a pipe for the caller to read, errors go to the test's own.
    QProcess &helper(const QString &program, const QStringList &args, const QProcessEnvironment &env)
    {
        m_helpers.push_back(std::make_unique<Helper>());
        QProcess &p = m_helpers.back()->process;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(program, args);
        return p;
    }
    QString socket(const QString &pattern) const
    {
        // QDir::System is what lists sockets. The pattern "wayland-?" takes one character, so
        // "wayland-1" matches and "wayland-1.lock" does not.
        const QStringList found = QDir(m_swayDir).entryList({pattern}, QDir::System);
        return found.isEmpty() ? QString() : QDir(m_swayDir).filePath(found.first());
    }
    bool startSway()
    {
        QFile config(m_swayDir + QStringLiteral("/config"));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        config.write("output HEADLESS-1 resolution 1280x800\nxwayland disable\ndefault_border none\n");
        config.close();
        // Once filled, this holds just the variables inserted here; the parent's DISPLAY or
        // WAYLAND_DISPLAY doesn't reach sway.
        QProcessEnvironment env;
        env.insert("PATH", qEnvironmentVariable("PATH"));
        env.insert("HOME", m_swayDir);
        env.insert("XDG_RUNTIME_DIR", m_swayDir);
        // Headless outputs live in memory and pixman draws in software, so neither a monitor, an
        // input device nor a graphics card is needed.
        env.insert("WLR_BACKENDS", "headless");
        env.insert("WLR_LIBINPUT_NO_DEVICES", "1");
        env.insert("WLR_RENDERER", "pixman");
        const QStringList sway{QStringLiteral("sway"), QStringLiteral("-c"), config.fileName()};
        // setpriv replaces itself with sway, so the helper's process is sway itself and
        // terminate() reaches it.
        if (::geteuid() == 0)
            helper(QStringLiteral("setpriv"), QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups"} + sway,
                   env);
        else
            helper(sway.first(), sway.mid(1), env);
        // Both sockets are needed: clients connect to the first, swaymsg to the second.
        if (!QTest::qWaitFor([this] { return !socket("wayland-?").isEmpty() && !socket("sway-ipc.*").isEmpty(); },
                             kWait))
            return false;
        // A full path, because the clients' XDG_RUNTIME_DIR is another folder, where a bare
        // "wayland-1" would not be found.
        m_env.insert("WAYLAND_DISPLAY", socket("wayland-?"));
        m_env.insert("SWAYSOCK", socket("sway-ipc.*"));
        return true;
    }
    QJsonObject windowNode() const
    {
        // Without output from swaymsg the document is null and its object empty, so the result is
        // empty as it is for a window not in the tree.
        const QJsonObject tree = QJsonDocument::fromJson(output("swaymsg", {"-r", "-t", "get_tree"}, m_env)).object();
        return findNode(tree, QStringLiteral("app.skein.SkeinDesktop"));
    }
    bool shownAndFocused() const
    {
        const QJsonObject node = windowNode();
        // Without a window the pid reads as 0 and "visible" as false, so the answer is no.
        return node.value("pid").toInteger() == m_app->processId() && node.value("visible").toBool() &&
               node.value("focused").toBool();
    }
    bool registered() const
    {
        return output(QStringLiteral(SKEIN_SOURCE_DIR "/tests/e2e/sni.py"), {QStringLiteral("items")}, m_env)
            .contains(QByteArray("\"pid\": ") + QByteArray::number(m_app->processId()));
    }
    QImage screen(const QString &name = {}) const
    {
        // Unnamed pictures are for polling and overwrite one another in the temporary folder;
        // named ones stay in the build's tests folder.
        const QString file =
            name.isEmpty()
                ? m_tmp->filePath(QStringLiteral("screen.png"))
                : QDir(QStringLiteral(SKEIN_BIN_DIR "/..")).absoluteFilePath("tests/sway_waybar-" + name + ".png");
        QProcess grim;
        grim.setProcessEnvironment(m_env);
        grim.start(QStringLiteral("grim"), {file});
        grim.waitForFinished(20000);
        if (!name.isEmpty())
            qInfo().noquote() << "screenshot:" << file;
        return QImage(file).convertToFormat(QImage::Format_RGB32);
    }
    // The icon in waybar's tray: what is not the bar's colour, in its right half.
    QRect icon() const
    {
        const QImage shot = screen();
        QRect box;
        // The width is tested first, so a missing picture (width 0) is never read. The rows are 2
        // to 27, which leaves out the bar's edges; the columns 640 to 1279.
        for (int y = 2; shot.width() == kScreen.width() && y < kBarHeight - 2; ++y)
            for (int x = kScreen.width() / 2; x < kScreen.width(); ++x)
                if (!near(shot.pixel(x, y), kBar))
                    box |= QRect(x, y, 1, 1);
        // Smaller spots, say 3x3, are no icon yet: the caller polls on.
        return box.width() >= 8 && box.height() >= 8 ? box : QRect();
    }
    bool pointer(QProcess &mouse, const QString &line)
    {
        mouse.write(line.toUtf8() + '\n');
        // One command at a time, as the answer doesn't say which command it belongs to. The wait
        // runs the event loop, which sends the line and takes in the reply.
        return QTest::qWaitFor([&] { return mouse.canReadLine() && mouse.readLine().trimmed() == "done"; }, kWait);
    }

private Q_SLOTS:
    void init()
    {
        m_tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tmp->isValid());
        const QString data = m_tmp->filePath("home/.local/share/app.skein.desktop");
        QVERIFY(QDir().mkpath(data));
        QTcpServer probe; // the server on a port of its own: the machine may run others
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        QFile config(data + QStringLiteral("/config.json"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        // The port is read while the probe still listens; after close() it would be 0.
        config.write(QStringLiteral(R"({"scheme": {"http_port": %1}})").arg(probe.serverPort()).toUtf8());
        config.close();
        probe.close();
        QVERIFY(QDir().mkpath(m_tmp->filePath("runtime")));
        QFile::setPermissions(m_tmp->filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Outside the test's own folder, which only root may enter.
        QByteArray swayDir = QDir::temp().filePath(QStringLiteral("skein-sway.XXXXXX")).toLocal8Bit();
        // mkdtemp writes the folder's real name over the X's in this buffer, so m_swayDir is taken
        // from it afterwards.
        QVERIFY(::mkdtemp(swayDir.data()));
        m_swayDir = QString::fromLocal8Bit(swayDir);
        if (::geteuid() == 0)
            QCOMPARE(QProcess::execute("chown", {"nobody:nogroup", m_swayDir}), 0);

        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert("HOME", m_tmp->filePath("home"));
        m_env.insert("XDG_CONFIG_HOME", m_tmp->filePath("home/.config"));
        m_env.insert("XDG_DATA_HOME", m_tmp->filePath("home/.local/share"));
        m_env.insert("XDG_CACHE_HOME", m_tmp->filePath("home/.cache"));
        m_env.insert("XDG_RUNTIME_DIR", m_tmp->filePath("runtime"));
        m_env.insert("QT_QPA_PLATFORM", "wayland");
        m_env.insert("XDG_SESSION_TYPE", "wayland");
        m_env.remove("DISPLAY");
        m_env.remove("XAUTHORITY");
    }
    // Runs after a failed test too, so m_app may still be null here and sway may never have
    // started.
    void cleanup()
    {
        if (m_app) {
            if (m_app->state() != QProcess::NotRunning) {
                // A second process with the same environment, so that it finds the running
                // program.
                output(m_program, {QStringLiteral("--quit")}, m_env);
                if (!m_app->waitForFinished(kWait))
                    m_app->kill();
                m_app->waitForFinished(5000);
            }
            delete m_app;
            m_app = nullptr;
        }
        m_helpers.clear();
        // An empty path means the current folder to QDir; without this test that folder would be
        // deleted.
        if (!m_swayDir.isEmpty())
            QDir(m_swayDir).removeRecursively();
    }

    void waybarShowsTheIconAndAClickActs()
    {
        QVERIFY(startSway());
        m_app = new QProcess(this);
        m_app->setProcessEnvironment(m_env);
        m_app->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_app->start(m_program, {});
        // A Wayland client of sway's.
        QTRY_VERIFY_WITH_TIMEOUT(shownAndFocused(), kWait);

        // waybar comes after the program, and its tray gets the icon.
        const QString bar = m_tmp->filePath(QStringLiteral("waybar"));
        QVERIFY(QDir().mkpath(bar));
        QFile config(bar + QStringLiteral("/config"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(R"({"layer": "top", "position": "top", "height": 30, "modules-right": ["tray"],
                         "tray": {"icon-size": 22, "spacing": 4}})");
        config.close();
        QFile style(bar + QStringLiteral("/style.css"));
        QVERIFY(style.open(QIODevice::WriteOnly));
        style.write("* { font-family: sans-serif; font-size: 13px; }\nwindow#waybar { background: #333333; }\n");
        style.close();
        helper(QStringLiteral("waybar"), {"-c", config.fileName(), "-s", style.fileName()}, m_env);
        QTRY_VERIFY_WITH_TIMEOUT(registered(), kWait);
        QRect box;
        // box keeps the rectangle of the last poll, which the clicks below aim at.
        QTRY_VERIFY_WITH_TIMEOUT(!(box = icon()).isEmpty(), kWait);
        screen(QStringLiteral("icon"));

        QProcess &mouse = helper(QStringLiteral(SKEIN_SOURCE_DIR "/tests/e2e/wlpointer.py"),
                                 {QString::number(kScreen.width()), QString::number(kScreen.height())}, m_env);
        QVERIFY(QTest::qWaitFor([&] { return mouse.canReadLine() && mouse.readLine().trimmed() == "ready"; }, kWait));
        // The click hides the shown, focused window; the next one shows it. The two are further apart
        // than a double click's distance: each is a click of its own.
        const int left = box.center().x() - box.width() / 4;
        // A box 24 wide at x 1250 has its centre at 1261, which puts the clicks at 1255 and 1267.
        const int right = box.center().x() + box.width() / 4;
        QVERIFY(pointer(mouse, QStringLiteral("move %1 %2").arg(left).arg(box.center().y())));
        QVERIFY(pointer(mouse, QStringLiteral("click")));
        // Hidden means gone from sway's tree, not merely "visible": false.
        QTRY_VERIFY_WITH_TIMEOUT(windowNode().isEmpty(), kWait);
        screen(QStringLiteral("hidden"));
        QVERIFY(pointer(mouse, QStringLiteral("move %1 %2").arg(right).arg(box.center().y())));
        QVERIFY(pointer(mouse, QStringLiteral("click")));
        QTRY_VERIFY_WITH_TIMEOUT(shownAndFocused(), kWait);
        screen(QStringLiteral("shown"));
        mouse.closeWriteChannel();
    }
};

QTEST_GUILESS_MAIN(TestSwayWaybar)
#include "sway_waybar.moc"
