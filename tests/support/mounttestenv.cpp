#include "mounttestenv.h"

#include "core/pageerror.h"

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QTcpServer>
#include <QTest>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <csignal>
#include <utility>

namespace skein::test {

namespace {
// The backslash is replaced last: a folder literally named \040 is written \134040, and undoing
// \134 first would turn it into a space.
QString unescapeMountInfo(QString field)
{
    // mountinfo writes space, tab, newline and backslash as octal escapes.
    return field.replace(QLatin1String("\\040"), QLatin1String(" "))
        .replace(QLatin1String("\\011"), QLatin1String("\t"))
        .replace(QLatin1String("\\012"), QLatin1String("\n"))
        .replace(QLatin1String("\\134"), QLatin1String("\\"));
}

// Port 0 lets the system choose; the probe closes on return, which leaves the port to the server.
int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}
} // namespace

bool isMountPoint(const QString &path)
{
    QFile info(QStringLiteral("/proc/self/mountinfo"));
    if (!info.open(QIODevice::ReadOnly))
        return false;
    // The table holds paths without a trailing slash, so /tmp/a/ has to become /tmp/a before the
    // exact comparison. The folder itself is not touched, so a dead mount cannot block this.
    const QString wanted = QDir::cleanPath(path);
    for (const QByteArray &line : info.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 4 && unescapeMountInfo(QString::fromUtf8(fields[4])) == wanted)
            return true;
    }
    return false;
}

bool isCleanFolder(const QString &path)
{
    const QFileInfo info(path);
    // The table is asked first, so a mounted path is refused before its attributes are looked at.
    return !isMountPoint(path) && info.exists() && info.isDir() && QDir(path).isReadable();
}

void prepareStandIn(const QString &root, const QString &storageFolder)
{
    const QString data = root + QStringLiteral("/data");
    QDir().mkpath(data);
    QDir().mkpath(storageFolder);
    QFile hello(storageFolder + QStringLiteral("/hello.txt"));
    hello.open(QIODevice::WriteOnly);
    hello.write("hello from the storage\n");
    hello.close();
    // rclone's cache and config lookups stay inside the test folder.
    qputenv("HOME", (root + QStringLiteral("/home")).toUtf8());
    // These settings hold for the whole test process and stay after this function; children that
    // inherit the environment see them.
    qputenv("XDG_CACHE_HOME", (root + QStringLiteral("/home/.cache")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/home/.config")).toUtf8());

    QFile config(data + QStringLiteral("/config.json"));
    config.open(QIODevice::WriteOnly);
    config.write(QStringLiteral(R"({"scheme": {"http_port": %1}})").arg(freePort()).toUtf8());
    config.close();
}

QString createLocalStorage(Host host, ServerStore &server, const QString &storageFolder)
{
    // The server may need a moment before it listens.
    const quint16 port = await(server.readServerPort());
    const QString token = await(server.queryAdminToken());
    // The addition travels as JSON text inside the JSON body, hence the separate dump().
    const nlohmann::ordered_json addition{{"root_folder_path", storageFolder.toStdString()}};
    const nlohmann::ordered_json body{{"mount_path", "/local"}, {"driver", "Local"}, {"addition", addition.dump()}};
    HttpRequest request;
    request.method = "POST";
    request.url = QStringLiteral("http://127.0.0.1:%1/api/admin/storage/create").arg(port);
    request.headers = {{"Authorization", token.toUtf8()}, {"Content-Type", "application/json"}};
    request.body = QByteArray::fromStdString(body.dump());
    QDeadlineTimer deadline(20000);
    QString error = QStringLiteral("the stand-in server did not answer");
    while (!deadline.hasExpired()) {
        const auto answer = settle(host.system.http(request));
        error = answer.failure();
        if (answer.value) {
            const QByteArray answerBody = answer.value->body;
            // With exceptions off, a body that is not JSON gives a discarded value, which
            // is_object() rejects. An object without a code counts as 0, a refusal.
            const auto json = nlohmann::json::parse(answerBody.toStdString(), nullptr, false);
            error = json.is_object() && json.value("code", 0) == 200 ? QString() : QString::fromUtf8(answerBody);
        }
        // Text starting with a brace is the server's own refusal and ends the loop. Other
        // failures, such as a refused connection while it starts, are tried again after 100 ms,
        // for up to 20 seconds.
        if (error.isEmpty() || error.startsWith(QLatin1Char('{')))
            break;
        QTest::qWait(100);
    }
    return error;
}

// stat() is answered by whatever serves the path and blocks until then; a missing path gives false
// too.
bool answers(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0;
}

MountSettings localMount(const QString &dst, const QString &customArgs)
{
    MountSettings settings;
    // Has to match the mount_path that createLocalStorage() registers.
    settings.src = QStringLiteral("/local");
    settings.dst = dst;
    settings.customArgs = customArgs;
    return settings;
}

MountHealth healthOf(const MountStore &store, const QString &id)
{
    const Mount *mount = store.find(id);
    return mount ? mount->health() : MountHealth::NotMounted;
}

QString addOk(MountStore &store, const MountSettings &settings)
{
    const auto added = settle(store.add(settings));
    if (added.error)
        qWarning() << "add failed:" << *added.error;
    return added.value && *added.value ? (*added.value)->id() : QString();
}

// Does not wait for the mounts to finish. Each handler keeps its own copy of onFailure, but what
// that function refers to must live until the last mount has ended.
void mountMarkedForStart(MountStore &store, const std::function<void(const QString &)> &onFailure)
{
    for (Mount *mount : store.mounts()) {
        if (!mount->settings().mountOnStart)
            continue;
        mount->mount().then([] {},
                            [onFailure](const std::exception &e) {
                                if (onFailure)
                                    onFailure(errorDisplayText(e));
                            });
    }
}

Paused::Paused(qint64 pid) : m_pid(pid)
{
    ::kill(pid_t(pid), SIGSTOP);
}

void Paused::resume()
{
    // The pid is swapped for 0, so the destructor does nothing after an explicit resume(). The
    // check matters, since kill() takes 0 as the caller's own process group.
    if (m_pid > 0)
        ::kill(pid_t(std::exchange(m_pid, 0)), SIGCONT);
}

} // namespace skein::test
