#!/usr/bin/python3
"""A host written from docs/host-bus.md alone, in another binding than the example host's (Gio of
python3-gi instead of python3-dbus), drives both downloaders on a private session bus and checks
that every message they send is the one the page's tables promise, the lParam 0 cases included.
Run under dbus-run-session:

    gio_host_test.py NORVIK FIXPOINT
"""
import hashlib
import http.server
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time

try:
    from gi.repository import Gio, GLib
except ImportError as missing:
    print("skipped: %s (apt-get install python3-gi)" % missing)
    sys.exit(77)

norvik, fixpoint = sys.argv[1:3]
failures = []

# From the page: the names, the object, the interface and its two methods.
PREFIX = "org.norvik.Window"
PATH = "/org/norvik/Window"
XML = """<node><interface name="org.norvik.Window">
<method name="SendMessage"><arg name="msg" type="u" direction="in"/><arg name="wParam" type="u" direction="in"/>
<arg name="lParam" type="i" direction="in"/><arg type="i" direction="out"/></method>
<method name="Handle"><arg type="u" direction="out"/></method></interface></node>"""
WM_TMK_PRODUCT = 0x8190
RUN_END = 4294967295


def check(condition, what):
    print(("ok: " if condition else "FAILED: ") + what, flush=True)
    if not condition:
        failures.append(what)


class Host:
    """The host's main window: its own connection owning the class name and (unless told not to)
    a handle name, the object exported, every message recorded."""

    def __init__(self, own_handle=True):
        address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None)
        flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
        self.connection = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
        self.messages = []
        self.senders = []
        info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
        self.registration = self.connection.register_object(PATH, info, self.on_call, None, None)
        self.handle = 0
        if own_handle:
            while self.handle == 0:
                candidate = random.randint(1, 2**31 - 1)
                if self.request(PREFIX + ".Handle.H%d" % candidate):
                    self.handle = candidate
        check(self.request(PREFIX + ".Class.TForm_TMK6"), "the host owns the class name")

    def request(self, name):
        # DBUS_NAME_FLAG_DO_NOT_QUEUE; 1 is "primary owner".
        reply = self.connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                          "RequestName", GLib.Variant("(su)", (name, 4)), GLib.VariantType("(u)"),
                                          Gio.DBusCallFlags.NONE, 5000, None)
        return reply.unpack()[0] == 1

    def on_call(self, connection, sender, path, interface, method, parameters, invocation):
        if method == "SendMessage":
            msg, wparam, lparam = parameters.unpack()
            if msg == WM_TMK_PRODUCT:
                self.messages.append((wparam, lparam))
                # The sender owns no window name; its process tells runs apart.
                pid = self.connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                "GetConnectionUnixProcessID", GLib.Variant("(s)", (sender,)),
                                                GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 5000, None)
                self.senders.append(pid.unpack()[0])
            invocation.return_value(GLib.Variant("(i)", (0,)))
        elif method == "Handle":
            invocation.return_value(GLib.Variant("(u)", (self.handle,)))

    def close(self):
        self.connection.unregister_object(self.registration)
        self.connection.close_sync(None)


