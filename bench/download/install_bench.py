#!/usr/bin/env python3
"""The launcher's install and repair against aria2c alone, side by side in one run.

A fixture game is generated, served by the content stand-in on 127.0.0.1, and installed twice: by
the launcher back end (the harness, start_install to the "completed" event) and by aria2c alone
with the same Metalink document and options. Then both complete folders are repaired (re-checked).
The launcher process's CPU time and resident memory are sampled while it downloads.

usage: install_bench.py --build BUILD --work WORK [--files N] [--small-max BYTES] [--large B,B,...]
                        [--skip-aria2] [--rounds N] [--label NAME]
"""
import argparse
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import time

GAME_ID = 4242
TICKS = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Harness:
    def __init__(self, build, work, port):
        env = dict(os.environ)
        for name in ("home", "data", "run"):
            os.makedirs(os.path.join(work, name), exist_ok=True)
        os.chmod(os.path.join(work, "run"), 0o700)
        env.update(HOME=os.path.join(work, "home"), XDG_DATA_HOME=os.path.join(work, "data"),
                   XDG_RUNTIME_DIR=os.path.join(work, "run"), VELKARUNE_AGENT_RPC_PORT=str(port),
                   VELKARUNE_LOG="info", NO_COLOR="1")
        self.log_path = os.path.join(work, "harness.log")
        self.log = open(self.log_path, "w")
        self.proc = subprocess.Popen([os.path.join(build, "tests/fakes/harness/launcher-harness")],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log,
                                     env=env, text=True, bufsize=1)
        self.cond = threading.Condition()
        self.lines = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            try:
                message = json.loads(line)
            except ValueError:
                continue
            with self.cond:
                self.lines.append((time.monotonic(), message))
                self.cond.notify_all()
        with self.cond:
            self.lines.append((time.monotonic(), {"eof": True}))
            self.cond.notify_all()

    def send(self, request):
        self.proc.stdin.write(json.dumps(request) + "\n")
        self.proc.stdin.flush()

    def wait_for(self, predicate, limit, start_index=0):
        deadline = time.monotonic() + limit
        with self.cond:
            while True:
                for i in range(start_index, len(self.lines)):
                    if predicate(self.lines[i][1]):
                        return i, self.lines[i]
                    if "eof" in self.lines[i][1]:
                        raise RuntimeError("harness ended early; see " + self.log_path)
                left = deadline - time.monotonic()
                if left <= 0:
                    raise RuntimeError("timed out waiting; see " + self.log_path)
                self.cond.wait(left)

    def wait_until_ready(self, limit=120):
        """Waits for the answer to a call that needs no agent: the start-up is behind the process then."""
        self.send({"id": "ready", "cmd": "list_active_downloads"})
        self.wait_for(lambda m: m.get("id") == "ready", limit)

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        self.log.close()


def settled(message):
    if message.get("event") != "download:progress":
        return False
    payload = message["payload"]
    return payload["gameId"] == GAME_ID and payload["state"] in ("completed", "failed")


def launcher_run(harness, args, request_id, limit):
    """start_install to the settling event; answers seconds, CPU share, peak RSS (KiB)."""
    pid = harness.proc.pid
    start_index = len(harness.lines)
    peak = [rss_kib(pid)]
    done = threading.Event()

    def sample():
        while not done.wait(0.2):
            try:
                peak[0] = max(peak[0], rss_kib(pid))
            except OSError:
                return

    sampler = threading.Thread(target=sample, daemon=True)
    cpu0 = cpu_seconds(pid)
    t0 = time.monotonic()
    sampler.start()
    harness.send({"id": request_id, "cmd": "start_install", "args": args})
    _, (reply_time, reply) = harness.wait_for(lambda m: m.get("id") == request_id, 120, start_index)
    if "err" in reply:
        raise RuntimeError(f"start_install refused: {reply['err']}")
    _, (t1, message) = harness.wait_for(settled, limit, start_index)
    cpu1 = cpu_seconds(pid)
    done.set()
    sampler.join()
    if message["payload"]["state"] != "completed":
        raise RuntimeError(f"download failed: {message['payload']['error']}")
    return t1 - t0, (cpu1 - cpu0) / (t1 - t0), peak[0]


def tuner_options(log_path):
    """split, max_conn and the initial concurrency that the launcher chose (from its log)."""
    with open(log_path) as f:
        for line in f:
            if "tuner: initialized" in line:
                found = dict(re.findall(r"(split|max_conn|initial_concurrent)=(\d+)", line))
                return int(found["split"]), int(found["max_conn"]), int(found["initial_concurrent"])
    raise RuntimeError("no 'tuner: initialized' line in " + log_path)


