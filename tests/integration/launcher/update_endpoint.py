#!/usr/bin/env python3
"""An update endpoint on 127.0.0.1 that answers every check with 204 (no release).
usage: update_endpoint.py; prints "port N" once it listens."""
import http.server


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(f"port {server.server_address[1]}", flush=True)
server.serve_forever()