def run(program, args, env, host, limit=90):
    """Runs a downloader to its end while the host's loop answers; its exit code, its standard
    error and its process id."""
    process = subprocess.Popen([program] + args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    context = GLib.MainContext.default()
    deadline = time.time() + limit
    while process.poll() is None and time.time() < deadline:
        while context.iteration(False):
            pass
        time.sleep(0.005)
    if process.poll() is None:
        process.kill()
        process.wait()
        check(False, "%s %s ended within %d s" % (os.path.basename(program), args, limit))
    while context.iteration(False):
        pass
    return process.returncode, process.stderr.read().decode(errors="replace"), process.pid


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def section(name, url, md5, group, order):
    return "[%s]\r\nDownloadUrl=%s\r\nmd5=%s\r\nGroup=%d\r\nOrder=%d\r\n" % (name, url, md5, group, order)


def w(group, order):
    return group * 65536 + order


work = tempfile.mkdtemp(prefix="gio-host.")
try:
    www = os.path.join(work, "www")
    os.makedirs(www)
    installer = b"#!/bin/sh\nexit 0\n"
    with open(os.path.join(www, "a.sh"), "wb") as f:
        f.write(installer)
    no_program = b"\x7fELF this is no program\n"
    with open(os.path.join(www, "x.exe"), "wb") as f:
        f.write(no_program)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), lambda *a: Quiet(*a, directory=www))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = "http://127.0.0.1:%d" % server.server_address[1]
    # A port nobody listens on: every attempt fails at once.
    probe = http.server.HTTPServer(("127.0.0.1", 0), Quiet)
    closed = "http://127.0.0.1:%d" % probe.server_address[1]
    probe.server_close()

    md5 = hashlib.md5(installer).hexdigest()
    entries = (section("A", base + "/a.sh", md5, 2, 5)
               + section("B", base + "/a.sh", "0" * 32, 3, 1)
               + section("X", base + "/x.exe", hashlib.md5(no_program).hexdigest(), 4, 1)
               + section("M", closed + "/m.sh", md5, 5, 1))

    # Each row: program, products, what the host hears (the page's tables), and whether the host
    # owns a handle name beside its class name.
    rows = [
        ("norvik", ["A"], [(w(2, 5), 1)], True),
        ("norvik", ["B"], [(w(3, 1), 0)], True),                    # MD5 differs, no trusted image
        ("norvik", ["X"], [(w(4, 1), 0)], True),                    # the installer cannot be started
        ("norvik", ["M"], [], True),                                # given up: nothing
        ("norvik", ["Nope"], [], True),                             # skipped: nothing
        ("norvik", ["A"], [], False),                               # the class name alone: nothing
        ("fixpoint", ["A"], [(w(2, 5), 1), (RUN_END, 2)], True),
        ("fixpoint", ["B"], [(w(3, 1), 0), (RUN_END, 0)], True),    # MD5 differs: never installed
        ("fixpoint", ["X"], [(w(4, 1), 0), (RUN_END, 0)], True),
        ("fixpoint", ["M"], [(w(5, 1), 0), (RUN_END, 0)], True),    # 0 before the proxy retry, none configured
        ("fixpoint", ["Nope"], [(RUN_END, 0)], True),
        ("fixpoint", ["FixpointHandle={handle}"], [(RUN_END, 2)], True),  # only the handle: nothing requested
        ("fixpoint", ["A", "FixpointHandle={handle}"], [(w(2, 5), 1), (RUN_END, 2)], True),
        ("fixpoint", ["A", "FixpointHandle=-5"], [(w(2, 5), 1), (RUN_END, 2)], True),  # no handle: by class
        ("fixpoint", ["A", "FixpointHandle=4294967296"], [(w(2, 5), 1), (RUN_END, 2)], True),
    ]
    for index, (which, products, expected, own_handle) in enumerate(rows):
        folder = os.path.join(work, "run%d" % index)
        common = os.path.join(folder, "common")
        download = os.path.join(common, "Norvik", "TMKDownloader")
        os.makedirs(download)
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", NORVIK_COMMON_APPDATA=common,
                   NORVIK_APPDATA=os.path.join(folder, "appdata"), NORVIK_COMMON_ROOT=os.path.join(folder, "shared"),
                   HOME=os.path.join(folder, "home"))
        for variable in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "NORVIK_LIST_KEY"):
            env.pop(variable, None)
        if which == "norvik":
            program = norvik
            with open(os.path.join(download, "FreeWare.dat"), "w") as f:
                f.write(entries)
        else:
            os.makedirs(os.path.join(folder, "program", "Update"))
            program = os.path.join(folder, "program", "FixpointDownloader")
            shutil.copy(fixpoint, program)
            with open(os.path.join(folder, "program", "Update", "Freeware.ini"), "w") as f:
                f.write("[Main]\r\nTJIsEnable=0\r\n" + entries)
        host = Host(own_handle)
        args = [a.replace("{handle}", str(host.handle)) for a in products]
        code, errors, pid = run(program, args, env, host)
        label = "%s %s%s" % (which, " ".join(args) or "(nothing)", "" if own_handle else " (class name only)")
        check(code == 0, "%s: exit status 0 (%s)" % (label, code))
        check(host.messages == expected, "%s: heard %s, the page says %s" % (label, host.messages, expected))
        check(all(sender == pid for sender in host.senders), "%s: every message came from the run's process" % label)
        log = open(os.path.join(download, "Downloader.log"), encoding="utf-8", errors="replace").read()
        if not own_handle:
            check("Host message not sent (no host window)" in log, "%s: the log says no host window was found" % label)
        if "FixpointHandle=-5" in args or "FixpointHandle=4294967296" in args:
            check("names no window" in errors and "names no window" in log,
                  "%s: the bad handle is named on standard error and in the log" % label)
        check(log.rstrip().splitlines()[-1].split(" ", 3)[-1].startswith("Run ended: "), "%s: Run ended is the last line" % label)
        host.close()
    server.shutdown()
finally:
    shutil.rmtree(work, ignore_errors=True)

if failures:
    print("%d failed" % len(failures))
    sys.exit(1)
print("every message as the page says")
