#pragma once

#include "trayicon.h"

#include <QObject>

namespace skein {

class NotificationListener;

/*! \brief Sends notifications to the system's notification service: the program's name, icon and
    desktop entry, the urgency and the actions. Where no service answers, unavailable() hands the
    notification back for the tray icon's balloon. One implementation per system. */
class Notifier : public QObject {
    Q_OBJECT
public:
    explicit Notifier(QObject *parent = nullptr);

    void send(const Notification &notification);

Q_SIGNALS:
    /*! \brief The user chose \a actionId of one of our notifications ("default": the notification itself). */
    void actionInvoked(const QString &actionId);
    /*! \brief No notification service took \a notification. */
    void unavailable(const skein::Notification &notification);

private:
    NotificationListener *m_listener = nullptr; // the service's signals about our notifications
};

/*! \brief \a text for a notification body: a service that reads markup in bodies shows it as written. */
QString notificationBody(const QString &text, bool serviceReadsMarkup);

} // namespace skein