def aria2_run(meta4, folder, split, max_conn, concurrent):
    command = ["aria2c", "--quiet=true", f"--metalink-file={meta4}", f"--dir={folder}",
               "--check-integrity=true", "--continue=true", "--allow-overwrite=true",
               "--auto-file-renaming=false", "--file-allocation=none", "--enable-mmap=false",
               f"--split={split}", f"--max-connection-per-server={max_conn}",
               f"--max-concurrent-downloads={concurrent}", "--min-split-size=104857600",
               "--max-tries=0", "--retry-wait=10", "--enable-async-dns=true", "--no-conf=true"]
    t0 = time.monotonic()
    subprocess.run(command, check=True)
    return time.monotonic() - t0


def report(label, r):
    gib = r["bytes"] / (1 << 30)
    print(f"{label}: {r['files']} files, {gib:.2f} GiB")
    print(f"  launcher install {r['launcher_install']:.2f} s; its process used {100 * r['cpu_share']:.2f} % of one core "
          f"while downloading (goal < 5 %); peak resident {r['peak_rss_kib'] / 1024:.1f} MiB")
    if "aria2_install" in r:
        print(f"  aria2c alone     {r['aria2_install']:.2f} s ({r['options']}); "
              f"ratio launcher / aria2c = {r['launcher_install'] / r['aria2_install']:.3f} (goal <= 1.05)")
        print(f"  repair of the complete folder: launcher {r['launcher_repair']:.2f} s, aria2c alone {r['aria2_repair']:.2f} s "
              f"({r['bytes'] / r['aria2_repair'] / 1e6:.0f} MB/s); ratio = {r['launcher_repair'] / r['aria2_repair']:.3f} "
              f"(goal <= 1.05)")
    print("  " + json.dumps(r))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--files", type=int, default=600)
    parser.add_argument("--small-max", type=int, default=4 << 20)
    parser.add_argument("--large", default="1073741824,1073741824,1073741824")
    parser.add_argument("--skip-aria2", action="store_true")
    parser.add_argument("--label", default="install")
    parser.add_argument("--rounds", type=int, default=1)
    opts = parser.parse_args()
    build = os.path.abspath(opts.build)
    work = os.path.abspath(opts.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    tools = os.path.join(build, "tests/fakes/content")

    root = os.path.join(work, "root")
    manifest_path = os.path.join(work, "manifest.json")
    command = [os.path.join(tools, "fixture-game"), "--out", root, "--seed", "7", "--files", str(opts.files),
               "--folders", "40", "--min", "1", "--max", str(opts.small_max), "--manifest", manifest_path]
    if opts.large:
        command += ["--large", opts.large]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    with open(manifest_path) as f:
        manifest = json.load(f)
    total = sum(e["size"] for e in manifest)

    server = subprocess.Popen([os.path.join(tools, "content-standin"), "--root", root], stdout=subprocess.PIPE, text=True)
    base_url = server.stdout.readline().strip()
    harness = None
    try:
        meta4 = os.path.join(work, "game.meta4")
        subprocess.run([os.path.join(build, "bench/download/bench_metalink"), manifest_path, meta4, base_url], check=True)

        harness = Harness(build, work, free_port())
        # The CPU share counts from start_install: the process's own start-up is not downloading.
        harness.wait_until_ready()
        launcher_folder = os.path.join(work, "install-launcher")
        request = {"gameId": GAME_ID, "installPath": launcher_folder, "language": "enUS",
                   "executable": "Game.exe", "manifest": manifest, "baseUrls": [base_url]}
        aria2_folder = os.path.join(work, "install-aria2")
        limit = 3600
        installs = {"launcher": [], "aria2": []}
        repairs = {"launcher": [], "aria2": []}
        cpu_shares = []
        peak = 0
        options = None
        request_id = 0
        for round_number in range(opts.rounds):
            # The launcher goes first in the first round (its log gives the options aria2c gets);
            # the order flips each round so neither side always meets a colder page cache.
            order = ["launcher", "aria2"] if round_number % 2 == 0 else ["aria2", "launcher"]
            if opts.skip_aria2:
                order = ["launcher"]
            for phase, table in (("install", installs), ("repair", repairs)):
                for who in order:
                    if who == "launcher":
                        if phase == "install":
                            shutil.rmtree(launcher_folder, ignore_errors=True)
                        request_id += 1
                        seconds, share, rss = launcher_run(harness, request, request_id, limit)
                        if phase == "install":
                            cpu_shares.append(share)
                        peak = max(peak, rss)
                        if options is None:
                            options = tuner_options(harness.log_path)
                    else:
                        if phase == "install":
                            shutil.rmtree(aria2_folder, ignore_errors=True)
                        seconds = aria2_run(meta4, aria2_folder, *options)
                    table[who].append(seconds)
        results = {"files": len(manifest), "bytes": total, "peak_rss_kib": peak,
                   "cpu_share": max(cpu_shares), "launcher_install": min(installs["launcher"]),
                   "launcher_repair": min(repairs["launcher"])}
        if not opts.skip_aria2:
            results.update(aria2_install=min(installs["aria2"]), aria2_repair=min(repairs["aria2"]),
                           options="split={} max-connection-per-server={} max-concurrent-downloads={}".format(*options))
        report(opts.label, results)
    finally:
        if harness:
            harness.close()
        server.terminate()
        server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
