#!/usr/bin/env python3
"""The launcher's install and repair against aria2c alone, side by side in one run.

A fixture game is generated and served on 127.0.0.1 by Debian's nginx (a static server that is not
the bottleneck) and by the content stand-in. Against each server it is installed by the launcher
back end (the harness, start_install to the "completed" event) and by aria2c alone with the same
Metalink form and the options the launcher started with; then both complete folders are repaired
(re-checked) with the page cache dropped first. With --base-build a second launcher (another build,
e.g. the main branch) runs in the same rounds beside the first, on the same load. The launcher deletes each archive once it has
unpacked it, so its repair fetches the archives again; aria2c's folder is brought to the same state
(the manifest's files that the launcher's folder lacks are deleted from it) before its repair, so
both transfer the same files, and the files each one fetched are printed. aria2c's re-check of its
folder with the archives still in it (no transfer) is timed too, as the earlier baseline. The
installs of a round go in turn, each round starting with the next program. The repairs of a round
go forth and back (A B B A, or A B C C B A with a second launcher), so each program meets both
orders; a round's repair ratio is the sum of a launcher's two repairs over the sum of aria2c's.
Every round is printed, then the medians. The launcher process's CPU time and resident memory are
sampled while it downloads, and the time from start_install to the hand-over of the files to the
agent is read from its events.

With --restart it runs the restart round instead: the launcher quits (its exit), then is killed
(kill -9, its agent getting the death signal), and aria2c alone is sent SIGTERM, each half-way
through an install from nginx capped per connection; each is then resumed to the end, and nginx's
access log gives the bytes fetched again (served in all beyond the game's size).

usage: install_bench.py --build BUILD --work WORK [--base-build BUILD] [--files N] [--small-max BYTES]
                        [--large B,B,...] [--servers nginx,standin] [--skip-aria2] [--rounds N] [--label NAME]
                        [--restart [--restart-at SHARE] [--restart-rate RATE]]
"""
import argparse
import json
import os
import re
import shutil
import socket
import statistics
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
    def __init__(self, build, work, port, log_name="harness.log", log_mode="w"):
        self.build, self.work, self.port, self.log_name = build, work, port, log_name
        env = dict(os.environ)
        for name in ("home", "data", "run"):
            os.makedirs(os.path.join(work, name), exist_ok=True)
        os.chmod(os.path.join(work, "run"), 0o700)
        env.update(HOME=os.path.join(work, "home"), XDG_DATA_HOME=os.path.join(work, "data"),
                   XDG_RUNTIME_DIR=os.path.join(work, "run"), VELKARUNE_AGENT_RPC_PORT=str(port),
                   VELKARUNE_LOG=os.environ.get("VELKARUNE_LOG", "info"), NO_COLOR="1")
        self.log_path = os.path.join(work, log_name)
        self.log = open(self.log_path, log_mode)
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
        self.send_text(json.dumps(request))

    def send_text(self, text):
        self.proc.stdin.write(text + "\n")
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

    def wait_until_ready(self, limit=120, start_agent=True):
        """Waits for the answer to a first call: the start-up is behind the process then. Listing the
        active downloads starts the agent too; reading the speed limit does not."""
        command = "list_active_downloads" if start_agent else "get_download_speed_limit"
        self.send({"id": "ready", "cmd": command})
        self.wait_for(lambda m: m.get("id") == "ready", limit)

    def restart(self, start_agent=False):
        """A new process on the same folders and port, its agent not started yet: the next
        download command starts it. With start_agent, the process first lists the active
        downloads, as the main page does when it opens, which starts the agent."""
        self.close()
        self.__init__(self.build, self.work, self.port, self.log_name, log_mode="a")
        self.wait_until_ready(start_agent=start_agent)

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        self.log.close()

    def kill_hard(self):
        self.proc.kill()
        self.proc.wait()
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
    # Written before the clock starts, as aria2c's Metalink file is: Python's writing of a
    # 60,000-file request is no part of the launcher's time.
    request = json.dumps({"id": request_id, "cmd": "start_install", "args": args})
    cpu0 = cpu_seconds(pid)
    t0 = time.monotonic()
    sampler.start()
    harness.send_text(request)
    _, (reply_time, reply) = harness.wait_for(lambda m: m.get("id") == request_id, 120, start_index)
    if "err" in reply:
        raise RuntimeError(f"start_install refused: {reply['err']}")
    _, (t1, message) = harness.wait_for(settled, limit, start_index)
    cpu1 = cpu_seconds(pid)
    done.set()
    sampler.join()
    if message["payload"]["state"] != "completed":
        raise RuntimeError(f"download failed: {message['payload']['error']}")
    # The first event that counts the files comes once the agent holds them.
    _, (t_handed, _) = harness.wait_for(handed_over, 1, start_index)
    return {"seconds": t1 - t0, "cpu_share": (cpu1 - cpu0) / (t1 - t0), "peak_rss_kib": peak[0],
            "handover_ms": 1000 * (t_handed - t0)}


