#!/usr/bin/env python3
"""The launcher's install against aria2c alone on a line shaped as players' lines are.

nginx runs in a network namespace of its own, joined to this one by a veth pair. The line between
them is delayed 80 +- 20 ms each way: by `tc netem` on both ends of the pair where the kernel has
it, else by a relay of this script that holds each chunk that long in each direction (in order).
Three scenarios, each installed by the launcher (the harness, start_install to its last event) and
by aria2c alone with the same Metalink and options, in turn:
  delay      the delayed line only;
  partition  the pair's link cut for 30 s from the 8th second (TCP holds, nothing arrives);
  outage     nginx stopped for 120 s from the 8th second (connections refused), then started again.
For the launcher it prints the time, the outcome, the longest gap between its progress events and
whether the shown bytes ever went back; for aria2c the time and its exit status. Every folder is
below a temporary one, removed at the end; the namespace and the pair are removed too. Run as root.

usage: network_bench.py --build BUILD --work WORK [--files N] [--small-max BYTES] [--large B,B]
                        [--scenarios delay,partition,outage] [--cut-at S] [--partition S] [--outage S]
"""
import argparse
import json
import os
import random
import shutil
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import install_bench as bench  # noqa: E402

NAMESPACE = "vkbench-server"
HOST_SIDE, SERVER_SIDE = "vkbench0", "vkbench1"
HOST_ADDRESS, SERVER_ADDRESS = "10.231.45.1", "10.231.45.2"


def ip(*args, check=True):
    return subprocess.run(["ip", *args], check=check, capture_output=True, text=True)


class LinePair:
    """The namespace and the veth pair; netem on both ends when the kernel has it."""

    def __init__(self):
        self.remove()
        ip("netns", "add", NAMESPACE)
        ip("link", "add", HOST_SIDE, "type", "veth", "peer", "name", SERVER_SIDE)
        ip("link", "set", SERVER_SIDE, "netns", NAMESPACE)
        ip("addr", "add", f"{HOST_ADDRESS}/24", "dev", HOST_SIDE)
        ip("link", "set", HOST_SIDE, "up")
        ip("netns", "exec", NAMESPACE, "ip", "addr", "add", f"{SERVER_ADDRESS}/24", "dev", SERVER_SIDE)
        ip("netns", "exec", NAMESPACE, "ip", "link", "set", SERVER_SIDE, "up")
        ip("netns", "exec", NAMESPACE, "ip", "link", "set", "lo", "up")
        host = subprocess.run(["tc", "qdisc", "add", "dev", HOST_SIDE, "root", "netem", "delay", "80ms", "20ms"],
                              capture_output=True, text=True)
        self.netem = host.returncode == 0
        if self.netem:
            subprocess.run(["ip", "netns", "exec", NAMESPACE, "tc", "qdisc", "add", "dev", SERVER_SIDE, "root",
                            "netem", "delay", "80ms", "20ms"], check=True)
        else:
            self.netem_refusal = host.stderr.strip()

    def cut(self, down):
        ip("link", "set", HOST_SIDE, "down" if down else "up")

    def remove(self):
        ip("link", "del", HOST_SIDE, check=False)
        ip("netns", "del", NAMESPACE, check=False)


class DelayRelay:
    """127.0.0.1:port to the server, each chunk held 80 +- 20 ms in each direction, in order."""

    def __init__(self, target):
        self.target = target
        self.server = socket.socket()
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(512)
        self.port = self.server.getsockname()[1]
        self.closing = False
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self.closing:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            threading.Thread(target=self._join, args=(client,), daemon=True).start()

    def _join(self, client):
        try:
            upstream = socket.create_connection(self.target, timeout=30)
            upstream.settimeout(None)
        except OSError:
            client.close()
            return
        for source, sink in ((client, upstream), (upstream, client)):
            threading.Thread(target=self._pump, args=(source, sink), daemon=True).start()

    @staticmethod
    def _pump(source, sink):
        queue = []
        cond = threading.Condition()
        ended = [False]

        def deliver():
            while True:
                with cond:
                    while not queue and not ended[0]:
                        cond.wait()
                    if not queue:
                        break
                    due, data = queue.pop(0)
                pause = due - time.monotonic()
                if pause > 0:
                    time.sleep(pause)
                try:
                    sink.sendall(data)
                except OSError:
                    break
            try:
                sink.shutdown(socket.SHUT_WR)
            except OSError:
                pass

        threading.Thread(target=deliver, daemon=True).start()
        last_due = 0.0
        while True:
            try:
                data = source.recv(65536)
            except OSError:
                data = b""
            with cond:
                if not data:
                    ended[0] = True
                    cond.notify()
                    return
                last_due = max(last_due, time.monotonic() + random.uniform(0.06, 0.10))
                queue.append((last_due, data))
                cond.notify()

    def close(self):
        self.closing = True
        self.server.close()


def launcher_install(harness, manifest, folder, base_url, request_id, limit, stand=None):
    """start_install to its last event; the figures, whatever the outcome. stand: when the line is
    down (seconds after the start, from and to), for the speed shown meanwhile."""
    start_index = len(harness.lines)
    t0 = time.monotonic()
    harness.send({"id": request_id, "cmd": "start_install",
                  "args": {"gameId": bench.GAME_ID, "installPath": folder, "language": "enUS",
                           "executable": "Game.exe", "manifest": manifest, "baseUrls": [base_url]}})
    index, (t1, message) = harness.wait_for(bench.settled, limit, start_index)
    events = [(t, m["payload"]) for t, m in harness.lines[start_index:index + 1]
              if m.get("event") == "download:progress" and m["payload"]["gameId"] == bench.GAME_ID]
    gaps = [b[0] - a[0] for a, b in zip(events, events[1:])]
    shown = [p["completedBytes"] for _, p in events if p["state"] in ("downloading", "scanning", "paused")]
    went_back = any(b < a for a, b in zip(shown, shown[1:]))
    payload = message["payload"]
    figures = {"seconds": t1 - t0, "state": payload["state"], "error": payload.get("error"),
               "longest_gap": max(gaps) if gaps else 0.0, "went_back": went_back}
    if stand:
        # From 5 s into the stand: the transfers under way when it began need their time-outs.
        speeds = [p["downloadSpeed"] for t, p in events if stand[0] + 5 <= t - t0 <= stand[1]]
        figures["stand_events"] = len(speeds)
        figures["stand_zero"] = sum(1 for speed in speeds if speed == 0)
        figures["stand_highest_speed"] = max(speeds) if speeds else 0
    return figures


