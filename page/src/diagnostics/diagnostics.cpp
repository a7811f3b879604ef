#include "diagnostics/diagnostics.h"

#include "core/outsidejson.h"

#include "core/pageerror.h"
#include "diagnostics/redaction.h"
#include "logs/logrender.h"
#include "mounts/mountstore.h"
#include "server/serverstore.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>

namespace skein {

namespace {
using nlohmann::ordered_json;

// A server's own log file can grow without end: its newest part is what helps.
constexpr qsizetype logFileTail = 1024 * 1024;

QString failureText(std::exception_ptr failure)
{
    return errorDisplayText(std::move(failure));
}

QString partText(const DiagnosticsPart &part)
{
    return part.text ? part.text->trimmed() : QStringLiteral("(%1)").arg(part.missing);
}

QString yesNo(bool yes, const QString &yesText, const QString &noText)
{
    return yes ? yesText : noText;
}

QString orUnknown(const QString &text, const QString &unknown)
{
    return text.isEmpty() ? unknown : text;
}

QString summary(const DiagnosticsInput &in)
{
    const SystemFacts &sys = in.system;
    const QString notifications =
        !sys.notificationService
            ? QStringLiteral("unknown (no session bus)")
            : yesNo(*sys.notificationService, QStringLiteral("org.freedesktop.Notifications found"),
                    QStringLiteral("org.freedesktop.Notifications not found"));
    const QString fuse = !sys.fuseDevice ? QStringLiteral("not used on this system")
                                         : yesNo(*sys.fuseDevice, QStringLiteral("/dev/fuse found"),
                                                 QStringLiteral("/dev/fuse missing"));
    QStringList lines{
        QStringLiteral("Skein Desktop diagnostics, %1").arg(in.time.toUTC().toString(Qt::ISODate)),
        QString(),
        QStringLiteral("Program:         %1").arg(in.appVersion),
        QStringLiteral("Server:          %1").arg(partText(in.serverVersion).replace(u'\n', QStringLiteral("; "))),
        QStringLiteral("rclone:          %1").arg(partText(in.rcloneVersion).section(u'\n', 0, 0)),
        QStringLiteral("Qt:              %1").arg(in.qtVersion),
        QStringLiteral("System:          %1 (%2), %3, %4").arg(sys.system, in.osName, sys.kernel, sys.architecture),
        QStringLiteral("Desktop:         %1").arg(orUnknown(sys.desktop, QStringLiteral("(none named)"))),
        QStringLiteral("Session type:    %1").arg(orUnknown(sys.sessionType, QStringLiteral("(unknown)"))),
        QStringLiteral("Window system:   %1").arg(orUnknown(sys.windowSystem, QStringLiteral("(unknown)"))),
        QStringLiteral("Tray:            %1")
            .arg(yesNo(sys.trayAvailable, QStringLiteral("found"), QStringLiteral("not found"))),
        QStringLiteral("Notifications:   %1").arg(notifications),
        QStringLiteral("FUSE:            %1").arg(fuse),
        QStringLiteral("fusermount:      %1")
            .arg(sys.fuseCommands.isEmpty() ? QStringLiteral("none found")
                                            : sys.fuseCommands.join(QStringLiteral(", "))),
        QStringLiteral("Data folder:     %1").arg(in.dataDir),
        QStringLiteral("Server process:  %1")
            .arg(in.serverPid == -1 ? QStringLiteral("not running") : QStringLiteral("pid %1").arg(in.serverPid)),
        QStringLiteral("Mounts:          %1, %2 running")
            .arg(in.mounts.size())
            .arg(std::count_if(in.mounts.begin(), in.mounts.end(), [](const auto &m) { return m.running; })),
    };
    return lines.join(u'\n') + u'\n';
}

QString samePlace(const QString &path)
{
    QString clean = QDir::cleanPath(QDir::fromNativeSeparators(path));
    while (clean.size() > 1 && clean.endsWith(u'/'))
        clean.chop(1);
    return clean;
}

QString mountsText(const DiagnosticsInput &in)
{
    QStringList lines{QStringLiteral("Mount records:")};
    for (const auto &m : in.mounts)
        lines << QStringLiteral("  %1  %2 -> %3  (%4)")
                     .arg(m.id, m.src, m.dst, m.running ? QStringLiteral("running") : QStringLiteral("not running"));
    if (in.mounts.isEmpty())
        lines << QStringLiteral("  (none)");
    lines << QString() << QStringLiteral("The system's mount table at their destinations:");
    if (!in.mountTable) {
        lines << QStringLiteral("  (this system keeps no mount table to read)");
    } else {
        QStringList places;
        for (const auto &m : in.mounts)
            places << samePlace(m.dst);
        int found = 0;
        for (const MountTableEntry &entry : *in.mountTable) {
            if (!places.contains(samePlace(entry.path)))
                continue;
            ++found;
            lines << QStringLiteral("  ") +
                         (entry.line.isEmpty()
                              ? QStringLiteral("%1 on %2 type %3").arg(entry.source, entry.path, entry.type)
                              : entry.line);
        }
        if (found == 0)
            lines << QStringLiteral("  (none of them is mounted)");
    }
    return lines.join(u'\n') + u'\n';
}

QString logText(const QStringList &entries)
{
    QString text;
    for (const QString &entry : entries)
        text += logCopyText(entry) + u'\n';
    return text;
}

// A stored text that is JSON stands as its JSON; any other as a string.
ordered_json storedValue(const QString &text)
{
    const std::string bytes = text.toStdString();
    // Too deep or too large to be taken apart safely: it stands as its text (redacted as text).
    std::optional<ordered_json> parsed = parseOutsideJson(bytes);
    if (parsed && (parsed->is_object() || parsed->is_array()))
        return std::move(*parsed);
    return bytes;
}

QString safeFileName(const QString &id)
{
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_-]"));
    QString name = id.left(64);
    name.replace(unsafe, QStringLiteral("_"));
    return name.isEmpty() ? QStringLiteral("mount") : name;
}

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}
} // namespace

