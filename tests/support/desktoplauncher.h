#pragma once

// The one launcher of whole-program tests: drives the real skein-desktop as a user would, on the
// test's own X display (scripts/with-display). Launches it in a temporary home with its own runtime
// folder and server port, finds its windows with xdotool, looks at the screen with ImageMagick's
// import, clicks and types with xdotool, and says how the program ended when a wait is in vain.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace skein::e2e {

inline QString runTool(const QString &program, const QStringList &args, QByteArray *out = nullptr)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(20000);
    const QByteArray text = p.readAllStandardOutput();
    if (out)
        *out = text;
    return QString::fromUtf8(text).trimmed();
}

/*! Ids of the visible windows of process \a pid. */
inline QStringList visibleWindows(qint64 pid)
{
    const QString out = runTool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                            QStringLiteral("--pid"), QString::number(pid)});
    return out.isEmpty() ? QStringList{} : out.split(QLatin1Char('\n'));
}

inline QImage screenshot()
{
    QByteArray png;
    runTool(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("png:-")},
            &png);
    return QImage::fromData(png, "PNG");
}

/*! The largest patch of exactly \a color on \a image (4-connected), with its pixel count. */
struct Patch {
    QRect rect;
    int pixels = 0;
};

inline QList<Patch> patches(const QImage &image, const QColor &color, int minPixels)
{
    const QImage img = image.convertToFormat(QImage::Format_RGB32);
    const QRgb want = color.rgb();
    std::vector<char> seen(static_cast<size_t>(img.width() * img.height()), 0);
    QList<Patch> found;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const size_t i = static_cast<size_t>(y * img.width() + x);
            if (seen[i] || img.pixel(x, y) != want)
                continue;
            Patch patch;
            std::vector<QPoint> stack{{x, y}};
            seen[i] = 1;
            while (!stack.empty()) {
                const QPoint p = stack.back();
                stack.pop_back();
                ++patch.pixels;
                patch.rect |= QRect(p, QSize(1, 1));
                for (const QPoint d : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
                    const QPoint q = p + d;
                    if (q.x() < 0 || q.y() < 0 || q.x() >= img.width() || q.y() >= img.height())
                        continue;
                    const size_t j = static_cast<size_t>(q.y() * img.width() + q.x());
                    if (!seen[j] && img.pixel(q) == want) {
                        seen[j] = 1;
                        stack.push_back(q);
                    }
                }
            }
            if (patch.pixels >= minPixels)
                found << patch;
        }
    }
    std::sort(found.begin(), found.end(), [](const Patch &a, const Patch &b) { return a.pixels > b.pixels; });
    return found;
}

inline void click(const QPoint &at)
{
    runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                                        QStringLiteral("click"), QStringLiteral("1")});
    // Away again, so no button keeps its hover colour.
    runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("1"), QStringLiteral("1")});
}

inline void type(const QString &text)
{
    runTool(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
}

inline void key(const QString &name)
{
    runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), name});
}

/*! A loopback TCP port nothing listens on right now, so a test's server meets no other listener. */
inline int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

