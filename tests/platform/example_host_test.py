#!/usr/bin/python3
"""The example host of tools/example-host drives both downloaders end to end on a private session
bus, and the introspection data in docs/host-bus.md is what the programs and the host simulator
really export. Run under dbus-run-session:

    example_host_test.py HOST_SCRIPT DOC NORVIK FIXPOINT HOSTSIM
"""
import hashlib
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ET

try:
    import dbus
    import gi  # noqa: F401  (the example host's main loop)
except ImportError as missing:
    print("skipped: %s (apt-get install python3-dbus python3-gi)" % missing)
    sys.exit(77)

host_script, doc, norvik, fixpoint, hostsim = sys.argv[1:6]
failures = []
STANDARD = {"org.freedesktop.DBus.Properties", "org.freedesktop.DBus.Introspectable", "org.freedesktop.DBus.Peer"}


def check(condition, what):
    print(("ok: " if condition else "FAILED: ") + what, flush=True)
    if not condition:
        failures.append(what)


def interfaces(xml_text):
    """Every interface of an introspection document: name -> sorted methods with their arguments."""
    result = {}
    for interface in ET.fromstring(xml_text).findall("interface"):
        methods = []
        for method in interface.findall("method"):
            arguments = tuple((a.get("name", ""), a.get("type"), a.get("direction", "in")) for a in method.findall("arg"))
            methods.append((method.get("name"), arguments))
        result[interface.get("name")] = sorted(methods)
    return result


def documented():
    """The introspection XML that docs/host-bus.md gives (its xml block holding a <node>)."""
    text = open(doc).read()
    for block in text.split("```xml")[1:]:
        body = block.split("```")[0]
        if "<node" in body:
            return interfaces(body[body.index("<node"):])
    return {}


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


work = tempfile.mkdtemp(prefix="example-host.")
try:
    www = os.path.join(work, "www")
    os.makedirs(www)
    mark = os.path.join(work, "installed.txt")
    installer = "#!/bin/sh\necho \"$@\" >> '%s'\n" % mark
    with open(os.path.join(www, "a.sh"), "w") as f:
        f.write(installer)
    md5 = hashlib.md5(installer.encode()).hexdigest()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), lambda *a: Quiet(*a, directory=www))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = "http://127.0.0.1:%d" % server.server_address[1]
    entry = "[A]\r\nDownloadUrl=%s/a.sh\r\nmd5=%s\r\npmt=/%%s\r\nGroup=1\r\nOrder=2\r\n" % (base, md5)
    with open(os.path.join(www, "FreeWare.dat"), "w") as f:
        f.write(entry % "norvik")

    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", NORVIK_COMMON_APPDATA=os.path.join(work, "common"),
               NORVIK_APPDATA=os.path.join(work, "appdata"), TMPDIR=work)
    doc_interfaces = documented()
    check("org.norvik.Window" in doc_interfaces, "docs/host-bus.md gives the interface org.norvik.Window")

    def run_host(name, command):
        record = os.path.join(work, name + ".record")
        introspected = os.path.join(work, name + ".xml")
        # Each program gets a download folder of its own: this test is about the bus, and the
        # second run is not to meet the first one's finished file.
        run_env = dict(env, NORVIK_COMMON_APPDATA=os.path.join(work, name, "common"))
        done = subprocess.run(["/usr/bin/python3", host_script, "--record", record, "--introspect", introspected, "--"]
                              + command, env=run_env, capture_output=True, text=True, timeout=120)
        print(done.stdout + done.stderr, flush=True)
        lines = open(record).read().splitlines() if os.path.exists(record) else []
        xml_text = open(introspected).read() if os.path.exists(introspected) else "<node/>"
        return done.returncode, lines, done.stdout, xml_text

    # NorvikDownloader: the list from the server, one product, one message when its installer ended.
    code, lines, out, xml_text = run_host("norvik", [norvik, "/Config=%s/FreeWare.dat" % base, "A"])
    check(code == 0, "NorvikDownloader ended with 0 under the example host")
    check(lines == ["wParam=65538 lParam=1"], "NorvikDownloader told the host: group 1 order 2 installed %r" % lines)
    check("asked the downloader to reload its language" in out, "NorvikDownloader's window answered WM_TMK_LANGUAGE")
    live = interfaces(xml_text)
    check(live.get("org.norvik.Window") == doc_interfaces.get("org.norvik.Window"),
          "NorvikDownloader exports the documented interface")
    check(set(live) - STANDARD == {"org.norvik.Window"}, "NorvikDownloader exports no other interface of its own")

    # FixpointDownloader: a copy with its list beside it, the host's handle on its command line.
    program_dir = os.path.join(work, "fixpoint", "program")
    os.makedirs(os.path.join(program_dir, "Update"))
    copy = os.path.join(program_dir, "FixpointDownloader")
    shutil.copy2(fixpoint, copy)
    with open(os.path.join(program_dir, "Update", "Freeware.ini"), "w") as f:
        f.write("[Main]\r\nTJIsEnable=0\r\n" + entry % "fixpoint")
    code, lines, out, xml_text = run_host("fixpoint", [copy, "A", "FixpointHandle={handle}"])
    check(code == 0, "FixpointDownloader ended with 0 under the example host")
    check(lines == ["wParam=65538 lParam=1", "wParam=4294967295 lParam=2"],
          "FixpointDownloader told the host: the product, then the run's end with all installed %r" % lines)
    check("asked the downloader to reload its language" in out, "FixpointDownloader's window answered WM_TMK_LANGUAGE")
    live = interfaces(xml_text)
    check(live.get("org.norvik.Window") == doc_interfaces.get("org.norvik.Window"),
          "FixpointDownloader exports the documented interface")
    check(open(mark).read().split() == ["/norvik", "/fixpoint"], "both installers ran with their parameters")

    # The host simulator's window is the same object.
    simulator = subprocess.Popen([hostsim, "--record", os.path.join(work, "hostsim.record"), "--class", "TForm_TMK6"],
                                 stdout=subprocess.PIPE, text=True)
    try:
        ready = simulator.stdout.readline()
        check(ready.startswith("hostsim ready"), "the host simulator started: %s" % ready.strip())
        window = dbus.SessionBus().get_object("org.norvik.Window.Class.TForm_TMK6", "/org/norvik/Window",
                                               introspect=False)
        live = interfaces(window.Introspect(dbus_interface="org.freedesktop.DBus.Introspectable", timeout=5))
        check(live.get("org.norvik.Window") == doc_interfaces.get("org.norvik.Window"),
              "the host simulator exports the documented interface")
    finally:
        simulator.terminate()
        simulator.wait(timeout=30)
    server.shutdown()
    for name in ("norvik", "fixpoint") if failures else ():
        log = os.path.join(work, name, "common", "Norvik", "TMKDownloader", "Downloader.log")
        if os.path.exists(log):
            print("== %s's Downloader.log\n%s" % (name, open(log, errors="replace").read()), flush=True)
finally:
    shutil.rmtree(work, ignore_errors=True)

sys.exit(1 if failures else 0)
