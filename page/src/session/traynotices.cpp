/*
 * Builds two tray notifications from lists of display texts, and collects such texts so that a
 * burst becomes one call. Adding a text starts a single-shot timer. When it fires, the gathered
 * list goes to the callback given at construction and gathering starts afresh, unless the list was
 * dropped before.
 */
#include "session/traynotices.h"

#include "locales/i18n.h"

namespace skein {

Notification uploadsFailingNotification(const I18n &i18n, const QStringList &notices)
{
    Notification notification;
    notification.urgency = Notification::Urgency::Critical;
    notification.title = notices.size() == 1 ? i18n.translate(QStringLiteral("mount_uploads_failing_title"))
                                             : i18n.translate(QStringLiteral("mount_uploads_failing_many_title"),
                                                              {{QStringLiteral("count"), notices.size()}});
    notification.text = notices.join(u'\n');
    return notification;
}

Notification trayActionsFailedNotification(const QStringList &failures)
{
    QStringList once;
    for (const QString &text : failures)
        if (!once.contains(text))
            once << text;
    return Notification{QStringLiteral("Skein Desktop"), once.join(u'\n'), Notification::Urgency::Normal, {}};
}

NoticeBurst::NoticeBurst(int pauseMs, std::function<void(const QStringList &)> tell, QObject *parent)
    : QObject(parent), m_tell(std::move(tell))
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(pauseMs);
    connect(&m_timer, &QTimer::timeout, this, &NoticeBurst::flush);
}

void NoticeBurst::add(const QString &text)
{
    m_texts << text;
    // A running timer is left alone, so later texts cannot postpone the telling: with a pause of
    // 1500, texts at 0 and 1400 ms go out together at 1500.
    if (!m_timer.isActive())
        m_timer.start();
}

void NoticeBurst::drop()
{
    m_timer.stop();
    m_texts.clear();
}

void NoticeBurst::flush()
{
    if (!m_texts.isEmpty())
        m_tell(std::exchange(m_texts, {}));
}

} // namespace skein
