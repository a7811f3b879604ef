#include "scopes.h"

#include "host.h"
#include "hostconfig.h"
#include "platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace skein::scopes {

QString resolveProgram(const QString &entry, const QString &programDir)
{
    if (config::sidecarEntries.contains(entry)) {
        const QString name = entry.section(QLatin1Char('/'), 1) + platform::executableSuffix();
        return QDir(programDir).absoluteFilePath(name);
    }
    if (!config::systemCommandEntries.contains(entry))
        throw HostError(QStringLiteral("program \"%1\" is not allowed").arg(entry));
    QString found = QStandardPaths::findExecutable(entry);
    // Systems with only fuse3 installed have fusermount3 alone.
    if (found.isEmpty() && entry == QLatin1String("fusermount"))
        found = QStandardPaths::findExecutable(QStringLiteral("fusermount3"));
    if (found.isEmpty())
        throw HostError(QStringLiteral("program \"%1\" not found in the search path").arg(entry));
    return found;
}

QString missingSidecarText(const QString &entry, const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const QString what =
        entry == QLatin1String("binaries/skein") ? QStringLiteral("the server program") : QStringLiteral("the program");
    return QStringLiteral("%1 \"%2\" is missing: it is looked for beside %3, as %4")
        .arg(what, name, QFileInfo(QCoreApplication::applicationFilePath()).fileName(), QDir::toNativeSeparators(path));
}

QUrl checkHttpUrl(const QString &text)
{
    const QUrl url = QUrl(text, QUrl::StrictMode).adjusted(QUrl::NormalizePathSegments);
    const bool allowed =
        url.isValid() && url.scheme() == QLatin1String("http") && url.userInfo().isEmpty() &&
        config::httpHosts.contains(url.host()) &&
        (url.path().startsWith(config::httpPathPrefix) || config::rcloneRemotePaths.contains(url.path())) &&
        !url.path().split(QLatin1Char('/')).contains(QLatin1String(".."));
    if (!allowed)
        throw HostError(QStringLiteral("url not allowed: %1").arg(text));
    return url;
}

QString checkFileName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(u'/') ||
        name.contains(u'\\'))
        throw HostError(QStringLiteral("file name not allowed: %1").arg(name));
    return name;
}

QString confinePath(const QString &dataDir, const QString &path)
{
    const QString refused = QStringLiteral("path not allowed: %1").arg(path);
    const QString root = QFileInfo(dataDir).canonicalFilePath();
    if (root.isEmpty() || path.isEmpty())
        throw HostError(refused);
    const QFileInfo info(QDir(dataDir).absoluteFilePath(path));
    QString resolved;
    if (info.exists()) {
        resolved = info.canonicalFilePath();
    } else {
        // A dangling link could still point outside: refuse it rather than write through it.
        if (info.isSymLink())
            throw HostError(refused);
        const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
        if (parent.isEmpty())
            throw HostError(refused);
        resolved = QDir(parent).filePath(info.fileName());
    }
    if (!resolved.startsWith(root + QLatin1Char('/')))
        throw HostError(refused);
    return resolved;
}

} // namespace skein::scopes