/*! Process ids whose parent is \a parent and whose command line holds \a word. */
inline QList<qint64> children(qint64 parent, const QByteArray &word)
{
    QStringList args{QStringLiteral("-P"), QString::number(parent)};
    if (!word.isEmpty())
        args << QStringLiteral("-f") << QString::fromLatin1(word);
    QList<qint64> found;
    for (const QString &line : runTool(QStringLiteral("pgrep"), args).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        found << line.toLongLong();
    return found;
}

/*! One launch of the program in a temporary home, with page settings seeded before it starts. */
class Launch {
public:
    explicit Launch(const QString &programDir, const QString &home) : m_programDir(programDir), m_home(home)
    {
        QDir().mkpath(configDir());
        QDir().mkpath(runtimeDir());
        QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_process.setProcessEnvironment(environment());
        m_process.setProgram(programDir + QStringLiteral("/skein-desktop"));
    }
    ~Launch() { stop(); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home + QStringLiteral("/.cache"));
        // Its own runtime folder: the single-instance lock and socket live there, so no other
        // launch on this machine can take this one's place.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
        env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
        env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        return env;
    }
    QString runtimeDir() const { return m_home + QStringLiteral("/.run"); }
    QString configDir() const { return m_home + QStringLiteral("/.config/app.skein.desktop"); }
    QString dataDir() const { return m_home + QStringLiteral("/.local/share/app.skein.desktop"); }

    void seed(const QMap<QString, QString> &values)
    {
        nlohmann::ordered_json doc = nlohmann::ordered_json::object();
        for (auto it = values.begin(); it != values.end(); ++it)
            doc[it.key().toStdString()] = it.value().toStdString();
        QFile f(configDir() + QStringLiteral("/storage.json"));
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray::fromStdString(doc.dump()));
    }

    /*! Gives the server a free port of its own in its config.json, away from the default one that
        other programs and tests on this machine may hold. Returns the port. */
    int useOwnPort()
    {
        m_port = freePort();
        QDir().mkpath(dataDir());
        QFile config(dataDir() + QStringLiteral("/config.json"));
        config.open(QIODevice::WriteOnly);
        config.write(QStringLiteral(R"({"scheme": {"http_port": %1}})").arg(m_port).toUtf8());
        return m_port;
    }

    /*! \brief The stored "mount" setting of a previous run: one record of the server's /local at
        \a dst, mounted at start, with \a cacheMode and \a customArgs. Pass it to seed(). */
    static QString mountRecord(const QString &dst, const QString &cacheMode, const QString &customArgs = {})
    {
        const nlohmann::ordered_json record{{"id", "mount-record-000000001"},
                                            {"src", "/local"},
                                            {"dst", dst.toStdString()},
                                            {"mountOnStart", true},
                                            {"networkMode", false},
                                            {"cacheMode", cacheMode.toStdString()},
                                            {"customArgs", customArgs.toStdString()},
                                            {"child", nullptr},
                                            {"command", nullptr},
                                            {"logs", nlohmann::ordered_json::array()}};
        const nlohmann::ordered_json mounts{
            {"state", {{"mounts", nlohmann::ordered_json::array({record})}, {"showPrerequisites", false}}},
            {"version", 0}};
        return QString::fromStdString(mounts.dump());
    }

    /*! \brief Creates the Local storage /local of \a folder on the running server (at the port of
        useOwnPort()); false while the server does not answer yet. */
    bool createLocalStorage(const QString &folder) const
    {
        // The server logs the token, on its error output.
        QProcess admin;
        admin.setProcessChannelMode(QProcess::MergedChannels);
        admin.start(QStringLiteral(SKEIN_BIN_DIR "/skein"),
                    {QStringLiteral("admin"), QStringLiteral("token"), QStringLiteral("--data=") + dataDir()});
        admin.waitForFinished(20000);
        const QRegularExpressionMatch token =
            QRegularExpression(QStringLiteral("Admin token: (\\S+)")).match(QString::fromUtf8(admin.readAll()));
        if (!token.hasMatch())
            return false;
        const nlohmann::ordered_json addition{{"root_folder_path", folder.toStdString()}};
        const nlohmann::ordered_json body{{"mount_path", "/local"}, {"driver", "Local"}, {"addition", addition.dump()}};
        QByteArray answer;
        runTool(QStringLiteral("curl"),
                {QStringLiteral("-sS"), QStringLiteral("-H"), QStringLiteral("Authorization: ") + token.captured(1),
                 QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"), QStringLiteral("-d"),
                 QString::fromStdString(body.dump()),
                 QStringLiteral("http://127.0.0.1:%1/api/admin/storage/create").arg(m_port)},
                &answer);
        const auto json = nlohmann::json::parse(answer.toStdString(), nullptr, false);
        return json.is_object() && json.value("code", 0) == 200;
    }

    /*! What another launch of the program with \a args prints and how it ends, in this one's
        environment (its home and runtime folder, so it finds this instance). */
    struct Outcome {
        int code = -1;
        QString out;
        QString err;
    };
    Outcome command(const QStringList &args, const QString &cwd = QString(), int ms = 200000) const
    {
        QProcess launch;
        launch.setProcessEnvironment(environment());
        if (!cwd.isEmpty())
            launch.setWorkingDirectory(cwd);
        launch.start(m_programDir + QStringLiteral("/skein-desktop"), args);
        if (!launch.waitForFinished(ms))
            launch.kill();
        return {launch.exitStatus() == QProcess::NormalExit ? launch.exitCode() : -1,
                QString::fromUtf8(launch.readAllStandardOutput()), QString::fromUtf8(launch.readAllStandardError())};
    }

    bool start()
    {
        m_process.start();
        return m_process.waitForStarted(20000);
    }
    qint64 pid() const { return m_process.processId(); }
    QProcess &process() { return m_process; }
    QByteArray output()
    {
        m_out += m_process.readAllStandardOutput();
        m_err += m_process.readAllStandardError();
        return m_out + m_err;
    }
    QList<qint64> servers() const { return children(pid(), QByteArrayLiteral("server")); }

    /*! Waits up to \a ms for \a done. When it does not come, prints what the program wrote, whether
        it still runs, its process tree and where each of its threads waits, then returns false. */
    bool waitFor(const char *what, const std::function<bool()> &done, int ms = 60000)
    {
        if (QTest::qWaitFor(done, ms))
            return true;
        QByteArray report = "--- " + QByteArray(what) + " did not come within " + QByteArray::number(ms) + " ms; ";
        if (m_process.state() == QProcess::Running) {
            const QString p = QString::number(pid());
            QByteArray processes;
            runTool(QStringLiteral("ps"),
                    {QStringLiteral("--ppid"), p, QStringLiteral("-p"), p, QStringLiteral("-o"),
                     QStringLiteral("pid,stat,wchan:32,args")},
                    &processes);
            QByteArray threads;
            runTool(QStringLiteral("gdb"),
                    {QStringLiteral("-p"), p, QStringLiteral("-batch"), QStringLiteral("-ex"),
                     QStringLiteral("thread apply all bt 30")},
                    &threads);
            report += "the program runs.\n--- its processes:\n" + processes + "\n--- its threads:\n" + threads;
        } else {
            report += "the program ended: " +
                      (m_process.exitStatus() == QProcess::NormalExit
                           ? "exit code " + QByteArray::number(m_process.exitCode())
                           : QByteArray("crashed")) +
                      ", " + m_process.errorString().toUtf8() + ".";
        }
        report += "\n--- its output:\n" + output();
        qWarning("%s", report.constData());
        return false;
    }
    bool waitForWindow(int ms = 60000)
    {
        return waitFor(
            "the window", [this] { return !visibleWindows(pid()).isEmpty(); }, ms);
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        // The tray's Quit is not reachable here; end the server children and the program outright.
        for (qint64 child : children(pid(), QByteArray()))
            ::kill(static_cast<pid_t>(child), SIGKILL);
        m_process.kill();
        m_process.waitForFinished(10000);
    }

    /*! \brief The running program's own account of its state (--status); null when it gave none. */
    nlohmann::json status() const
    {
        const Outcome outcome = command({QStringLiteral("--status")});
        return outcome.code == 0 ? nlohmann::json::parse(outcome.out.toStdString(), nullptr, false) : nlohmann::json();
    }
    /*! \brief The state of the first mount record as --status tells it ("mounted", ...). */
    std::string mountState() const
    {
        const nlohmann::json s = status();
        return s.is_object() && s.contains("mounts") && s["mounts"].is_array() && !s["mounts"].empty()
                   ? s["mounts"][0].value("state", "")
                   : std::string();
    }
    /*! \brief The server's state as --status tells it ("running", ...). */
    std::string serverState() const
    {
        const nlohmann::json s = status();
        return s.is_object() && s.contains("server") && s["server"].is_object() ? s["server"].value("state", "")
                                                                                : std::string();
    }

private:
    int m_port = 0;
    QString m_programDir;
    QString m_home;
    QProcess m_process;
    QByteArray m_out;
    QByteArray m_err;
};

} // namespace skein::e2e