def handed_over(message):
    if message.get("event") != "download:progress":
        return False
    payload = message["payload"]
    return payload["gameId"] == GAME_ID and payload["totalFiles"] > 0


def tuner_options(log_path):
    """split, max_conn and the initial concurrency that the launcher chose (from its log)."""
    with open(log_path) as f:
        for line in f:
            if "tuner: initialized" in line:
                found = dict(re.findall(r"(split|max_conn|initial_concurrent)=(\d+)", line))
                return int(found["split"]), int(found["max_conn"]), int(found["initial_concurrent"])
    raise RuntimeError("no 'tuner: initialized' line in " + log_path)


def aria2_command(meta4, folder, split, max_conn, concurrent):
    return ["aria2c", "--quiet=true", f"--metalink-file={meta4}", f"--dir={folder}",
            "--check-integrity=true", "--continue=true", "--allow-overwrite=true",
            "--auto-file-renaming=false", "--file-allocation=none", "--enable-mmap=false",
            f"--split={split}", f"--max-connection-per-server={max_conn}",
            f"--max-concurrent-downloads={concurrent}", "--min-split-size=104857600",
            "--max-tries=0", "--retry-wait=10", "--enable-async-dns=true", "--no-conf=true"]


def aria2_run(meta4, folder, split, max_conn, concurrent):
    t0 = time.monotonic()
    subprocess.run(aria2_command(meta4, folder, split, max_conn, concurrent), check=True)
    return time.monotonic() - t0


def folder_state(folder, paths):
    """(size, mtime in ns, inode) of each of the manifest's paths present in folder."""
    state = {}
    for path in paths:
        try:
            st = os.stat(os.path.join(folder, path))
        except FileNotFoundError:
            continue
        state[path] = (st.st_size, st.st_mtime_ns, st.st_ino)
    return state


def fetched_files(before, after, paths):
    """The manifest's paths a repair fetched: missing before it, or written by it."""
    return sorted(p for p in paths if p not in before or (p in after and after[p] != before[p]))


def match_launcher_folder(aria2_folder, launcher_folder, paths):
    """Deletes from aria2c's folder the manifest's files that the launcher's folder lacks."""
    for path in paths:
        if not os.path.exists(os.path.join(launcher_folder, path)):
            try:
                os.remove(os.path.join(aria2_folder, path))
            except FileNotFoundError:
                pass


def remove_share(folder, paths, share):
    """The same share of the files deleted from the folder each time (every n-th of the list)."""
    step = max(1, round(1 / share))
    for path in paths[::step]:
        try:
            os.remove(os.path.join(folder, path))
        except FileNotFoundError:
            pass


def drop_page_cache():
    """Empties the page cache so a repair reads from the disk; answers whether it could."""
    os.sync()
    try:
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
        return True
    except OSError:
        return False


