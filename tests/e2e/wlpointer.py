#!/usr/bin/python3
"""A mouse for a wlroots compositor in the tests: a virtual pointer (zwlr_virtual_pointer_v1), spoken
over the Wayland socket directly (the wire format is small; no client library is needed).

  wlpointer.py WIDTH HEIGHT    creates the pointer on the compositor of $WAYLAND_DISPLAY (a name in
                               $XDG_RUNTIME_DIR or an absolute path), prints "ready", then reads
                               lines from its input until it ends:
                                 move X Y      the pointer to X, Y of a WIDTH x HEIGHT screen
                                 click [B]     press and release button B (272, the left, by default)
                               and answers each with "done" once the compositor took it
"""

import os
import socket
import struct
import sys
import time

BTN_LEFT = 272


class Connection:
    def __init__(self):
        name = os.environ.get('WAYLAND_DISPLAY', 'wayland-0')
        path = name if name.startswith('/') else os.path.join(os.environ['XDG_RUNTIME_DIR'], name)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.next_id = 2
        self.buffer = b''

    def new_id(self):
        ident = self.next_id
        self.next_id += 1
        return ident

    def send(self, obj, opcode, payload=b''):
        self.sock.sendall(struct.pack('=II', obj, ((8 + len(payload)) << 16) | opcode) + payload)

    def events(self):
        """Yields (object, opcode, payload) as they come."""
        while True:
            while len(self.buffer) >= 8:
                obj, word = struct.unpack('=II', self.buffer[:8])
                size = word >> 16
                if len(self.buffer) < size:
                    break
                payload, self.buffer = self.buffer[8:size], self.buffer[size:]
                yield obj, word & 0xffff, payload
            chunk = self.sock.recv(65536)
            if not chunk:
                raise SystemExit('the compositor closed the connection')
            self.buffer += chunk

    def roundtrip(self, on_event=None):
        """wl_display.sync, handing every event before its answer to on_event."""
        callback = self.new_id()
        self.send(1, 0, struct.pack('=I', callback))
        for obj, opcode, payload in self.events():
            if obj == callback and opcode == 0:
                return
            if obj == 1 and opcode == 0:  # wl_display.error
                _, code = struct.unpack('=II', payload[:8])
                raise SystemExit(f'protocol error {code}: {text(payload[8:])[0]}')
            if on_event:
                on_event(obj, opcode, payload)


def text(payload):
    (length,) = struct.unpack('=I', payload[:4])
    value = payload[4:4 + length - 1].decode()
    return value, payload[4 + (length + 3) // 4 * 4:]


def string(value):
    data = value.encode() + b'\0'
    return struct.pack('=I', len(data)) + data + b'\0' * (-len(data) % 4)


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    width, height = int(argv[1]), int(argv[2])
    conn = Connection()
    registry = conn.new_id()
    conn.send(1, 1, struct.pack('=I', registry))  # wl_display.get_registry
    globals_ = {}

    def on_global(obj, opcode, payload):
        if obj == registry and opcode == 0:
            (name,) = struct.unpack('=I', payload[:4])
            interface, rest = text(payload[4:])
            globals_[interface] = (name, struct.unpack('=I', rest[:4])[0])

    conn.roundtrip(on_global)
    if 'zwlr_virtual_pointer_manager_v1' not in globals_:
        raise SystemExit('the compositor offers no virtual pointer')
    name, _version = globals_['zwlr_virtual_pointer_manager_v1']
    manager = conn.new_id()
    conn.send(registry, 0, struct.pack('=I', name) + string('zwlr_virtual_pointer_manager_v1') +
              struct.pack('=II', 1, manager))  # wl_registry.bind
    pointer = conn.new_id()
    conn.send(manager, 0, struct.pack('=II', 0, pointer))  # create_virtual_pointer on the default seat
    conn.roundtrip()
    print('ready', flush=True)

    def now():
        return int(time.monotonic() * 1000) & 0xffffffff

    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == 'move':
            conn.send(pointer, 1, struct.pack('=IIIII', now(), int(words[1]), int(words[2]), width, height))
            conn.send(pointer, 4)  # frame
        elif words[0] == 'click':
            button = int(words[1]) if len(words) > 1 else BTN_LEFT
            for state in (1, 0):
                conn.send(pointer, 2, struct.pack('=III', now(), button, state))
                conn.send(pointer, 4)
        else:
            print(f'unknown: {words[0]}', file=sys.stderr)
            continue
        conn.roundtrip()
        print('done', flush=True)
    conn.send(pointer, 8)  # destroy
    conn.roundtrip()
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
