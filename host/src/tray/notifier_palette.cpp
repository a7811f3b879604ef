#include "notifier.h"

#include <QTimer>

namespace skein {

// Windows and macOS: the tray icon's own message is the system's notification.
Notifier::Notifier(QObject *parent) : QObject(parent) {}

void Notifier::send(const Notification &notification)
{
    QTimer::singleShot(0, this, [this, notification] { Q_EMIT unavailable(notification); });
}

} // namespace skein
