#!/usr/bin/python3
"""A notification service on the session bus for the tests: owns org.freedesktop.Notifications and
records what it is asked to show.

  notifyd.py [--plain]   prints "ready" once the name is ours, then one JSON line per Notify call:
                         its arguments, each hint's D-Bus signature under "signatures" and the id
                         it answered. With --plain it reads no markup in bodies and has no actions.

A line "invoke ID KEY" on its input sends ActionInvoked(ID, KEY), as a click on an action does;
"close ID" sends NotificationClosed(ID, 2).
"""

import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = 'org.freedesktop.Notifications'
PATH = '/org/freedesktop/Notifications'

# What each python-dbus type was on the wire.
SIGNATURES = [(dbus.Byte, 'y'), (dbus.Boolean, 'b'), (dbus.Int16, 'n'), (dbus.UInt16, 'q'), (dbus.Int32, 'i'),
              (dbus.UInt32, 'u'), (dbus.Int64, 'x'), (dbus.UInt64, 't'), (dbus.Double, 'd'), (dbus.String, 's'),
              (dbus.ObjectPath, 'o'), (dbus.Array, 'a'), (dbus.Dictionary, 'a{}'), (dbus.Struct, '()')]


def signature(value):
    for kind, letter in SIGNATURES:
        if isinstance(value, kind):
            return letter
    return '?'


def plain(value):
    if isinstance(value, (dbus.Array, list)):
        return [plain(v) for v in value]
    if isinstance(value, dbus.String):
        return str(value)
    if isinstance(value, (dbus.Byte, dbus.Int32, dbus.UInt32, dbus.Int16, dbus.UInt16, dbus.Int64, dbus.UInt64)):
        return int(value)
    if isinstance(value, dbus.Boolean):
        return bool(value)
    return str(value)


class Service(dbus.service.Object):
    def __init__(self, bus, markup):
        super().__init__(bus, PATH)
        self.markup = markup
        self.next_id = 1

    @dbus.service.method(NAME, out_signature='as')
    def GetCapabilities(self):
        return ['actions', 'body', 'body-markup'] if self.markup else ['body']

    @dbus.service.method(NAME, out_signature='ssss')
    def GetServerInformation(self):
        return ('notifyd.py', 'Skein tests', '1', '1.2')

    @dbus.service.method(NAME, in_signature='susssasa{sv}i', out_signature='u')
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout):
        nid = int(replaces_id) or self.next_id
        self.next_id = max(self.next_id, nid) + 1
        print(json.dumps({
            'id': nid, 'app_name': str(app_name), 'replaces_id': int(replaces_id), 'app_icon': str(app_icon),
            'summary': str(summary), 'body': str(body), 'actions': plain(actions),
            'hints': {str(k): plain(v) for k, v in hints.items()},
            'signatures': {str(k): signature(v) for k, v in hints.items()}, 'timeout': int(timeout),
        }), flush=True)
        return dbus.UInt32(nid)

    @dbus.service.method(NAME, in_signature='u')
    def CloseNotification(self, nid):
        self.NotificationClosed(nid, 3)

    @dbus.service.signal(NAME, signature='us')
    def ActionInvoked(self, nid, key):
        pass

    @dbus.service.signal(NAME, signature='uu')
    def NotificationClosed(self, nid, reason):
        pass


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    service = Service(bus, '--plain' not in sys.argv[1:])
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    print('ready', flush=True)
    loop = GLib.MainLoop()

    def command(source, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        words = line.split()
        if len(words) == 3 and words[0] == 'invoke':
            service.ActionInvoked(dbus.UInt32(int(words[1])), words[2])
        elif len(words) == 2 and words[0] == 'close':
            service.NotificationClosed(dbus.UInt32(int(words[1])), dbus.UInt32(2))
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
    loop.run()
    del name


if __name__ == '__main__':
    main()
