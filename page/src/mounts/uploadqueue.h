#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <utility>

namespace skein {

/*! \brief The files rclone has queued for upload and not uploaded yet, as its log tells.

    rclone writes these lines at its INFO level ("-v"): a closed file that changed is "queuing for
    upload", then "upload succeeded"; a queued file deleted or renamed says so. A failed try stays
    queued (rclone retries it); its ERROR line, which shows at every log level, also marks the file as
    failing until a try succeeds or the file goes. */
class UploadQueue {
public:
    /*! \brief Takes one log line; true when the queue changed. */
    bool read(const QString &line);
    int size() const { return int(m_pending.size()); }
    bool isEmpty() const { return m_pending.isEmpty(); }
    /*! \brief The queued files, sorted. */
    QStringList files() const;
    /*! \brief The text of the last failed try, if any since the queue was last empty. */
    QString lastFailure() const { return m_lastFailure; }
    /*! \brief Files whose last upload failed, in the order they first failed, with rclone's reason. */
    const QList<std::pair<QString, QString>> &failing() const { return m_failing; }
    /*! \brief What rclone's remote control tells of a finished transfer: failed (with the reason) or
        done; true when the failing files changed. */
    bool markFailed(const QString &name, const QString &reason) { return setFailing(name, reason); }
    bool markDone(const QString &name) { return clearFailing(name); }

private:
    bool setFailing(const QString &name, const QString &reason);
    bool clearFailing(const QString &name);

    QSet<QString> m_pending;
    QString m_lastFailure;
    QList<std::pair<QString, QString>> m_failing;
};

/*! \brief True when \a customArgs choose rclone's log level themselves (-v, -vv, -q, --log-level…). */
bool choosesLogLevel(const QString &customArgs);

} // namespace skein
