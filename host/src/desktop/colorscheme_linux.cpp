#include "colorscheme.h"

#include "hostlog.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <functional>

// Qt 6.4 has no colour-scheme hint: the desktop portal's appearance setting answers instead
// (0 no preference, 1 dark, 2 light). Light when nothing answers.

namespace skein {

namespace {
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

bool isDark(QVariant value)
{
    // Read() wraps the value in two variants.
    while (value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value.toUInt() == 1;
}
} // namespace

// Receives the portal's SettingChanged signal (QtDBus delivers signals to slots only).
class PortalListener : public QObject {
    Q_OBJECT
public:
    explicit PortalListener(ColorScheme *owner, std::function<void(bool)> apply)
        : QObject(owner), m_apply(std::move(apply))
    {}
    // A change that arrived before the first Read() answer is newer than that answer.
    bool heard() const { return m_heard; }

public Q_SLOTS:
    void settingChanged(const QString &ns, const QString &key, const QDBusVariant &value)
    {
        if (ns == appearance && key == colorSchemeKey) {
            m_heard = true;
            m_apply(isDark(value.variant()));
        }
    }

private:
    std::function<void(bool)> m_apply;
    bool m_heard = false;
};

ColorScheme::ColorScheme(QObject *parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qCDebug(lcHost) << "no session bus: colour scheme stays light";
        return;
    }
    auto *listener = new PortalListener(this, [this](bool dark) { setDark(dark); });
    // QtDBus resolves the slot's parameter types by name, and Qt 6 registers QDBusVariant's name
    // only on first use: without this the connect fails silently and no change ever arrives.
    qRegisterMetaType<QDBusVariant>();
    // Matched by path and interface only: the portal may not own its name yet (it is started on demand).
    if (!bus.connect(QString(), portalPath, settingsInterface, QStringLiteral("SettingChanged"), listener,
                     SLOT(settingChanged(QString, QString, QDBusVariant))))
        qCWarning(lcHost) << "cannot listen to the desktop portal's colour scheme changes";
    // Asked without blocking: the portal may need to be started first.
    QDBusMessage read =
        QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    read << appearance << colorSchemeKey;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, listener](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        if (listener->heard())
            return;
        const QDBusMessage reply = w->reply();
        if (reply.type() != QDBusMessage::ReplyMessage) {
            qCDebug(lcHost) << "no colour scheme from the desktop portal:" << reply.errorMessage();
            return;
        }
        setDark(isDark(reply.arguments().value(0)));
    });
}

} // namespace skein

#include "colorscheme_linux.moc"
