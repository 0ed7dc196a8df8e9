#!/usr/bin/env python3
"""A loopback RFC 3161 time-stamp authority for the signing tests.

Each POSTed time-stamp query is answered by `openssl ts -reply` under faketime, so every token
carries the same moment in the past, as the tests need. Prints its port, then serves until killed.

    tsa_server.py CONFIG SIGNER_CERT SIGNER_KEY UNIX_TIME WORK_DIR
"""
import http.server
import os
import subprocess
import sys
import tempfile
import time

config, cert, key, moment, work = sys.argv[1:6]
stamp = time.strftime("@%Y-%m-%d %H:%M:%S", time.gmtime(int(moment)))


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        query = self.rfile.read(length)
        with tempfile.TemporaryDirectory(dir=work) as scratch:
            tsq = os.path.join(scratch, "query.tsq")
            tsr = os.path.join(scratch, "reply.tsr")
            with open(tsq, "wb") as f:
                f.write(query)
            env = dict(os.environ, TZ="UTC", FAKETIME_DONT_FAKE_MONOTONIC="1")
            done = subprocess.run(
                ["faketime", "-f", stamp, "openssl", "ts", "-reply", "-config", config,
                 "-queryfile", tsq, "-signer", cert, "-inkey", key, "-out", tsr],
                env=env, capture_output=True, timeout=60)
            if done.returncode != 0:
                sys.stderr.write(done.stderr.decode(errors="replace"))
                self.send_error(500, "openssl ts -reply failed")
                return
            with open(tsr, "rb") as f:
                reply = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