QString diagnosticsFolder(const QDateTime &time)
{
    return QStringLiteral("skein-diagnostics-") + time.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

QList<ArchiveFile> diagnosticsFiles(const DiagnosticsInput &in)
{
    // What the structured sources hold as secrets is taken out wherever it turns up, key or not.
    ordered_json settings = ordered_json::object();
    for (const auto &[key, text] : in.storage)
        settings[key.toStdString()] = storedValue(text);
    QStringList secrets = secretsInJson(settings);
    if (in.serverConfig)
        secrets << secretsInJson(*in.serverConfig);
    if (in.mountConfig.text)
        secrets << secretsInText(*in.mountConfig.text);
    secrets.removeDuplicates();

    const QString folder = diagnosticsFolder(in.time) + u'/';
    QList<ArchiveFile> files;
    const auto add = [&](const QString &name, const QString &text) {
        files.append({folder + name, utf8(redactText(text, secrets))});
    };
    add(QStringLiteral("summary.txt"), summary(in));
    add(QStringLiteral("mounts.txt"), mountsText(in));
    add(QStringLiteral("server.log"), logText(in.serverLog));
    add(QStringLiteral("server-log-file.log"),
        in.serverLogFile.text ? *in.serverLogFile.text : QStringLiteral("(%1)\n").arg(in.serverLogFile.missing));
    add(QStringLiteral("config.json"),
        in.serverConfig ? QString::fromStdString(redactJson(*in.serverConfig, secrets).dump(2)) + u'\n'
                        : QStringLiteral("(%1)\n").arg(in.serverConfigMissing));
    add(QStringLiteral("mount.conf"),
        in.mountConfig.text ? *in.mountConfig.text + u'\n' : QStringLiteral("(%1)\n").arg(in.mountConfig.missing));
    add(QStringLiteral("settings.json"), QString::fromStdString(redactJson(settings, secrets).dump(2)) + u'\n');
    for (qsizetype i = 0; i < in.mounts.size(); ++i) {
        const auto &m = in.mounts.at(i);
        add(QStringLiteral("mount-logs/%1-%2.log").arg(i + 1).arg(safeFileName(m.id)), logText(m.log));
    }
    return files;
}

QCoro::Task<DiagnosticsInput> gatherDiagnostics(Host host, ServerStore *server, const MountStore *mounts)
{
    DiagnosticsInput in;
    // What the stores hold now, before anything is awaited.
    in.time = QDateTime::currentDateTimeUtc();
    in.appVersion = host.system.appVersion();
    in.qtVersion = host.system.hostVersion();
    in.osName = osDisplayName(host.system.osType());
    in.dataDir = server->dataDir().isEmpty() ? host.files.dataDir() : server->dataDir();
    in.serverPid = server->pid();
    in.serverLog = server->logs();
    for (const QString &key : host.files.storageKeys())
        in.storage.append({key, host.files.storageGet(key).value_or(QString())});
    if (mounts) {
        for (const Mount *mount : mounts->mounts())
            in.mounts.append(
                {mount->id(), mount->settings().src, mount->settings().dst, mount->hasProcess(), mount->keptLog()});
    }
    in.mountTable = host.system.mountTable();

    const auto readData = [&](const QString &name) {
        DiagnosticsPart part;
        try {
            part.text = host.files.readTextFile(host.files.joinPath(in.dataDir, name));
        } catch (...) {
            part.missing = failureText(std::current_exception());
        }
        return part;
    };
    in.mountConfig = readData(QStringLiteral("mount.conf"));
    in.serverLogFile = readData(QStringLiteral("log/log.log"));
    if (in.serverLogFile.text && in.serverLogFile.text->size() > logFileTail) {
        const qsizetype cut = in.serverLogFile.text->size() - logFileTail;
        *in.serverLogFile.text =
            QStringLiteral("(%1 earlier characters left out)\n").arg(cut) + in.serverLogFile.text->mid(cut);
    }

    try {
        in.serverConfig = co_await server->readServerConfig();
    } catch (...) {
        in.serverConfigMissing = failureText(std::current_exception());
    }
    // The version text of start-up, else asked now.
    const QString versionInfo = server->versionInfo().section(QStringLiteral("\nAppVersion: "), 0, 0);
    if (!versionInfo.isEmpty()) {
        in.serverVersion.text = versionInfo;
    } else {
        try {
            in.serverVersion.text = co_await server->queryServerVersion();
        } catch (...) {
            in.serverVersion.missing = failureText(std::current_exception());
        }
    }
    try {
        const QStringList args{QStringLiteral("version")};
        const ProcessOutput out = co_await host.processes.run(Program::Rclone, args);
        in.rcloneVersion.text = out.stdoutText.isEmpty() ? out.stderrText : out.stdoutText;
    } catch (...) {
        in.rcloneVersion.missing = failureText(std::current_exception());
    }
    in.system = co_await host.system.systemFacts();
    co_return in;
}

} // namespace skein
