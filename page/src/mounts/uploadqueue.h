#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

namespace skein {

/*! \brief The files rclone has queued for upload and not uploaded yet, as its log tells.

    rclone writes these lines at its INFO level ("-v"): a closed file that changed is "queuing for
    upload", then "upload succeeded"; a queued file deleted or renamed says so. A failed try stays
    queued (rclone retries it). */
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

private:
    QSet<QString> m_pending;
    QString m_lastFailure;
};

/*! \brief True when \a customArgs choose rclone's log level themselves (-v, -vv, -q, --log-level…). */
bool choosesLogLevel(const QString &customArgs);

} // namespace skein
