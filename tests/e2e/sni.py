#!/usr/bin/python3
"""A desktop panel's side of the StatusNotifierItem protocol, on the session bus, for the tests.

  sni.py watch                 be the StatusNotifierWatcher (with a host registered) until killed;
                               prints "ready" once the name is ours
  sni.py items                 the registered items with the process id of each one's owner, as JSON
  sni.py item ITEM [RRGGBB]    the item's properties as JSON; with a colour, how many pixels of each
                               exported icon pixmap have about that colour
  sni.py layout ITEM           the item's com.canonical.dbusmenu layout as a JSON tree, labels as a
                               panel shows them (mnemonic underscores resolved)
  sni.py first-layout ITEM     the whole layout as a panel reads it before anything was opened
                               (GetLayout of the root, all levels, no AboutToShow)
  sni.py submenu ITEM ID       the submenu ID's layout as a panel reads it on opening it: AboutToShow,
                               then GetLayout of that submenu
  sni.py click ITEM ID         sends the menu item ID the "clicked" event, as a panel does
  sni.py activate ITEM         a click on the icon, as a panel sends it (Activate, a single click)

ITEM is what the watcher lists: a bus name and an object path ("org.kde.StatusNotifierItem-1-1/StatusNotifierItem").
"""

import json
import sys
import time

import dbus
import dbus.service

WATCHER = 'org.kde.StatusNotifierWatcher'
WATCHER_PATH = '/StatusNotifierWatcher'
ITEM_IFACE = 'org.kde.StatusNotifierItem'
MENU_IFACE = 'com.canonical.dbusmenu'
PROPS = 'org.freedesktop.DBus.Properties'

INTROSPECTION = f'''<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
  <interface name="{WATCHER}">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
  <interface name="{PROPS}">
    <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="GetAll"><arg type="s" direction="in"/><arg type="a{{sv}}" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect"><arg type="s" direction="out"/></method>
  </interface>
</node>
'''


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, WATCHER_PATH)
        self.items = []

    @dbus.service.method(WATCHER, in_signature='s', sender_keyword='sender')
    def RegisterStatusNotifierItem(self, service, sender=None):
        # A bus name (Qt sends its own) or an object path on the caller's connection.
        name = f'{sender}{service}' if service.startswith('/') else f'{service}/StatusNotifierItem'
        if name not in self.items:
            self.items.append(name)
        self.StatusNotifierItemRegistered(name)

    @dbus.service.method(WATCHER, in_signature='s')
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature='s')
    def StatusNotifierItemRegistered(self, name):
        pass

    @dbus.service.signal(WATCHER, signature='s')
    def StatusNotifierItemUnregistered(self, name):
        pass

    @dbus.service.method(PROPS, in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(PROPS, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        return {
            'RegisteredStatusNotifierItems': dbus.Array(self.items, signature='s'),
            'IsStatusNotifierHostRegistered': dbus.Boolean(True),
            'ProtocolVersion': dbus.Int32(0),
        }

    @dbus.service.method('org.freedesktop.DBus.Introspectable', out_signature='s')
    def Introspect(self):
        return INTROSPECTION


def watch():
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus)
    # Items whose owner leaves are dropped, as a panel does.
    def owner_changed(name, old, new):
        if new:
            return
        for item in [i for i in watcher.items if i.split('/', 1)[0] == name]:
            watcher.items.remove(item)
            watcher.StatusNotifierItemUnregistered(item)
    bus.add_signal_receiver(owner_changed, 'NameOwnerChanged', 'org.freedesktop.DBus')
    name = dbus.service.BusName(WATCHER, bus, do_not_queue=True)
    print('ready', flush=True)
    loop = GLib.MainLoop()
    loop.run()
    del name


def split_item(item):
    service, path = item.split('/', 1)
    return service, '/' + path


def plain(value):
    """dbus-python values as JSON values."""
    if isinstance(value, (dbus.Boolean,)):
        return bool(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32, dbus.UInt64)):
        return int(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath, dbus.Signature)):
        return str(value)
    if isinstance(value, dbus.Dictionary):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(v) for v in value]
    return value


def panel_label(label):
    """How a panel shows a dbusmenu label: '__' is one underscore, a single '_' marks the mnemonic."""
    out, i = [], 0
    while i < len(label):
        if label[i] == '_':
            if i + 1 < len(label) and label[i + 1] == '_':
                out.append('_')
                i += 2
                continue
            i += 1
            continue
        out.append(label[i])
        i += 1
    return ''.join(out)


