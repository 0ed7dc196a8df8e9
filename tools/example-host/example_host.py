#!/usr/bin/python3
"""A small host for the downloaders, in Python with python3-dbus: what a host product does on the
session bus, in one file to read and copy (docs/host-bus.md describes the bus).

It registers a window of class TForm_TMK6 with a handle of its own, starts a downloader with the
given command line (the text {handle} in an argument becomes the window's handle, for
FixpointDownloader's "FixpointHandle={handle}"), prints every message the downloader sends, and
ends when the downloader has ended. Once, while it handles the first message, it asks the
downloader's own window to reload its language (WM_TMK_LANGUAGE), as a host does after the user
picked another language: the downloader waits for the host's answer on a thread of its own, so
its window answers meanwhile, and it cannot end before the host has answered.

    example_host.py [--record FILE] [--introspect FILE] -- PROGRAM ARGUMENT...

  --record FILE      also append one line per message: "wParam=<n> lParam=<n>"
  --introspect FILE  write the introspection XML of the downloader's window to FILE
Ends with the downloader's exit code.
"""
import argparse
import os
import random
import subprocess
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

INTERFACE = "org.norvik.Window"
OBJECT_PATH = "/org/norvik/Window"
CLASS_NAME = "org.norvik.Window.Class."
HANDLE_NAME = "org.norvik.Window.Handle.H"

WM_TMK_PRODUCT = 0x8190   # downloader to host
WM_TMK_LANGUAGE = 0x8193  # host to downloader
RUN_END = 0xFFFFFFFF      # wParam of the run's end (-1)

# The downloaders' own windows, by program: where WM_TMK_LANGUAGE goes.
DOWNLOADER_CLASSES = ("TfrmDownloader", "TfrmFixpoint")


def describe(wparam, lparam):
    """A message in words."""
    if wparam == RUN_END:
        outcome = {2: "every product installed", 1: "some products installed", 0: "nothing installed"}
        return "run ended: " + outcome.get(lparam, "outcome %d" % lparam)
    group, order = wparam >> 16, wparam & 0xFFFF
    what = "installer ended" if lparam == 1 else "not installed (digest check failed, or a proxy retry follows)"
    return "product group %d order %d: %s" % (group, order, what)


class HostWindow(dbus.service.Object):
    """The host's main window as the downloaders find it: class TForm_TMK6 and a handle."""

    def __init__(self, bus, handle, on_message):
        super().__init__(bus, OBJECT_PATH)
        self.handle = handle
        self.on_message = on_message

    @dbus.service.method(INTERFACE, in_signature="uui", out_signature="i")
    def SendMessage(self, msg, wparam, lparam):
        # The downloader waits for this answer (at most 5 s), so the handling stays short.
        if msg == WM_TMK_PRODUCT:
            self.on_message(int(wparam), int(lparam))
        return 0

    @dbus.service.method(INTERFACE, in_signature="", out_signature="u")
    def Handle(self):
        return self.handle


def register(bus, class_name):
    """Owns the class name and a free handle name; answers the window's handle."""
    flags = dbus.bus.NAME_FLAG_DO_NOT_QUEUE
    if bus.request_name(CLASS_NAME + class_name, flags) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        sys.exit("another window of class %s is on the bus" % class_name)
    while True:
        handle = random.randint(1, 0x7FFFFFFF)
        if bus.request_name(HANDLE_NAME + str(handle), flags) == dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
            return handle


def downloader_window(bus):
    """The downloader's own window, found by its class as FindWindow would; None when absent."""
    for class_name in DOWNLOADER_CLASSES:
        name = CLASS_NAME + class_name
        if bus.name_has_owner(name):
            return bus.get_object(name, OBJECT_PATH, introspect=False)
    return None


def main():
    # Everything after "--" is the downloader's command line.
    argv = sys.argv[1:]
    command = argv[argv.index("--") + 1:] if "--" in argv else []
    parser = argparse.ArgumentParser(description="A small host for the downloaders.",
                                     usage="%(prog)s [--record FILE] [--introspect FILE] -- PROGRAM ARGUMENT...")
    parser.add_argument("--record")
    parser.add_argument("--introspect")
    args = parser.parse_args(argv[:argv.index("--")] if "--" in argv else argv)
    if not command:
        parser.error("give the downloader's command line after --")

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    loop = GLib.MainLoop()
    state = {"asked_language": False, "exit": 1}

    def on_message(wparam, lparam):
        line = "wParam=%d lParam=%d" % (wparam, lparam)
        print("host: %s  (%s)" % (line, describe(wparam, lparam)), flush=True)
        if args.record:
            with open(args.record, "a") as record:
                record.write(line + "\n")
        if not state["asked_language"]:
            state["asked_language"] = True
            ask_language()

    def ask_language():
        window = downloader_window(bus)
        if window is None:
            print("host: the downloader's window is not on the bus", flush=True)
            return
        try:
            if args.introspect:
                xml = window.Introspect(dbus_interface="org.freedesktop.DBus.Introspectable", timeout=5)
                with open(args.introspect, "w") as out:
                    out.write(xml)
            window.SendMessage(dbus.UInt32(WM_TMK_LANGUAGE), dbus.UInt32(0), dbus.Int32(0),
                               dbus_interface=INTERFACE, timeout=5)
            print("host: asked the downloader to reload its language", flush=True)
        except dbus.DBusException as error:
            print("host: the downloader's window did not answer: %s" % error.get_dbus_message(), flush=True)

    handle = register(bus, "TForm_TMK6")
    HostWindow(bus, handle, on_message)
    print("host: window TForm_TMK6 handle=%d" % handle, flush=True)

    argv = [a.replace("{handle}", str(handle)) for a in command]
    print("host: starting %s" % " ".join(argv), flush=True)
    child = subprocess.Popen(argv)

    def ended(pid, status):
        state["exit"] = os.waitstatus_to_exitcode(status)
        child.returncode = state["exit"]  # GLib has collected the child
        loop.quit()

    GLib.child_watch_add(GLib.PRIORITY_DEFAULT, child.pid, ended)
    loop.run()
    print("host: the downloader ended with exit code %d" % state["exit"], flush=True)
    return state["exit"] if state["exit"] >= 0 else 1


if __name__ == "__main__":
    sys.exit(main())