def aria2_install(meta4, folder, options, limit):
    t0 = time.monotonic()
    done = subprocess.run(bench.aria2_command(meta4, folder, *options), timeout=limit)
    return {"seconds": time.monotonic() - t0, "exit": done.returncode}


def at(delay, action):
    timer = threading.Timer(delay, action)
    timer.daemon = True
    timer.start()
    return timer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--files", type=int, default=300)
    parser.add_argument("--small-max", type=int, default=262144)
    parser.add_argument("--large", default="33554432,33554432")
    parser.add_argument("--scenarios", default="delay,partition,outage")
    parser.add_argument("--cut-at", type=float, default=8)
    parser.add_argument("--partition", type=float, default=30)
    parser.add_argument("--outage", type=float, default=120)
    opts = parser.parse_args()
    if os.geteuid() != 0:
        print("network_bench: run as root (it makes a network namespace)", file=sys.stderr)
        return 1
    build, work = os.path.abspath(opts.build), os.path.abspath(opts.work)
    root, manifest_path, manifest, total = bench.generate_game(build, work, opts.files, 20, opts.small_max,
                                                               opts.large)

    pair = LinePair()
    nginx = relay = harness = None
    try:
        line = "tc netem 80ms +- 20ms on both ends" if pair.netem else (
            f"this script's relay, 80 +- 20 ms each way (tc netem refused: {pair.netem_refusal})")
        print(f"network round: {len(manifest)} files, {total / (1 << 20):.0f} MiB; line: {line}", flush=True)
        nginx_port = bench.free_port()

        def start_nginx():
            return bench.Nginx(root, os.path.join(work, "server"), address=SERVER_ADDRESS, port=nginx_port,
                               prefix=("ip", "netns", "exec", NAMESPACE))

        nginx = start_nginx()
        if pair.netem:
            base_url = nginx.base_url
        else:
            relay = DelayRelay((SERVER_ADDRESS, nginx_port))
            base_url = f"http://127.0.0.1:{relay.port}/"
        meta4 = os.path.join(work, "game.meta4")
        subprocess.run([os.path.join(build, "bench/download/bench_metalink"), manifest_path, meta4, base_url],
                       check=True)
        harness = bench.Harness(build, os.path.join(work, "launcher"), bench.free_port())
        harness.wait_until_ready()
        limit = opts.cut_at + opts.outage + 1800
        request_id = 0
        options = None
        for scenario in opts.scenarios.split(","):
            rows = {}
            for who in ("launcher", "aria2"):
                folder = os.path.join(work, f"{scenario}-{who}")
                timers = []
                if scenario == "partition":
                    timers = [at(opts.cut_at, lambda: pair.cut(True)),
                              at(opts.cut_at + opts.partition, lambda: pair.cut(False))]
                elif scenario == "outage":
                    def stop_server():
                        nginx.stop()

                    def start_server():
                        nonlocal nginx
                        nginx = start_nginx()

                    timers = [at(opts.cut_at, stop_server), at(opts.cut_at + opts.outage, start_server)]
                try:
                    if who == "launcher":
                        request_id += 1
                        stand = None
                        if scenario == "partition":
                            stand = (opts.cut_at, opts.cut_at + opts.partition)
                        elif scenario == "outage":
                            stand = (opts.cut_at, opts.cut_at + opts.outage)
                        rows[who] = launcher_install(harness, manifest, folder, base_url, request_id, limit,
                                                     stand)
                        if options is None:
                            options = bench.tuner_options(harness.log_path)
                    else:
                        rows[who] = aria2_install(meta4, folder, options, limit)
                finally:
                    for timer in timers:
                        timer.join()
                    pair.cut(False)
            r, a = rows["launcher"], rows["aria2"]
            outcome = r["state"] + (f" ({r['error']})" if r["error"] else "")
            ratio = f" = {r['seconds'] / a['seconds']:.2f} x aria2c" if r["state"] == "completed" and a["exit"] == 0 else ""
            print(f"  [{scenario}] launcher: {r['seconds']:.1f} s, {outcome}{ratio}; longest gap between events "
                  f"{r['longest_gap']:.2f} s; shown bytes went back: {'yes' if r['went_back'] else 'no'}", flush=True)
            if "stand_events" in r:
                print(f"  [{scenario}] launcher's speed while the line stood (from 5 s in): "
                      f"{r['stand_zero']} of {r['stand_events']} events at 0, highest {r['stand_highest_speed']} B/s",
                      flush=True)
            print(f"  [{scenario}] aria2c alone: {a['seconds']:.1f} s, exit {a['exit']}"
                  f"{' (completed)' if a['exit'] == 0 else ' (failed)'}", flush=True)
            print("  " + json.dumps({"scenario": scenario, **rows}), flush=True)
    finally:
        if harness:
            harness.close()
        if relay:
            relay.close()
        if nginx:
            nginx.stop()
        pair.remove()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
