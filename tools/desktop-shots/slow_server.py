#!/usr/bin/python3
# Serves one folder on a loopback port, slowly (64 KiB/s per request), so a download lasts while
# pictures are taken. Prints the port on its first line.
import http.server
import socketserver
import sys
import time


class SlowHandler(http.server.SimpleHTTPRequestHandler):
    def copyfile(self, source, outputfile):
        try:
            while True:
                chunk = source.read(16384)
                if not chunk:
                    break
                outputfile.write(chunk)
                time.sleep(0.25)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the program was ended mid-download

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    folder = sys.argv[1]
    handler = lambda *a, **k: SlowHandler(*a, directory=folder, **k)
    with Server(("127.0.0.1", 0), handler) as server:
        print(server.server_address[1], flush=True)
        server.serve_forever()


if __name__ == "__main__":
    main()