class Nginx:
    """Debian's nginx on a free port of 127.0.0.1 with a configuration and a folder of its own.

    rate: nginx's limit_rate (per connection, e.g. "8m"); access_log: one line per request with its
    body bytes, read by served_lines()."""

    def __init__(self, root, work, rate=None, access_log=False, address="127.0.0.1", port=None, prefix=()):
        program = next((p for p in ("/usr/sbin/nginx", "/usr/bin/nginx") if os.access(p, os.X_OK)), None)
        if program is None:
            raise RuntimeError("nginx is not installed (scripts/install-deps installs nginx-light)")
        folder = os.path.join(work, "nginx")
        os.makedirs(os.path.join(folder, "temp"), exist_ok=True)
        self.port = port or free_port()
        temp = os.path.join(folder, "temp")
        self.access_log = os.path.join(folder, "access.log")
        log_lines = (f"log_format served '$body_bytes_sent';\n  access_log {self.access_log} served;"
                     if access_log else "access_log off;")
        rate_line = f"limit_rate {rate};" if rate else ""
        with open(os.path.join(folder, "nginx.conf"), "w") as f:
            f.write(f"""daemon off;
master_process off;
worker_processes 1;
pid {folder}/nginx.pid;
error_log {folder}/error.log;
events {{ worker_connections 256; }}
http {{
  {log_lines}
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  client_body_temp_path {temp};
  proxy_temp_path {temp};
  fastcgi_temp_path {temp};
  uwsgi_temp_path {temp};
  scgi_temp_path {temp};
  server {{
    listen {address}:{self.port};
    root {root};
    {rate_line}
  }}
}}
""")
        self.error_log = os.path.join(folder, "error.log")
        self.proc = subprocess.Popen([*prefix, program, "-p", folder, "-e", self.error_log, "-c",
                                      os.path.join(folder, "nginx.conf")])
        deadline = time.monotonic() + 30
        while True:
            if self.proc.poll() is not None:
                raise RuntimeError("nginx did not start; see " + self.error_log)
            with socket.socket() as probe:
                if probe.connect_ex((address, self.port)) == 0:
                    break
            if time.monotonic() > deadline:
                raise RuntimeError("nginx did not start listening; see " + self.error_log)
            time.sleep(0.05)
        self.base_url = f"http://{address}:{self.port}/"

    def served_lines(self):
        """The body bytes of each request logged so far, in order (a request is logged once its
        answer is sent or its client has gone)."""
        try:
            with open(self.access_log) as f:
                return [int(line.split()[0]) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


class Standin:
    def __init__(self, tools, root):
        self.proc = subprocess.Popen([os.path.join(tools, "content-standin"), "--root", root],
                                     stdout=subprocess.PIPE, text=True)
        self.base_url = self.proc.stdout.readline().strip()

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def bytes_on_disk(folder, paths):
    total = 0
    for path in paths:
        try:
            total += os.stat(os.path.join(folder, path)).st_blocks * 512
        except FileNotFoundError:
            pass
    return total


def process_alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except (FileNotFoundError, ProcessLookupError):
        return False


def settled_log(nginx, limit=10):
    """The access log once the requests cut off by the stop have been logged (no new line for a second)."""
    lines = nginx.served_lines()
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        time.sleep(1)
        now = nginx.served_lines()
        if len(now) == len(lines):
            break
        lines = now
    return lines


def restart_figures(nginx, start, before, total, missing):
    served = sum(settled_log(nginx)[start:])
    return {"missing": missing, "served_after": served - before, "fetched_again": served - total}


def launcher_restart(build, work, manifest, base_url, nginx, end, total, fraction):
    """start_install, ended half-way (end: "quit", the launcher's exit, or "kill", SIGKILL, its agent
    getting the death signal), then a new launcher on the same folders resumes to the end."""
    shutil.rmtree(work, ignore_errors=True)
    folder = os.path.join(work, "install")
    args = {"gameId": GAME_ID, "installPath": folder, "language": "enUS", "executable": "Game.exe",
            "manifest": manifest, "baseUrls": [base_url]}
    port = free_port()
    start = len(nginx.served_lines())
    first = Harness(build, work, port, "first.log")
    first.wait_until_ready()
    first.send({"id": "start", "cmd": "start_install", "args": args})

    def half_way(m):
        return (m.get("event") == "download:progress" and m["payload"]["gameId"] == GAME_ID
                and m["payload"]["state"] == "downloading" and m["payload"]["completedBytes"] >= fraction * total)

    _, (_, message) = first.wait_for(half_way, 1800)
    with open(os.path.join(work, "run", "com.velkarune.launcher.agents")) as f:
        agents = [int(line.split()[0]) for line in f if line.strip()]
    t0 = time.monotonic()
    if end == "quit":
        first.close()
    else:
        first.kill_hard()
    exit_seconds = time.monotonic() - t0
    deadline = time.monotonic() + 30
    while any(process_alive(pid) for pid in agents):
        if time.monotonic() > deadline:
            raise RuntimeError(f"the agent outlived the launcher ({end}); see {first.log_path}")
        time.sleep(0.05)
    before = sum(settled_log(nginx)[start:])
    missing = total - message["payload"]["completedBytes"]
    second = Harness(build, work, port, "second.log")
    second.wait_until_ready()
    second.send({"id": "resume", "cmd": "resume_install", "args": {"gameId": GAME_ID}})
    _, (_, done) = second.wait_for(settled, 1800)
    second.close()
    if done["payload"]["state"] != "completed":
        raise RuntimeError(f"resumed download failed: {done['payload']['error']}")
    figures = restart_figures(nginx, start, before, total, missing)
    figures["exit_seconds"] = exit_seconds
    return figures, first.log_path


def aria2_restart(meta4, work, paths, options, nginx, total, fraction):
    """aria2c alone with the launcher's options, sent SIGTERM half-way, then run again to the end."""
    shutil.rmtree(work, ignore_errors=True)
    folder = os.path.join(work, "install")
    start = len(nginx.served_lines())
    proc = subprocess.Popen(aria2_command(meta4, folder, *options))
    deadline = time.monotonic() + 1800
    while bytes_on_disk(folder, paths) < fraction * total:
        if proc.poll() is not None or time.monotonic() > deadline:
            raise RuntimeError("aria2c ended or stalled before it was half-way")
        time.sleep(0.05)
    t0 = time.monotonic()
    proc.terminate()
    proc.wait()
    exit_seconds = time.monotonic() - t0
    before = sum(settled_log(nginx)[start:])
    missing = total - bytes_on_disk(folder, paths)
    aria2_run(meta4, folder, *options)
    figures = restart_figures(nginx, start, before, total, missing)
    figures["exit_seconds"] = exit_seconds
    return figures


def run_restart(opts, build, work, manifest, root, total):
    """The restart rounds: the launcher quit half-way, the launcher killed half-way, aria2c alone
    sent SIGTERM half-way; each then resumed to the end. Bytes are nginx's (capped per connection)."""
    paths = [entry["path"] for entry in manifest]
    nginx = Nginx(root, work, rate=opts.restart_rate, access_log=True)
    meta4 = os.path.join(work, "game-restart.meta4")
    subprocess.run([os.path.join(build, "bench/download/bench_metalink"), os.path.join(work, "manifest.json"), meta4,
                    nginx.base_url], check=True)
    mib = 1 << 20
    rows = []
    try:
        for number in range(opts.rounds):
            row = {}
            row["quit"], log_path = launcher_restart(build, os.path.join(work, "quit"), manifest, nginx.base_url, nginx,
                                                     "quit", total, opts.restart_at)
            options = tuner_options(log_path)
            row["kill"], _ = launcher_restart(build, os.path.join(work, "kill"), manifest, nginx.base_url, nginx,
                                              "kill", total, opts.restart_at)
            row["aria2"] = aria2_restart(meta4, os.path.join(work, "aria2"), paths, options, nginx, total,
                                         opts.restart_at)
            rows.append(row)
            print(f"  round {number + 1} (split={options[0]} max-connection-per-server={options[1]} "
                  f"max-concurrent-downloads={options[2]}; nginx limit_rate {opts.restart_rate} a connection):", flush=True)
            for key, name in (("quit", "launcher, quit"), ("kill", "launcher, kill -9"), ("aria2", "aria2c alone, SIGTERM")):
                r = row[key]
                print(f"    {name}: missing at the stop {r['missing'] / mib:.1f} MiB; served after the restart "
                      f"{r['served_after'] / mib:.1f} MiB; fetched again {r['fetched_again'] / mib:.3f} MiB "
                      f"(stop took {r['exit_seconds']:.2f} s)", flush=True)
        print(f"  medians of {len(rows)} rounds, {len(manifest)} files, {total / mib:.0f} MiB, stopped at "
              f"{100 * opts.restart_at:.0f} %: fetched again " + "; ".join(
                  f"{name} {median([r[key]['fetched_again'] for r in rows]) / mib:.3f} MiB"
                  for key, name in (("quit", "launcher quit"), ("kill", "launcher kill -9"), ("aria2", "aria2c SIGTERM"))))
        print("  " + json.dumps({"restart": rows}))
    finally:
        nginx.stop()


def generate_game(build, work, files, folders, small_max, large):
    """A fresh work folder holding the game fixture-game writes: its root, manifest path, manifest
    and total size."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    root = os.path.join(work, "root")
    manifest_path = os.path.join(work, "manifest.json")
    command = [os.path.join(build, "tests/fakes/content/fixture-game"), "--out", root, "--seed", "7",
               "--files", str(files), "--folders", str(folders), "--min", "1", "--max", str(small_max),
               "--manifest", manifest_path]
    if large:
        command += ["--large", large]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    with open(manifest_path) as f:
        manifest = json.load(f)
    return root, manifest_path, manifest, sum(e["size"] for e in manifest)


def median(values):
    return statistics.median(values) if values else float("nan")


def run_server(opts, build, work, launchers, manifest, server_name, base_url, request_id):
    """The rounds against one server; answers the rows of figures and the next request id.

    launchers: (name, harness) pairs; the first one's log gives aria2c its options."""
    meta4 = os.path.join(work, f"game-{server_name}.meta4")
    manifest_path = os.path.join(work, "manifest.json")
    subprocess.run([os.path.join(build, "bench/download/bench_metalink"), manifest_path, meta4, base_url], check=True)
    folders = {name: os.path.join(work, f"install-{name}") for name, _ in launchers}
    harnesses = dict(launchers)
    aria2_folder = os.path.join(work, "install-aria2")
    paths = [entry["path"] for entry in manifest]
    large_sizes = {int(size) for size in opts.large.split(",") if size}
    small_paths = [entry["path"] for entry in manifest if entry["size"] not in large_sizes]
    limit = 3600
    rounds = []
    options = None
    programs = [name for name, _ in launchers] + ([] if opts.skip_aria2 else ["aria2"])

    def request_for(name):
        return {"gameId": GAME_ID, "installPath": folders[name], "language": "enUS",
                "executable": "Game.exe", "manifest": manifest, "baseUrls": [base_url]}

    def launcher_phase(name, phase, row):
        nonlocal request_id, options
        if phase == "install":
            shutil.rmtree(folders[name], ignore_errors=True)
            os.sync()
        if phase == "repair" and opts.missing_share:
            remove_share(folders[name], small_paths, opts.missing_share)
        before = folder_state(folders[name], paths)
        request_id += 1
        figures = launcher_run(harnesses[name], request_for(name), request_id, limit)
        row.setdefault(f"{name}_{phase}_runs", []).append(figures["seconds"])
        row[f"{name}_{phase}"] = sum(row[f"{name}_{phase}_runs"])
        if phase == "repair":
            row[f"{name}_fetched"] = fetched_files(before, folder_state(folders[name], paths), paths)
            row.setdefault(f"{name}_repair_handover_ms", []).append(figures["handover_ms"])
        else:
            row[f"{name}_cpu_seconds"] = figures["cpu_share"] * figures["seconds"]
            row[f"{name}_install_handover_ms"] = figures["handover_ms"]
            row[f"{name}_cpu_share"] = figures["cpu_share"]
            row[f"{name}_peak_rss_kib"] = figures["peak_rss_kib"]
        if options is None and name == launchers[0][0]:
            options = tuner_options(harnesses[name].log_path)

    for round_number in range(opts.rounds):
        # The installs go in turn, each round starting with the next program, so that none always
        # meets the colder page cache; the first launcher goes first in the first round (its log
        # gives the options aria2c gets). Each starts on a synced disk: the dirty pages of the one
        # before would otherwise be written back during it (a 2,000-file install took 2.2 s or 12.7 s
        # by what went before).
        shift = round_number % len(programs)
        install_order = programs[shift:] + programs[:shift]
        if options is None and install_order[0] == "aria2":
            install_order = programs
        # The repairs go forth and back, starting from either end in turn: each program meets both
        # orders in every round.
        forth = programs if round_number % 2 == 0 else programs[::-1]
        repair_order = forth + forth[::-1] if not opts.skip_aria2 and not opts.single_repair else forth
        row = {"install_order": "/".join(install_order), "repair_order": "/".join(repair_order), "cache_dropped": True}
        for who in install_order:
            if who != "aria2":
                launcher_phase(who, "install", row)
            else:
                shutil.rmtree(aria2_folder, ignore_errors=True)
                os.sync()
                row["aria2_install"] = aria2_run(meta4, aria2_folder, *options)
        if opts.install_only:
            rounds.append(row)
            print_installs(server_name, round_number + 1, row, [name for name, _ in launchers], opts.skip_aria2)
            continue
        if not opts.skip_aria2 and not opts.single_repair:
            # The earlier baseline: the folder as aria2c left it, archives and all.
            row["cache_dropped"] = drop_page_cache()
            row["aria2_repair_full_folder"] = aria2_run(meta4, aria2_folder, *options)
        for who in repair_order:
            if who != "aria2":
                # A fresh launcher starts before the page cache is dropped, as aria2c's repair
                # starts after it: what the launcher's own start read in is then as cold for its
                # repair as anything is for aria2c's (pages a running program keeps mapped stay,
                # for either).
                if opts.fresh_repair:
                    harnesses[who].restart(start_agent=opts.listed_first)
                row["cache_dropped"] = drop_page_cache() and row["cache_dropped"]
                launcher_phase(who, "repair", row)
            else:
                match_launcher_folder(aria2_folder, folders[launchers[0][0]], paths)
                if opts.missing_share:
                    remove_share(aria2_folder, small_paths, opts.missing_share)
                row["cache_dropped"] = drop_page_cache() and row["cache_dropped"]
                before = folder_state(aria2_folder, paths)
                row.setdefault("aria2_repair_runs", []).append(aria2_run(meta4, aria2_folder, *options))
                row["aria2_repair"] = sum(row["aria2_repair_runs"])
                row["aria2_fetched"] = fetched_files(before, folder_state(aria2_folder, paths), paths)
        rounds.append(row)
        print_round(server_name, round_number + 1, row, [name for name, _ in launchers], opts.skip_aria2)
    return rounds, options, request_id


def described(fetched):
    """The files fetched, by name when they are few."""
    if not fetched:
        return "nothing"
    return ", ".join(fetched) if len(fetched) <= 12 else f"{len(fetched)} files"


def print_installs(server_name, number, row, names, skip_aria2):
    print(f"  [{server_name}] round {number} (installs {row['install_order']}):", flush=True)
    for name in names:
        line = (f"    {name}: install {row[f'{name}_install']:.2f} s (hand-over {row[f'{name}_install_handover_ms']:.0f} ms, "
                f"CPU {row[f'{name}_cpu_seconds']:.2f} s, peak RSS {row[f'{name}_peak_rss_kib'] / 1024:.1f} MiB)")
        if not skip_aria2:
            line += f" = {row[f'{name}_install'] / row['aria2_install']:.3f} x aria2c"
        print(line, flush=True)
    if not skip_aria2:
        print(f"    aria2c: install {row['aria2_install']:.2f} s", flush=True)


def print_round(server_name, number, row, names, skip_aria2):
    print(f"  [{server_name}] round {number} (installs {row['install_order']}; repairs {row['repair_order']}):", flush=True)
    for name in names:
        line = (f"    {name}: install {row[f'{name}_install']:.2f} s (hand-over {row[f'{name}_install_handover_ms']:.0f} ms, "
                f"CPU {100 * row[f'{name}_cpu_share']:.2f} % of one core = {row[f'{name}_cpu_seconds']:.2f} s, "
                f"peak RSS {row[f'{name}_peak_rss_kib'] / 1024:.1f} MiB)")
        repairs = " + ".join(f"{t:.2f}" for t in row[f"{name}_repair_runs"])
        if not skip_aria2:
            line += (f" = {row[f'{name}_install'] / row['aria2_install']:.3f} x aria2c; repair {repairs} s = "
                     f"{row[f'{name}_repair'] / row['aria2_repair']:.3f} x aria2c")
            if "aria2_repair_full_folder" in row:
                line += (f" (earlier baseline "
                         f"{row[f'{name}_repair'] / (len(row[f'{name}_repair_runs']) * row['aria2_repair_full_folder']):.3f} x)")
        else:
            line += f"; repair {repairs} s"
        scans = " + ".join(f"{t:.0f}" for t in row[f"{name}_repair_handover_ms"])
        line += f"; repair hand-over (its scan) {scans} ms"
        line += f"; fetched {described(row[f'{name}_fetched'])}"
        print(line, flush=True)
    if not skip_aria2:
        repairs = " + ".join(f"{t:.2f}" for t in row["aria2_repair_runs"])
        line = f"    aria2c: install {row['aria2_install']:.2f} s; repair {repairs} s"
        if "aria2_repair_full_folder" in row:
            line += f"; earlier baseline (archives still in its folder) {row['aria2_repair_full_folder']:.2f} s"
        line += f"; fetched {described(row['aria2_fetched'])}"
        if any(row[f"{name}_fetched"] != row["aria2_fetched"] for name in names):
            line += " (NOT the same files)"
        print(line, flush=True)
    if not row.get("cache_dropped", True):
        print("    (page cache NOT dropped: writing /proc/sys/vm/drop_caches failed)", flush=True)


def print_medians(server_name, rounds, options, names, skip_aria2, files, total):
    def m(key):
        return median([r[key] for r in rounds])

    gib = total / (1 << 30)
    print(f"  [{server_name}] medians of {len(rounds)} rounds, {files} files, {gib:.2f} GiB:")
    for name in names:
        print(f"    {name}: install {m(f'{name}_install'):.2f} s; hand-over {m(f'{name}_install_handover_ms'):.1f} ms "
              f"after start_install; CPU {100 * m(f'{name}_cpu_share'):.2f} % of one core while downloading (goal < 5 %, "
              f"highest round {100 * max(r[f'{name}_cpu_share'] for r in rounds):.2f} %); peak resident "
              f"{max(r[f'{name}_peak_rss_kib'] for r in rounds) / 1024:.1f} MiB")
        cpu = m(f"{name}_cpu_seconds")
        rss = max(r[f"{name}_peak_rss_kib"] for r in rounds)
        print(f"      per file: CPU {1e6 * cpu / files:.0f} us, peak resident {1024 * rss / files / 1024:.1f} KiB "
              f"({cpu:.2f} CPU-s in all)")
        if f"{name}_repair" not in rounds[0]:
            if not skip_aria2:
                print(f"      install / aria2c alone = {median([r[f'{name}_install'] / r['aria2_install'] for r in rounds]):.3f}")
            continue
        if skip_aria2:
            print(f"      repair (sum of the round's repairs) {m(f'{name}_repair'):.2f} s")
            continue
        install_ratio = median([r[f"{name}_install"] / r["aria2_install"] for r in rounds])
        repair_ratio = median([r[f"{name}_repair"] / r["aria2_repair"] for r in rounds])
        full_folder_ratio = median([r[f"{name}_repair"] / (len(r[f"{name}_repair_runs"]) * r["aria2_repair_full_folder"])
                                    for r in rounds if "aria2_repair_full_folder" in r])
        print(f"      install / aria2c alone = {install_ratio:.3f} (goal <= 1.03); repair, cold page cache, both "
              f"fetching the same files: sum of its repairs / sum of aria2c's = {repair_ratio:.3f} (goal <= 1.03); "
              f"against the earlier baseline {full_folder_ratio:.3f}")
    if not skip_aria2 and "aria2_repair_runs" not in rounds[0]:
        print(f"    aria2c alone: install {m('aria2_install'):.2f} s (split={options[0]} max-connection-per-server={options[1]} "
              f"max-concurrent-downloads={options[2]})")
    elif not skip_aria2:
        runs = len(rounds[0]["aria2_repair_runs"])
        print(f"    aria2c alone: install {m('aria2_install'):.2f} s (split={options[0]} max-connection-per-server={options[1]} "
              f"max-concurrent-downloads={options[2]}); repair {m('aria2_repair') / runs:.2f} s a run "
              f"({runs * total / m('aria2_repair') / 1e6:.0f} MB/s); earlier baseline "
              f"{median([r['aria2_repair_full_folder'] for r in rounds if 'aria2_repair_full_folder' in r]):.2f} s")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    # A second launcher build run beside the first in the same rounds (e.g. the main branch).
    parser.add_argument("--base-build")
    parser.add_argument("--work", required=True)
    parser.add_argument("--files", type=int, default=600)
    parser.add_argument("--small-max", type=int, default=1 << 20)
    # Six large files: with the small ones about 3 GiB in all.
    parser.add_argument("--large", default=",".join(["478150656"] * 6))
    parser.add_argument("--servers", default="nginx,standin")
    parser.add_argument("--skip-aria2", action="store_true")
    parser.add_argument("--label", default="install")
    parser.add_argument("--rounds", type=int, default=3)
    # The restart round in place of the install and repair rounds: stopped at this share of the
    # game, nginx capped at this rate a connection.
    parser.add_argument("--restart", action="store_true")
    parser.add_argument("--restart-at", type=float, default=0.5)
    parser.add_argument("--restart-rate", default="8m")
    # Each of a launcher's repairs in a process that has just started: the agent's start and its
    # readiness wait fall inside the repair.
    parser.add_argument("--fresh-repair", action="store_true")
    # With --fresh-repair: the fresh launcher first lists the active downloads, as the main page
    # does when it opens (which starts the agent), so that the repair is the one a player starts
    # in a launcher whose main window has just come up.
    parser.add_argument("--listed-first", action="store_true")
    # The scale round: this share of the small files deleted before each repair (so the repair's
    # hand-over times the scan of a folder with that share missing), one repair each.
    parser.add_argument("--missing-share", type=float, default=0)
    parser.add_argument("--single-repair", action="store_true")
    # The installs only (the largest scale round, whose repairs take long).
    parser.add_argument("--install-only", action="store_true")
    # The launchers' logs copied into this folder before the work folder goes (VELKARUNE_LOG sets
    # their level).
    parser.add_argument("--keep-logs")
    opts = parser.parse_args()
    build = os.path.abspath(opts.build)
    work = os.path.abspath(opts.work)
    tools = os.path.join(build, "tests/fakes/content")
    root, manifest_path, manifest, total = generate_game(build, work, opts.files, 40, opts.small_max, opts.large)
    print(f"{opts.label}: {len(manifest)} files, {total / (1 << 30):.2f} GiB; load before: "
          f"{subprocess.run(['uptime'], capture_output=True, text=True).stdout.strip()}", flush=True)

    if opts.restart:
        try:
            run_restart(opts, build, work, manifest, root, total)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        return 0

    launchers = []
    servers = []
    try:
        launchers.append(("launcher", Harness(build, os.path.join(work, "launcher"), free_port())))
        if opts.base_build:
            launchers.append(("base", Harness(os.path.abspath(opts.base_build), os.path.join(work, "base"), free_port())))
        # The CPU share counts from start_install: the process's own start-up is not downloading.
        for _, harness in launchers:
            harness.wait_until_ready()
        names = [name for name, _ in launchers]
        request_id = 0
        summary = []
        for server_name in opts.servers.split(","):
            server = Nginx(root, work) if server_name == "nginx" else Standin(tools, root)
            servers.append(server)
            rounds, options, request_id = run_server(opts, build, work, launchers, manifest, server_name,
                                                     server.base_url, request_id)
            server.stop()
            servers.remove(server)
            summary.append((server_name, rounds, options))
        for server_name, rounds, options in summary:
            print_medians(server_name, rounds, options, names, opts.skip_aria2, len(manifest), total)
            brief = [{key: (len(value) if key.endswith("_fetched") else value) for key, value in r.items()}
                     for r in rounds]
            print("  " + json.dumps({"server": server_name, "files": len(manifest), "bytes": total, "rounds": brief}))
        print(f"  load after: {subprocess.run(['uptime'], capture_output=True, text=True).stdout.strip()}")
    finally:
        for _, harness in launchers:
            harness.close()
        for server in servers:
            server.stop()
        if opts.keep_logs:
            os.makedirs(opts.keep_logs, exist_ok=True)
            for name, harness in launchers:
                shutil.copy(harness.log_path, os.path.join(opts.keep_logs, f"{name}.log"))
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
