#pragma once

#include "host.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace skein {

class I18n;

/*! \brief Uploads failing on one or more mounts, told as one: critical, since what is written there
    stays only on this computer until someone acts. \a notices are the mounts' texts. */
Notification uploadsFailingNotification(const I18n &i18n, const QStringList &notices);

/*! \brief What went wrong with entries chosen in the tray, told as one: normal, the answer to the
    user's own choice. \a failures are the display texts, each told once. */
Notification trayActionsFailedNotification(const QStringList &failures);

/*! \brief Gathers texts that come close together (after a resume, a "Mount again" over many mounts)
    and hands them over once the burst is over: \a pauseMs after its first text. */
class NoticeBurst : public QObject {
    Q_OBJECT
public:
    NoticeBurst(int pauseMs, std::function<void(const QStringList &)> tell, QObject *parent = nullptr);

    void add(const QString &text);
    /*! \brief Forgets what was gathered: the way down's own failures are no news. */
    void drop();

private:
    void flush();

    std::function<void(const QStringList &)> m_tell;
    QTimer m_timer;
    QStringList m_texts;
};

} // namespace skein
