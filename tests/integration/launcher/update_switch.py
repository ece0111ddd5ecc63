#!/usr/bin/env python3
"""An update endpoint on 127.0.0.1 that answers its first check with 204 (no release) and relays
every later one to the upstream release description, with release notes added when it has none:
the splash page's check at start finds nothing, the main page's finds the release.
usage: update_switch.py <upstream url>; prints "port N" once it listens."""
import http.server
import json
import sys
import threading
import urllib.request

upstream = sys.argv[1]
lock = threading.Lock()
checks = 0


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        global checks
        with lock:
            checks += 1
            first = checks == 1
        if first:
            self.send_response(204)
            self.end_headers()
            return
        with urllib.request.urlopen(upstream) as answer:
            description = json.loads(answer.read())
        description.setdefault("notes", "- Faster start\n- Fixed the tray icon")
        body = json.dumps(description).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(f"port {server.server_address[1]}", flush=True)
server.serve_forever()
