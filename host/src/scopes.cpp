/*
 * Checks the programs, addresses, file names and paths a request names against fixed lists,
 * prefixes and folders. The functions keep no state and can be called in any order. Where a check
 * normalises or resolves its input, the verdict holds for the returned value alone, so callers
 * must go on with that and not with the text they passed in. A refusal is a HostError with a
 * message, a code and the refused value as details.
 */
#include "scopes.h"

#include "host.h"
#include "hostconfig.h"
#include "platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace skein::scopes {

namespace {

// \a name from the search path, else \a alternative where one is given.
QString systemCommand(const QString &name, const QString &alternative = {})
{
    QString found = QStandardPaths::findExecutable(name);
    if (found.isEmpty() && !alternative.isEmpty())
        found = QStandardPaths::findExecutable(alternative);
    // The error names the first choice even when an alternative was tried too: with neither
    // fusermount nor fusermount3 installed it reports "fusermount".
    if (found.isEmpty())
        throw HostError(QStringLiteral("program \"%1\" not found in the search path").arg(name),
                        QStringLiteral("host_program_not_found"), {{QStringLiteral("program"), name}});
    return found;
}

} // namespace

// A sidecar's path is put together without looking whether the file exists, while a system command
// is searched for at each call and throws when absent. For a sidecar path without a file,
// missingSidecar() words the failure.
QString resolveProgram(Program program, const QString &programDir)
{
    switch (program) {
    case Program::Server:
        return QDir(programDir).absoluteFilePath(config::serverSidecar + platform::executableSuffix());
    case Program::Rclone:
        return QDir(programDir).absoluteFilePath(config::rcloneSidecar + platform::executableSuffix());
    case Program::Umount:
        return systemCommand(QStringLiteral("umount"));
    case Program::Fusermount:
        // Systems with only fuse3 installed have fusermount3 alone.
        return systemCommand(QStringLiteral("fusermount"), QStringLiteral("fusermount3"));
    }
    // Reached by a value that matches no case above, such as a number cast to Program.
    throw HostError(QStringLiteral("program %1 is not allowed").arg(int(program)),
                    QStringLiteral("host_program_refused"), {{QStringLiteral("program"), int(program)}});
}

bool isSidecar(Program program)
{
    return program == Program::Server || program == Program::Rclone;
}

bool outputThroughTerminal(Program program)
{
    return program == Program::Rclone;
}

// Returns the error instead of throwing it, so the caller decides how it is delivered. The server
// has its own wording and code; other programs share the general ones.
HostError missingSidecar(Program program, const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const QString what =
        program == Program::Server ? QStringLiteral("the server program") : QStringLiteral("the program");
    // Needs the application object, which applicationFilePath() depends on.
    const QString beside = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const QString shown = QDir::toNativeSeparators(path);
    // The four texts go in with a single arg() call, so a "%1" that happens to stand in a path is
    // not taken for a placeholder.
    return HostError(
        QStringLiteral("%1 \"%2\" is missing: it is looked for beside %3, as %4").arg(what, name, beside, shown),
        program == Program::Server ? QStringLiteral("host_server_program_missing")
                                   : QStringLiteral("host_sidecar_missing"),
        {{QStringLiteral("name"), name}, {QStringLiteral("beside"), beside}, {QStringLiteral("path"), shown}});
}

QUrl checkHttpUrl(const QString &text, const QByteArray &method)
{
    // Dot segments are resolved before the prefixes are compared: "/api/a/../b" is judged as
    // "/api/b", and "/api/../x" as "/x", which lies outside /api/.
    QUrl url = QUrl(text, QUrl::StrictMode).adjusted(QUrl::NormalizePathSegments);
    // The share's prefix counts for the listing method alone; with the default GET an address
    // under it is refused.
    const bool listing = method == config::davListMethod && url.path().startsWith(config::davPathPrefix);
    // All conditions must hold. The control paths have to match whole, the other two are prefixes.
    // path() returns the decoded path, so the last condition also finds a ".." that shows only
    // once an encoded slash is decoded.
    const bool allowed =
        url.isValid() && url.scheme() == QLatin1String("http") && url.userInfo().isEmpty() &&
        config::httpHosts.contains(url.host()) &&
        (url.path().startsWith(config::httpPathPrefix) || config::rcloneControlPaths.contains(url.path()) || listing) &&
        !url.path().split(QLatin1Char('/')).contains(QLatin1String(".."));
    if (!allowed)
        throw HostError(QStringLiteral("url not allowed: %1").arg(text), QStringLiteral("host_url_refused"),
                        {{QStringLiteral("url"), text}});
    return url;
}

// Both separators are refused on every platform, so a name with a backslash fails on Linux as
// well. Only the exact names "." and ".." are refused for their dots: ".profile" and "..a" pass.
QString checkFileName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(u'/') ||
        name.contains(u'\\'))
        throw HostError(QStringLiteral("file name not allowed: %1").arg(name), QStringLiteral("host_file_name_refused"),
                        {{QStringLiteral("name"), name}});
    return name;
}

QString confinePath(const QString &dataDir, const QString &path)
{
    const HostError refused(QStringLiteral("path not allowed: %1").arg(path), QStringLiteral("host_path_refused"),
                            {{QStringLiteral("path"), path}});
    // Empty when the data folder does not exist, so it must have been created before a path can be
    // accepted.
    const QString root = QFileInfo(dataDir).canonicalFilePath();
    if (root.isEmpty() || path.isEmpty())
        throw refused;
    // An absolute path is taken as it is, a relative one is joined to dataDir. Neither is judged
    // yet; that happens on the resolved form at the end.
    const QFileInfo info(QDir(dataDir).absoluteFilePath(path));
    QString resolved;
    if (info.exists()) {
        resolved = info.canonicalFilePath();
    } else {
        // A dangling link could still point outside: refuse it rather than write through it.
        if (info.isSymLink())
            throw refused;
        // A file that does not exist has no canonical path, so its folder is resolved and the name
        // added back. Only the last part may be new: "a/new.txt" passes when "a" exists in the
        // data folder and is refused when it does not.
        const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
        if (parent.isEmpty())
            throw refused;
        resolved = QDir(parent).filePath(info.fileName());
    }
    // The added slash keeps a sibling out: with the root "/d/app", "/d/app2/f" does not match. It
    // also refuses the data folder itself.
    if (!resolved.startsWith(root + QLatin1Char('/')))
        throw refused;
    return resolved;
}

} // namespace skein::scopes
