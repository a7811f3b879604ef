#include "uploadqueue.h"

#include <QRegularExpression>

#include <algorithm>

namespace skein {

namespace {
// "2024/01/02 03:04:05 INFO  : dir/a.txt: vfs cache: queuing for upload in 5s"; the name is what lies
// between the level and the first ": vfs cache: " (a failed try's reason names the cache again).
const QRegularExpression cacheLine(
    QStringLiteral(R"(\b(?:DEBUG|INFO|NOTICE|ERROR|CRITICAL|ALERT|EMERGENCY|WARNING)\s*: (.+?): vfs cache: (.*)$)"));
// "2024/01/02 03:04:05 INFO  : dir/a.txt: Copied (new)": with a write-back of 0s this is the only
// line that tells the upload is done.
const QRegularExpression
    copiedLine(QStringLiteral(R"(\b(?:DEBUG|INFO|NOTICE)\s*: (.+): Copied \((?:new|replaced existing)\)$)"));
const QRegularExpression renamedTo(QStringLiteral(R"re(^renamed in cache to "(.*)"$)re"));
// Writes that reached no server: without a cache ("WriteFileHandle…", "Rcat failed") or a copy of one.
const QRegularExpression failedWrite(QStringLiteral(
    R"(\b(?:ERROR|CRITICAL)\s*: (.+?): ((?:Failed to copy|WriteFileHandle[^:]*|.*Rcat failed)[: ].*)$)"));
// "failed to upload try #3, will retry in 8s: vfs cache: failed to transfer file from cache to remote: 404"
const QRegularExpression tryReason(QStringLiteral(R"(^failed to upload try #\d+(?:, will retry in [^:]+)?: (.*)$)"));
} // namespace

bool UploadQueue::setFailing(const QString &name, const QString &reason)
{
    for (auto &[file, why] : m_failing) {
        if (file == name) {
            const bool changed = why != reason;
            why = reason;
            return changed;
        }
    }
    m_failing.append({name, reason});
    return true;
}

bool UploadQueue::clearFailing(const QString &name)
{
    return m_failing.removeIf([&name](const auto &entry) { return entry.first == name; }) > 0;
}

bool UploadQueue::read(const QString &line)
{
    if (!line.contains(QLatin1String("vfs cache: "))) {
        if (line.contains(QLatin1String("ERROR")) || line.contains(QLatin1String("CRITICAL"))) {
            const QRegularExpressionMatch failed = failedWrite.match(line);
            return failed.hasMatch() && setFailing(failed.captured(1), failed.captured(2));
        }
        if (!line.contains(QLatin1String(": Copied (")))
            return false;
        const QRegularExpressionMatch copied = copiedLine.match(line);
        if (!copied.hasMatch())
            return false;
        const bool failed = clearFailing(copied.captured(1));
        return m_pending.remove(copied.captured(1)) || failed;
    }
    const QRegularExpressionMatch match = cacheLine.match(line);
    if (!match.hasMatch())
        return false;
    const QString name = match.captured(1);
    const QString event = match.captured(2);
    if (event.startsWith(QLatin1String("queuing for upload"))) {
        if (m_pending.isEmpty())
            m_lastFailure.clear();
        const auto before = m_pending.size();
        m_pending.insert(name);
        return m_pending.size() != before;
    }
    if (event.startsWith(QLatin1String("upload succeeded")) || event.startsWith(QLatin1String("removed cache file"))) {
        const bool failed = clearFailing(name);
        return m_pending.remove(name) || failed;
    }
    if (event.startsWith(QLatin1String("failed to upload"))) {
        m_lastFailure = event;
        const QRegularExpressionMatch reason = tryReason.match(event);
        return setFailing(name, reason.hasMatch() ? reason.captured(1) : event);
    }
    if (const QRegularExpressionMatch renamed = renamedTo.match(event); renamed.hasMatch()) {
        const bool failed = clearFailing(name);
        if (!m_pending.remove(name))
            return failed;
        m_pending.insert(renamed.captured(1));
        return true;
    }
    return false;
}

QStringList UploadQueue::files() const
{
    QStringList names(m_pending.cbegin(), m_pending.cend());
    // A QSet has no stable order, so sorting keeps the list steady between calls.
    std::sort(names.begin(), names.end());
    return names;
}

bool choosesLogLevel(const QString &customArgs)
{
    // Anchored to the whole word: "-vv" and "--log-level=INFO" match, "--vfs-cache-mode" does not.
    static const QRegularExpression levelFlag(
        QStringLiteral(R"(^(?:-v+|-q|--verbose(?:=.*)?|--quiet|--log-level(?:=.*)?)$)"));
    const QStringList args = customArgs.split(QLatin1Char(' '));
    return std::any_of(args.cbegin(), args.cend(), [](const QString &arg) { return levelFlag.match(arg).hasMatch(); });
}

} // namespace skein
