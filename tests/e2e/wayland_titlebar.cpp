// The title bar Qt draws itself on Wayland follows a live switch of the desktop's colour scheme.
// Debian's weston (its X11 output inside the test's Xvfb, where screenshots are taken) draws no
// decorations of its own; the scheme is switched as in GNOME (the portal serves the setting).

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
constexpr int kWait = 20000;

// As GNOME's settings do: through dconf, which the portal reads.
bool setScheme(const QProcessEnvironment &env, const QString &value)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start("gsettings", {"set", "org.gnome.desktop.interface", "color-scheme", value});
    return p.waitForFinished(kWait) && p.exitCode() == 0;
}

// A light band as wide as a title bar: no text, button or line of the dark page is one.
bool lightBand(const QImage &shot)
{
    for (int y = 0; y < shot.height(); ++y) {
        int run = 0;
        for (int x = 0; x < shot.width(); ++x) {
            run = qGray(shot.pixel(x, y)) > 200 ? run + 1 : 0;
            if (run >= 300)
                return true;
        }
    }
    return false;
}
} // namespace

class TestWaylandTitleBar : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    QProcess m_weston;
    QProcess m_app;
    QProcessEnvironment m_env = QProcessEnvironment::systemEnvironment();

    QImage screen(const QString &name) const
    {
        const QString file =
            QDir(QStringLiteral(SKEIN_BIN_DIR "/..")).absoluteFilePath("tests/wayland_titlebar-" + name + ".png");
        QProcess::execute(QStringLiteral("import"), {"-window", "root", file});
        return QImage(file).convertToFormat(QImage::Format_RGB32);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("needs a session bus (run through scripts/with-display)");
        QVERIFY(m_tmp.isValid());
        const QString data = m_tmp.filePath("home/.local/share/app.skein.desktop");
        QVERIFY(QDir().mkpath(data));
        QTcpServer probe; // the server on a port of its own: the machine may run others
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        QFile config(data + QStringLiteral("/config.json"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral(R"({"scheme": {"http_port": %1}})").arg(probe.serverPort()).toUtf8());
        config.close();
        probe.close();
        m_env.insert("HOME", m_tmp.filePath("home"));
        m_env.insert("XDG_CONFIG_HOME", m_tmp.filePath("home/.config"));
        m_env.insert("XDG_DATA_HOME", m_tmp.filePath("home/.local/share"));
        m_env.insert("XDG_CURRENT_DESKTOP", "GNOME");
        m_env.insert("GSETTINGS_BACKEND", "dconf");
        // The services the bus starts (dconf, the portal) keep their settings in the test's folder.
        QCOMPARE(QProcess::execute("dbus-update-activation-environment",
                                   {"HOME=" + m_env.value("HOME"), "XDG_CONFIG_HOME=" + m_env.value("XDG_CONFIG_HOME"),
                                    "XDG_CURRENT_DESKTOP=GNOME", "GSETTINGS_BACKEND=dconf"}),
                 0);
        QVERIFY(setScheme(m_env, QStringLiteral("prefer-light")));

        m_weston.setProcessEnvironment(m_env);
        m_weston.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_weston.start("weston", {"--backend=x11-backend.so", "--use-pixman", "--width=1100", "--height=800",
                                  "--socket=skein-wayland", "--idle-time=0"});
        const QString socket = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/skein-wayland");
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(socket); }, kWait));

        m_env.insert("WAYLAND_DISPLAY", socket);
        m_env.insert("QT_QPA_PLATFORM", "wayland");
        m_env.remove("QT_WAYLAND_DISABLE_WINDOWDECORATION");
        m_env.remove("DISPLAY");
        m_app.setProcessEnvironment(m_env);
        m_app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_app.start(QStringLiteral(SKEIN_BIN_DIR "/skein-desktop"), {});
        QVERIFY(m_app.waitForStarted(kWait));
    }
    void cleanupTestCase()
    {
        QProcess quit;
        quit.setProcessEnvironment(m_env);
        quit.start(QStringLiteral(SKEIN_BIN_DIR "/skein-desktop"), {QStringLiteral("--quit")});
        quit.waitForFinished(kWait);
        if (!m_app.waitForFinished(kWait))
            m_app.kill();
        m_weston.terminate();
        if (!m_weston.waitForFinished(5000))
            m_weston.kill();
    }

    // Light, then dark with its title bar, then light again: each switch while the window is up.
    void titleBarFollowsTheScheme()
    {
        QTRY_VERIFY_WITH_TIMEOUT(lightBand(screen(QStringLiteral("light"))), kWait);
        QVERIFY(setScheme(m_env, QStringLiteral("prefer-dark")));
        QTRY_VERIFY_WITH_TIMEOUT(!lightBand(screen(QStringLiteral("dark"))), kWait);
        QVERIFY(setScheme(m_env, QStringLiteral("prefer-light")));
        QTRY_VERIFY_WITH_TIMEOUT(lightBand(screen(QStringLiteral("light-again"))), kWait);
    }
};

QTEST_GUILESS_MAIN(TestWaylandTitleBar)
#include "wayland_titlebar.moc"
