#pragma once

// The diagnostics archive: what a user sends when asking for help, with every secret taken out.

#include "diagnostics/tarball.h"
#include "host.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>
#include <nlohmann/json.hpp>

#include <optional>

namespace skein {

class MountStore;
class ServerStore;

/*! \brief One part that was looked for: its text, or why there is none. */
struct DiagnosticsPart {
    std::optional<QString> text;
    QString missing; // why text is absent: "not present", the failure's text…
};

/*! \brief Everything a diagnostics archive is made from, as gathered: nothing redacted yet. */
struct DiagnosticsInput {
    QDateTime time;
    QString appVersion;
    QString qtVersion;
    QString osName; // osDisplayName()
    DiagnosticsPart serverVersion;
    DiagnosticsPart rcloneVersion;
    SystemFacts system;
    QString dataDir;
    qint64 serverPid = -1;
    QStringList serverLog;         // the in-memory log, entries as the server wrote them
    DiagnosticsPart serverLogFile; // log/log.log in dataDir
    std::optional<nlohmann::ordered_json> serverConfig;
    QString serverConfigMissing;
    DiagnosticsPart mountConfig;            // mount.conf in dataDir
    QList<QPair<QString, QString>> storage; // page local storage: key and stored text
    struct Mount {
        QString id;
        QString src;
        QString dst;
        bool running = false;
        QStringList log;
    };
    QList<Mount> mounts;
    std::optional<QList<MountTableEntry>> mountTable; // the whole table; nothing where the system has none
};

/*! \brief The archive's top folder: "skein-diagnostics-YYYYMMDD-HHMMSS" of \a time (UTC). */
QString diagnosticsFolder(const QDateTime &time);

/*! \brief The files of the archive, under diagnosticsFolder(), every text redacted with the rules of
    redactText() plus each secret found in the stored settings, config.json and mount.conf:
    summary.txt (versions, system, desktop, tray, notifications, FUSE), mounts.txt (the records and
    the mount table's lines of their destinations), server.log, server-log-file.log, config.json,
    mount.conf, settings.json and mount-logs/<id>.log. Pure. */
QList<ArchiveFile> diagnosticsFiles(const DiagnosticsInput &input);

/*! \brief Gathers the input from the host and the stores (\a mounts may be null). Never fails: a
    part that cannot be had says why. */
QCoro::Task<DiagnosticsInput> gatherDiagnostics(Host host, ServerStore *server, const MountStore *mounts);

} // namespace skein
