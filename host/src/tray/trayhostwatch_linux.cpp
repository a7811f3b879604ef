/*
 * Tells whether a tray can take an icon now, by asking the session bus and then the X server, and
 * signals when one turns up. The constructor picks the routes from the platform name: D-Bus alone
 * on Wayland, D-Bus and the X11 tray selection on xcb, neither elsewhere. What it finds stays in
 * Private, where present() reads which routes exist, though the answer itself is not kept between
 * calls. Both routes end in arrived(), which can come more than once for one tray, so a receiver
 * has to ask present() again.
 */
#include "trayhostwatch.h"

#include <QAbstractNativeEventFilter>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace skein {

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

// What Qt asks before it picks its D-Bus icon: a watcher, and a host registered with it.
bool watcherWithHost()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(kWatcher))
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(
        kWatcher, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kWatcher << QStringLiteral("IsStatusNotifierHostRegistered");
    // Blocks the calling thread for up to 2000 ms if the watcher does not answer; the timeout
    // comes back as an error message and so counts as no tray.
    const QDBusMessage reply = bus.call(get, QDBus::Block, 2000);
    // Get wraps the property in a variant, hence the two steps to the bool; an empty argument list
    // ends as false.
    return reply.type() == QDBusMessage::ReplyMessage &&
           reply.arguments().value(0).value<QDBusVariant>().variant().toBool();
}

xcb_atom_t internAtom(xcb_connection_t *connection, const QByteArray &name)
{
    // The 0 asks the server to create a missing atom, so the selection has a valid atom even
    // before any tray has started.
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.constData());
    // xcb allocates replies with malloc, so they go back through free. A failed request gives
    // null, which becomes XCB_ATOM_NONE.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The XEmbed tray of the display's default screen, as Qt's own icon looks for it.
QByteArray trayManagerSelection()
{
    const QByteArray display = qgetenv("DISPLAY");
    // ":0.1" gives screen "1" and so _NET_SYSTEM_TRAY_S1, while ":0" has no dot and falls back to
    // "0". Searching from the last colon skips dots in a host name.
    const qsizetype colon = display.lastIndexOf(':');
    const qsizetype dot = display.indexOf('.', colon);
    const QByteArray screen = colon >= 0 && dot > colon ? display.mid(dot + 1) : QByteArray("0");
    return "_NET_SYSTEM_TRAY_S" + screen;
}

// A tray manager that starts announces itself to the root window (MANAGER), which Qt already
// listens to for its own XEmbed icon.
class ManagerFilter : public QAbstractNativeEventFilter {
public:
    ManagerFilter(xcb_atom_t manager, xcb_atom_t selection, std::function<void()> onArrival)
        : m_manager(manager), m_selection(selection), m_onArrival(std::move(onArrival))
    {}
    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        // The top bit marks an event sent by another client, as MANAGER is: 161 & 0x7f is 33, the
        // client message type.
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return false;
        const auto *client = reinterpret_cast<const xcb_client_message_event_t *>(event);
        // The second data word of MANAGER names the selection that was taken, so managers of other
        // selections or screens are ignored.
        if (client->type == m_manager && client->format == 32 && client->data.data32[1] == m_selection)
            m_onArrival();
        // Returning false lets Qt go on to handle the event for its own icon.
        return false;
    }

private:
    xcb_atom_t m_manager;
    xcb_atom_t m_selection;
    std::function<void()> m_onArrival;
};

} // namespace

struct TrayHostWatch::Private {
    bool dbusOnly = false;    // Wayland: only the D-Bus icon can show
    bool anyPlatform = false; // neither X11 nor Wayland (offscreen): made at once, as anywhere else
    // Borrowed from Qt and not closed here; null unless the platform is xcb.
    xcb_connection_t *connection = nullptr;
    xcb_atom_t selection = XCB_ATOM_NONE;
    std::unique_ptr<ManagerFilter> filter;
};

TrayHostWatch::TrayHostWatch(QObject *parent) : QObject(parent), d(new Private)
{
    const QString platform = QGuiApplication::platformName();
    d->dbusOnly = platform.startsWith(QLatin1String("wayland"));
    // On xcb both flags stay false, which opens both routes.
    d->anyPlatform = !d->dbusOnly && platform != QLatin1String("xcb");
    if (d->anyPlatform)
        return;
    // Queued because the filter runs before Qt has handled the message itself; receivers run once
    // control is back in the event loop.
    const auto arrivedLater = [this] {
        QMetaObject::invokeMethod(this, &TrayHostWatch::arrived, Qt::QueuedConnection);
    };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        auto *watcher = new QDBusServiceWatcher(kWatcher, bus, QDBusServiceWatcher::WatchForRegistration, this);
        // The watcher can be registered before its host, so present() may still be false when this
        // fires.
        connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &TrayHostWatch::arrived);
        // A panel registers its host right after the watcher: that is when Qt would take it.
        bus.connect(kWatcher, kWatcherPath, kWatcher, QStringLiteral("StatusNotifierHostRegistered"), this,
                    SIGNAL(arrived()));
    }
    if (d->dbusOnly)
        return;
    if (auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        d->connection = x11->connection();
    if (!d->connection)
        return;
    d->selection = internAtom(d->connection, trayManagerSelection());
    // The filter copies the selection's atom, so that has to be interned first.
    d->filter = std::make_unique<ManagerFilter>(internAtom(d->connection, "MANAGER"), d->selection, arrivedLater);
    qGuiApp->installNativeEventFilter(d->filter.get());
}

TrayHostWatch::~TrayHostWatch()
{
    // The filter is taken out before delete d destroys it; qGuiApp is null once the application
    // object is gone.
    if (d->filter && qGuiApp)
        qGuiApp->removeNativeEventFilter(d->filter.get());
    delete d;
}

bool TrayHostWatch::present() const
{
    // The platform flag is tested first, which spares those platforms the blocking D-Bus call.
    if (d->anyPlatform || watcherWithHost())
        return true;
    if (!d->connection || d->selection == XCB_ATOM_NONE)
        return false;
    // A running XEmbed tray owns this selection; no owner means no tray.
    const xcb_get_selection_owner_cookie_t cookie = xcb_get_selection_owner(d->connection, d->selection);
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
        xcb_get_selection_owner_reply(d->connection, cookie, nullptr), &std::free);
    return reply && reply->owner != XCB_WINDOW_NONE;
}

} // namespace skein