def emblem_pixels(pixmap, rgb):
    width, height, data = int(pixmap[0]), int(pixmap[1]), bytes(pixmap[2])
    want = [int(rgb[i:i + 2], 16) for i in (0, 2, 4)]
    count = 0
    for i in range(0, min(len(data), width * height * 4), 4):
        a, r, g, b = data[i], data[i + 1], data[i + 2], data[i + 3]  # ARGB32, network byte order
        if a > 200 and abs(r - want[0]) < 40 and abs(g - want[1]) < 40 and abs(b - want[2]) < 40:
            count += 1
    return {'width': width, 'height': height, 'matching': count}


def item_properties(item, rgb):
    bus = dbus.SessionBus()
    service, path = split_item(item)
    props = bus.get_object(service, path).GetAll(ITEM_IFACE, dbus_interface=PROPS)
    out = {}
    for key, value in props.items():
        if key in ('IconPixmap', 'AttentionIconPixmap', 'OverlayIconPixmap'):
            out[key] = [emblem_pixels(p, rgb) if rgb else {'width': int(p[0]), 'height': int(p[1])} for p in value]
        elif key == 'ToolTip':
            out[key] = {'icon': str(value[0]), 'title': str(value[2]), 'text': str(value[3])}
        else:
            out[str(key)] = plain(value)
    return out


def menu_object(item):
    bus = dbus.SessionBus()
    service, path = split_item(item)
    menu = bus.get_object(service, path).Get(ITEM_IFACE, 'Menu', dbus_interface=PROPS)
    return bus.get_object(service, str(menu))


def layout_tree(node):
    ident, props, children = node
    entry = {'id': int(ident)}
    for key, value in props.items():
        entry[str(key)] = plain(value)
    if 'label' in entry:
        entry['label'] = panel_label(entry['label'])
    entry['children'] = [layout_tree(child) for child in children]
    return entry


def layout(item):
    menu = menu_object(item)
    # A panel asks before it shows a (sub)menu; Qt fills it then.
    menu.AboutToShow(dbus.Int32(0), dbus_interface=MENU_IFACE)
    _revision, root = menu.GetLayout(dbus.Int32(0), dbus.Int32(-1), dbus.Array([], signature='s'),
                                     dbus_interface=MENU_IFACE)
    return layout_tree(root)


def first_layout(item):
    _revision, root = menu_object(item).GetLayout(dbus.Int32(0), dbus.Int32(-1), dbus.Array([], signature='s'),
                                                  dbus_interface=MENU_IFACE)
    return layout_tree(root)


def submenu(item, ident):
    menu = menu_object(item)
    menu.AboutToShow(dbus.Int32(ident), dbus_interface=MENU_IFACE)
    _revision, node = menu.GetLayout(dbus.Int32(ident), dbus.Int32(1), dbus.Array([], signature='s'),
                                     dbus_interface=MENU_IFACE)
    return layout_tree(node)


def click(item, ident):
    menu = menu_object(item)
    menu.Event(dbus.Int32(ident), 'clicked', dbus.Int32(0, variant_level=1), dbus.UInt32(int(time.time())),
               dbus_interface=MENU_IFACE)


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    command = argv[1]
    if command == 'watch':
        watch()
        return 0
    if command == 'items':
        bus = dbus.SessionBus()
        watcher = bus.get_object(WATCHER, WATCHER_PATH)
        daemon = bus.get_object('org.freedesktop.DBus', '/org/freedesktop/DBus')
        items = []
        for item in watcher.Get(WATCHER, 'RegisteredStatusNotifierItems', dbus_interface=PROPS):
            pid = daemon.GetConnectionUnixProcessID(split_item(str(item))[0], dbus_interface='org.freedesktop.DBus')
            items.append({'item': str(item), 'pid': int(pid)})
        print(json.dumps(items))
        return 0
    if command == 'item':
        print(json.dumps(item_properties(argv[2], argv[3] if len(argv) > 3 else None), ensure_ascii=False))
        return 0
    if command == 'layout':
        print(json.dumps(layout(argv[2]), ensure_ascii=False))
        return 0
    if command == 'first-layout':
        print(json.dumps(first_layout(argv[2]), ensure_ascii=False))
        return 0
    if command == 'submenu':
        print(json.dumps(submenu(argv[2], int(argv[3])), ensure_ascii=False))
        return 0
    if command == 'click':
        click(argv[2], int(argv[3]))
        return 0
    if command == 'activate':
        service, path = split_item(argv[2])
        dbus.SessionBus().get_object(service, path).Activate(dbus.Int32(0), dbus.Int32(0), dbus_interface=ITEM_IFACE)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
