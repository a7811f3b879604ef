/*
 * Rebuilds rclone's upload queue from its log, one line at a time. read() must get the lines in
 * the order they were written, since a success or rename only counts for a name queued before.
 */
#include "uploadqueue.h"

#include <QRegularExpression>

#include <algorithm>

namespace skein {

namespace {
// "2024/01/02 03:04:05 INFO  : dir/a.txt: vfs cache: queuing for upload in 5s"; the name is what lies
// between the level and the last ": vfs cache: ".
const QRegularExpression cacheLine(
    QStringLiteral(R"(\b(?:DEBUG|INFO|NOTICE|ERROR|CRITICAL|ALERT|EMERGENCY|WARNING)\s*: (.+): vfs cache: (.*)$)"));
// "2024/01/02 03:04:05 INFO  : dir/a.txt: Copied (new)": with a write-back of 0s this is the only
// line that tells the upload is done.
const QRegularExpression
    copiedLine(QStringLiteral(R"(\b(?:DEBUG|INFO|NOTICE)\s*: (.+): Copied \((?:new|replaced existing)\)$)"));
// The named raw-string delimiter is needed because the pattern itself contains a parenthesis
// followed by a quote.
const QRegularExpression renamedTo(QStringLiteral(R"re(^renamed in cache to "(.*)"$)re"));
} // namespace

bool UploadQueue::read(const QString &line)
{
    // Plain searches come first, so that most unrelated lines never reach the regular expressions.
    if (!line.contains(QLatin1String("vfs cache: "))) {
        if (m_pending.isEmpty() || !line.contains(QLatin1String(": Copied (")))
            return false;
        const QRegularExpressionMatch copied = copiedLine.match(line);
        return copied.hasMatch() && m_pending.remove(copied.captured(1));
    }
    const QRegularExpressionMatch match = cacheLine.match(line);
    if (!match.hasMatch())
        return false;
    const QString name = match.captured(1);
    const QString event = match.captured(2);
    if (event.startsWith(QLatin1String("queuing for upload"))) {
        // A queue starting anew forgets the failure of the previous one.
        if (m_pending.isEmpty())
            m_lastFailure.clear();
        // Queuing a name that is already pending leaves the size alone and reports no change.
        const auto before = m_pending.size();
        m_pending.insert(name);
        return m_pending.size() != before;
    }
    if (event.startsWith(QLatin1String("upload succeeded")) || event.startsWith(QLatin1String("removed cache file")))
        return m_pending.remove(name);
    // The file stays pending, so this reports no change although the failure text is new.
    if (event.startsWith(QLatin1String("failed to upload"))) {
        m_lastFailure = event;
        return false;
    }
    // The old name must have been pending: renaming a.txt to b.txt queues b.txt only if a.txt was
    // waiting.
    if (const QRegularExpressionMatch renamed = renamedTo.match(event); renamed.hasMatch() && m_pending.remove(name)) {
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
