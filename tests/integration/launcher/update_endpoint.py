#!/usr/bin/env python3
"""An update endpoint on 127.0.0.1 that holds every check until the release file exists, then
answers 204 (no release). Keeps the splash page's update check pending while a test looks at the
start windows.  usage: update_endpoint.py <release file>; prints "port N" once it listens."""
import http.server
import os
import sys
import time

release_file = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        deadline = time.monotonic() + 120
        while not os.path.exists(release_file) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(f"port {server.server_address[1]}", flush=True)
server.serve_forever()
