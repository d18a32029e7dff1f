#!/usr/bin/python3
"""The benchmark harness behind bench/run: start-up, memory and command round trips of
`tolvex`, the bare engine and the peers, under one Xvfb, and the update-check benchmark; prints
one table. Run it through bench/run, which builds the programs and makes the test root.

Every program loads the same page from the same HTTPS server on 127.0.0.1, and every figure
comes from the same server-side signal, so no program is timed by its own account:
  start-up  from the harness's spawn of the process to the arrival of the page's `load` beacon;
  memory    the unique physical pages of the whole process tree, 3 s after that beacon;
  calls     round trips timed by the page and posted to the server.
"""

import argparse
import ctypes
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import bench_server  # noqa: E402
import tree_memory  # noqa: E402

MIB = 1024 * 1024
LOAD_TIMEOUT = 30.0
CALLS_TIMEOUT = 120.0
SETTLE = 3.0

TARGET_STARTUP = 1.05
TARGET_MEMORY_MIB = 5.0
TARGET_CALLS = 0.8
TARGET_UPDATE = 1.5

# --- processes -------------------------------------------------------------------------------

PR_SET_CHILD_SUBREAPER = 36


def become_subreaper():
    # Engine helpers whose parent ends are re-parented to us rather than to init, so that every
    # process a program started can still be found, measured and ended by its pid.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def start_time(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
        return stat[stat.rindex(")") + 2:].split()[19]
    except (OSError, ValueError, IndexError):
        return None


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
        return stat[stat.rindex(")") + 2:].split()[0] != "Z"
    except OSError:
        return False


class Tree:
    """A process we started and everything it started, ended by pid and reaped."""

    def __init__(self, popen):
        self.popen = popen
        self.known = {}  # pid -> start time, so that a reused pid is never signalled
        self.refresh()

    def refresh(self):
        for pid in tree_memory.tree(self.popen.pid):
            if pid not in self.known:
                stamp = start_time(pid)
                if stamp is not None:
                    self.known[pid] = stamp

    def _signal(self, sig):
        for pid, stamp in list(self.known.items()):
            if start_time(pid) == stamp and alive(pid):
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass

    def _reap(self):
        self.popen.poll()
        for pid in self.known:
            if pid == self.popen.pid:
                continue
            try:
                os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                pass  # not our child: its own parent reaps it

    def _left(self):
        self._reap()
        return [p for p, s in self.known.items() if start_time(p) == s and alive(p)]

    def stop(self, grace=5.0):
        self.refresh()
        self._signal(signal.SIGTERM)
        deadline = time.monotonic() + grace
        while self._left() and time.monotonic() < deadline:
            time.sleep(0.05)
        if self._left():
            self._signal(signal.SIGKILL)
            deadline = time.monotonic() + 5
            while self._left() and time.monotonic() < deadline:
                time.sleep(0.05)
        try:
            self.popen.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass
        # Helpers whose parent ended before them became our children: reap them too.
        deadline = time.monotonic() + 1
        while time.monotonic() < deadline and any(
                start_time(p) == s for p, s in self.known.items() if p != self.popen.pid):
            self._reap()
            time.sleep(0.05)


def sweep():
    """Ends whatever is still below us (a session-bus service re-parented to us, say)."""
    me = os.getpid()
    known = {p: start_time(p) for p in tree_memory.tree(me) if p != me}
    known = {p: s for p, s in known.items() if s is not None}

    def send(sig):
        for pid, stamp in known.items():
            if start_time(pid) == stamp and alive(pid):
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass

    def reap():
        for pid in known:
            try:
                os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                pass

    send(signal.SIGTERM)
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and any(alive(p) for p in known):
        reap()
        time.sleep(0.05)
    send(signal.SIGKILL)
    time.sleep(0.1)
    reap()


CLONE_NEWNS = 0x00020000
MS_BIND = 4096
MS_REC = 16384
MS_PRIVATE = 1 << 18
SYSTEM_BUNDLE = b"/etc/ssl/certs/ca-certificates.crt"
_libc = ctypes.CDLL(None, use_errno=True)


def private_trust(bundle):
    """A pre-exec step: a mount namespace of the child's own in which the system's CA bundle is
    `bundle` (None: left as it is). The engines then trust the test root the way they trust a
    public root, as they would in production, and nothing outside the child sees a change."""
    def step():
        if _libc.unshare(CLONE_NEWNS) != 0:
            os._exit(125)
        if _libc.mount(None, b"/", None, MS_REC | MS_PRIVATE, None) != 0:
            os._exit(125)
        if bundle is not None and _libc.mount(bundle, SYSTEM_BUNDLE, None, MS_BIND, None) != 0:
            os._exit(125)
    return step


def namespaces_work(bundle):
    probe = subprocess.run(["/bin/true"], preexec_fn=private_trust(bundle))
    return probe.returncode == 0


class Display:
    """One Xvfb on a free display and one session bus, both ours, for every program."""

    def __init__(self, work):
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
             "-noreset"], pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        if not number.strip():
            self.xvfb.kill()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        # A desktop session has a bus; GTK and the engines ask it for accessibility and settings.
        read, write = os.pipe()
        self.bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=%d" % write],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            env={"PATH": "/usr/bin:/bin", "HOME": work, "DISPLAY": self.display})
        os.close(write)
        with os.fdopen(read) as f:
            self.bus_address = f.readline().strip()
        self.bus_tree = Tree(self.bus)

    def stop(self):
        self.bus_tree.stop()
        self.xvfb.terminate()
        try:
            self.xvfb.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.xvfb.kill()
            self.xvfb.wait()


# --- programs --------------------------------------------------------------------------------


class Program:
    def __init__(self, name, label, argv, reports_load=False, bundle=None):
        self.name = name
        self.label = label
        self.argv = argv  # a function of the URL
        self.reports_load = reports_load  # prints "loaded <monotonic us>"
        self.bundle = bundle  # the CA bundle it sees as the system's, or None for the real one
        self.unshare = True

    def start(self, url, env, log):
        stdout = subprocess.PIPE if self.reports_load else subprocess.DEVNULL
        spawned = time.monotonic()
        # Every program goes through the same pre-exec step, so each pays the same for it.
        popen = subprocess.Popen(self.argv(url), env=env, stdin=subprocess.DEVNULL, stdout=stdout,
                                 stderr=log, close_fds=True,
                                 preexec_fn=private_trust(self.bundle) if self.unshare else None)
        own = {}
        if self.reports_load:
            def read():
                for line in popen.stdout:
                    parts = line.split()
                    if len(parts) == 2 and parts[0] == b"loaded" and "loaded" not in own:
                        own["loaded"] = int(parts[1]) / 1e6
            threading.Thread(target=read, daemon=True).start()
        return spawned, popen, own


def make_programs(args, certs, work, system_trust):
    """The programs by name. With `system_trust` the test root is added to the CA bundle that
    each program sees as the system's: the production path, where the page's certificate is
    publicly trusted. Without it (no mount namespaces here) the bare engine and pywebview allow
    the server's certificate up front instead, which costs them no extra round trip either.
    The "-root" variants take the path of a test build that knows only the root: the first
    load fails with a TLS error, the certificate is checked against the root and allowed, and
    the page loads again."""
    leaf = os.path.join(certs, "server.pem")
    root = os.path.join(certs, "root.pem")
    with open(os.path.join(certs, "server.spki")) as f:
        spki = f.read().strip()
    bundle = None
    if system_trust:
        bundle = os.path.join(work, "ca-bundle.pem")
        with open(bundle, "wb") as out:
            for part in (SYSTEM_BUNDLE.decode(), root):
                with open(part, "rb") as f:
                    out.write(f.read().rstrip(b"\n") + b"\n")
        bundle = bundle.encode()
    trust = [] if system_trust else ["--trust-cert", leaf]
    bare = os.path.join(args.build_dir, "bench_bare_engine")
    tolvex = os.path.join(args.build_dir, "tolvex")
    programs = {}

    def add(name, label, argv, **kw):
        programs[name] = Program(name, label, argv, **kw)

    if not args.no_tolvex:
        if system_trust:
            add("tolvex", "tolvex", lambda url: [tolvex], bundle=bundle)
        add("tolvex-root" if system_trust else "tolvex", "tolvex, test root", lambda url: [tolvex])
    add("bare", "bare engine", lambda url: [bare, url] + trust, reports_load=True, bundle=bundle)
    add("bare-root", "bare engine, test root", lambda url: [bare, url, "--trust-root", root],
        reports_load=True)
    add("bare-reply", "bare engine, message reply",
        lambda url: [bare, url, "--channel", "reply"] + trust, bundle=bundle)
    add("bare-eval", "bare engine, message + evaluate",
        lambda url: [bare, url, "--channel", "eval"] + trust, bundle=bundle)
    if shutil.which("chromium"):
        # Chromium does not read the system bundle: it trusts the server's key by its hash.
        add("chromium", "chromium --app", lambda url: [
            "chromium", "--app=" + url, "--window-size=1280,820", "--no-sandbox", "--disable-gpu",
            "--no-first-run", "--disable-background-networking", "--disable-component-update",
            "--disable-sync", "--user-data-dir=" + os.path.join(work, "chromium"),
            "--ignore-certificate-errors-spki-list=" + spki], bundle=bundle)
    if os.path.exists("/usr/lib/python3/dist-packages/webview/platforms/gtk.py"):
        add("pywebview", "pywebview (GTK)", lambda url: [
            "/usr/bin/python3", os.path.join(HERE, "pywebview_peer.py"), url] + trust,
            bundle=bundle)
    return programs


# --- one run ---------------------------------------------------------------------------------


class Bench:
    def __init__(self, args):
        self.args = args
        self.work = tempfile.mkdtemp(prefix="tolvex-bench-")
        self.url = "https://127.0.0.1:%d" % args.port
        self.display = None
        self.server = None
        self.failures = []

    def env(self, program):
        home = os.path.join(self.work, "home-" + program.name)
        runtime = os.path.join(self.work, "run-" + program.name)
        for d in (home, runtime):
            os.makedirs(d, mode=0o700, exist_ok=True)
        # Nothing of the caller's session: each program has its own fresh HOME for this whole
        # benchmark (its first run warms it and is not counted), and no proxy.
        return {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "HOME": home,
            "XDG_RUNTIME_DIR": runtime,
            "DISPLAY": self.display.display,
            "DBUS_SESSION_BUS_ADDRESS": self.display.bus_address,
            "LANG": "C.UTF-8",
        }

    def log_file(self, program):
        return open(os.path.join(self.work, program.name + ".log"), "ab")

    def run_once(self, program, page, fields, wait_kind, timeout, measure):
        """One launch: spawn, wait for the page's report, optionally measure, stop."""
        token = uuid.uuid4().hex
        self.server.log.reset()
        self.server.serve(page, RUN=token, **fields)
        with self.log_file(program) as log:
            spawned, popen, own = program.start(self.url, self.env(program), log)
        tree = Tree(popen)
        result = {"program": program.name}
        try:
            got = self.server.log.wait_report(wait_kind, token, timeout)
            if got is None:
                result["error"] = "no %s report within %.0f s (exit %s)" % (
                    wait_kind, timeout, popen.poll())
                return result
            at, body = got
            result["report"] = body
            result["startup_ms"] = (at - spawned) * 1000
            if "loaded" in own:
                result["own_loaded_ms"] = (own["loaded"] - spawned) * 1000
            result["events"] = [(round((t - spawned) * 1000, 1), k, d)
                                for t, k, d in self.server.log.events()]
            if measure:
                time.sleep(max(0.0, at + SETTLE - time.monotonic()))
                tree.refresh()
                if popen.poll() is not None:
                    result["error"] = "ended before its memory was read (exit %s)" % popen.poll()
                    return result
                mem = tree_memory.measure(popen.pid)
                result["memory_bytes"] = mem["bytes"]
                result["processes"] = mem["processes"]
            return result
        finally:
            tree.stop()

    # --- the parts ---

    def startup(self, programs, rounds):
        names = [n for n in ("tolvex", "bare", "tolvex-root", "bare-root", "chromium", "pywebview")
                 if n in programs]
        samples = {n: [] for n in names}
        print("== start-up and memory: %d runs each after one warm-up, alternating %s"
              % (rounds, ", ".join(names)), flush=True)
        for r in range(rounds + 1):
            order = names[r % len(names):] + names[:r % len(names)]
            for name in order:
                measure = not name.endswith("-root")
                res = self.run_once(programs[name], "index.html", {}, "loaded", LOAD_TIMEOUT, measure)
                if "error" in res:
                    self.failures.append("%s start-up run %d: %s" % (name, r, res["error"]))
                    print("   %s: %s" % (name, res["error"]), flush=True)
                elif r > 0:
                    res["round"] = r
                    samples[name].append(res)
            print("   round %d/%d done" % (r, rounds), flush=True)
        return samples

    def calls(self, programs, repeats, quick):
        plan = [("tolvex", "shell"), ("bare-reply", "reply"), ("bare-eval", "eval"),
                ("pywebview", "pywebview")]
        plan = [(n, c) for n, c in plan if n in programs]
        samples = {n: [] for n, _ in plan}
        print("== command round trips: %d launches each" % repeats, flush=True)
        for r in range(repeats):
            for name, channel in plan[r % len(plan):] + plan[:r % len(plan)]:
                if channel == "pywebview":
                    # Its API answers through a 100 ms poll in the page, so a few calls tell
                    # enough; and its GTK bridge carries each call in the window title, so calls
                    # made in one tick overwrite each other: no concurrent figure.
                    fields = dict(CHANNEL=channel, WARM=2, SEQ=20, CONC=0, REPS=1)
                else:
                    fields = dict(CHANNEL=channel, WARM=200, SEQ=2000, CONC=1000,
                                  REPS=2 if quick else 3)
                res = self.run_once(programs[name], "calls.html", fields, "calls", CALLS_TIMEOUT,
                                    False)
                body = res.get("report", {})
                if "error" in res or "error" in body or body.get("bad"):
                    why = res.get("error") or body.get("error") or "%s wrong answers" % body.get("bad")
                    self.failures.append("%s calls launch %d: %s" % (name, r, why))
                    print("   %s: %s" % (name, why), flush=True)
                    continue
                samples[name].append(body)
        return samples

    def update_check(self, quick):
        binary = os.path.join(self.args.build_dir, "bench_update_check")
        print("== update check (bench/update_check.py)", flush=True)
        cmd = [sys.executable, os.path.join(HERE, "update_check.py"), "--binary", binary, "--json",
               "--runs", "10" if quick else "40"]
        popen = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        tree = Tree(popen)
        try:
            stdout, stderr = popen.communicate(timeout=240)
        except subprocess.TimeoutExpired:
            self.failures.append("update check: no answer within 240 s")
            tree.stop()
            return None
        for line in reversed(stdout.splitlines()):
            if line.startswith("{"):
                return json.loads(line)
        self.failures.append("update check: no figures (exit %d): %s"
                             % (popen.returncode, stderr.strip()[-300:]))
        return None


# --- figures and table -----------------------------------------------------------------------


def median(values):
    return statistics.median(values) if values else None


def summarize(startup, calls, update):
    s = {}
    for name, runs in (startup or {}).items():
        ms = [r["startup_ms"] for r in runs]
        mem = [r["memory_bytes"] / MIB for r in runs if "memory_bytes" in r]
        entry = {"runs": len(runs), "startup_ms": median(ms), "startup_min_ms": min(ms, default=None),
                 "startup_samples_ms": ms, "memory_mib": median(mem), "memory_samples_mib": mem,
                 "by_round": {r["round"]: r["startup_ms"] for r in runs}}
        own = [r["own_loaded_ms"] for r in runs if "own_loaded_ms" in r]
        if own:
            entry["own_loaded_ms"] = median(own)
        # Where the time goes, from the server's side: first connection attempt, first request
        # for the page, and failed handshakes.
        firsts = {"tls-failure": [], "tls": [], "get /": []}
        for r in runs:
            seen = set()
            for t, kind, detail in r["events"]:
                key = "get /" if (kind == "get" and detail == "/") else kind
                if key in firsts and key not in seen:
                    seen.add(key)
                    firsts[key].append(t)
        entry["first_event_ms"] = {k: median(v) for k, v in firsts.items() if v}
        entry["connections"] = median([sum(1 for e in r["events"] if e[1] == "tls") for r in runs])
        procs = {}
        for r in runs:
            per_run = {}
            for p in r.get("processes", []):
                per_run[p["name"]] = per_run.get(p["name"], 0) + p["bytes_own_unique"] / MIB
            for k, v in per_run.items():
                procs.setdefault(k, []).append(v)
        entry["by_process_mib"] = {k: round(median(v), 1) for k, v in procs.items()}
        # Where the pages lie: a file mapping by its file, whichever process maps it (a library
        # page that moves from one engine process to another is the same page), anonymous
        # memory (heap, stacks, the engine's own arenas) by process.
        places = {}
        for r in runs:
            per_run = {}
            for i, p in enumerate(r.get("processes", [])):
                role = "ui" if i == 0 else p["name"]
                for where, size in p.get("mappings", {}).items():
                    key = os.path.basename(where) if where.startswith("/") else role + " anonymous"
                    per_run[key] = per_run.get(key, 0) + size / MIB
            for k, v in per_run.items():
                places.setdefault(k, []).append(v)
        entry["by_place_mib"] = {k: sum(v) / len(runs) for k, v in places.items()}
        counts = [len(r.get("processes", [])) for r in runs if "processes" in r]
        if counts:
            entry["processes"] = median(counts)
        s[name] = entry
    c = {}
    for name, runs in (calls or {}).items():
        seq = [r["seqN"] / (ms / 1000) for r in runs for ms in r["seqMs"] if ms > 0]
        conc = [ms for r in runs for ms in r["concMs"]]
        if runs:
            c[name] = {"seq_calls_per_s": median(seq), "seq_samples": seq,
                       "concurrent_ms": median(conc), "concurrent_samples_ms": conc,
                       "seq_n": runs[0]["seqN"], "concurrent_n": runs[0]["concN"]}
    # Runs of one round are seconds apart, so their ratio is less touched by the machine's load
    # drifting over minutes than the ratio of the medians.
    for a, b in (("tolvex", "bare"), ("tolvex-root", "bare-root"), ("chromium", "bare"),
                 ("pywebview", "bare")):
        if a in s and b in s:
            pairs = [s[a]["by_round"][r] / s[b]["by_round"][r]
                     for r in s[a]["by_round"] if r in s[b]["by_round"]]
            s[a]["paired_ratio_to_" + b] = median(pairs)
    return {"startup": s, "calls": c, "update": update}


def fmt(value, unit="", digits=0):
    if value is None:
        return "n/a"
    return ("%%.%df%%s" % digits) % (value, unit)


def ratio(a, b):
    if a is None or b is None or b == 0:
        return None
    return a / b


def verdict(ok):
    return "n/a" if ok is None else ("met" if ok else "MISSED")


def table(fig, missing_tolvex):
    s, c, u = fig["startup"], fig["calls"], fig["update"]
    rows = []
    t = s.get("tolvex", {})
    b = s.get("bare", {})
    br = s.get("bare-root", {})
    ch = s.get("chromium", {})
    pw = s.get("pywebview", {})

    def peer(entry, key, unit, digits=0):
        return fmt(entry.get(key), unit, digits)

    # start-up
    r = ratio(t.get("startup_ms"), b.get("startup_ms"))
    peers = "chromium %s, pywebview %s" % (peer(ch, "startup_ms", " ms"), peer(pw, "startup_ms", " ms"))
    ok = None
    if r is not None:
        ok = r <= TARGET_STARTUP and all(
            t["startup_ms"] < e["startup_ms"] for e in (ch, pw) if e.get("startup_ms") is not None)
    paired = t.get("paired_ratio_to_bare")
    rows.append(("start-up to loaded page, median ms", fmt(t.get("startup_ms"), "", 0),
                 fmt(b.get("startup_ms"), "", 0),
                 fmt(r, "x", 3) + ("" if paired is None else " (paired %.3fx)" % paired), peers,
                 "<= %.2fx bare, ahead of peers: %s" % (TARGET_STARTUP, verdict(ok))))
    tr = s.get("tolvex-root", {})
    rows.append(("  fastest run, ms", fmt(t.get("startup_min_ms")), fmt(b.get("startup_min_ms")),
                 fmt(ratio(t.get("startup_min_ms"), b.get("startup_min_ms")), "x", 3),
                 "chromium %s, pywebview %s" % (peer(ch, "startup_min_ms", " ms"),
                                                peer(pw, "startup_min_ms", " ms")), ""))
    if tr or br:
        paired = tr.get("paired_ratio_to_bare-root")
        rows.append(("  trusting the test root only (failed load, reload)",
                     fmt(tr.get("startup_ms"), "", 0), fmt(br.get("startup_ms"), "", 0),
                     fmt(ratio(tr.get("startup_ms"), br.get("startup_ms")), "x", 3) +
                     ("" if paired is None else " (paired %.3fx)" % paired), "",
                     "a test build's path; production does not take it"))
    # memory
    r = ratio(t.get("memory_mib"), b.get("memory_mib"))
    diff = None if r is None else t["memory_mib"] - b["memory_mib"]
    peers = "chromium %s, pywebview %s" % (peer(ch, "memory_mib", " MiB", 1), peer(pw, "memory_mib", " MiB", 1))
    rows.append(("resident memory of the tree 3 s after load, MiB", fmt(t.get("memory_mib"), "", 1),
                 fmt(b.get("memory_mib"), "", 1),
                 "n/a" if r is None else "%.3fx (%+.1f MiB)" % (r, diff), peers,
                 "<= bare + %.0f MiB: %s" % (TARGET_MEMORY_MIB,
                                             verdict(None if diff is None else diff <= TARGET_MEMORY_MIB))))
    # calls
    tc = c.get("tolvex", {})
    bare_calls = [(n, c[n]) for n in ("bare-reply", "bare-eval") if n in c]
    best_seq = max(bare_calls, key=lambda e: e[1]["seq_calls_per_s"], default=(None, {}))
    best_conc = min(bare_calls, key=lambda e: e[1]["concurrent_ms"], default=(None, {}))
    pc = c.get("pywebview", {})
    r = ratio(tc.get("seq_calls_per_s"), best_seq[1].get("seq_calls_per_s"))
    other = ", ".join("%s %s" % (n[5:], fmt(e["seq_calls_per_s"], "/s")) for n, e in bare_calls)
    rows.append(("desktop_get_info awaited one by one, calls/s", fmt(tc.get("seq_calls_per_s")),
                 fmt(best_seq[1].get("seq_calls_per_s")), fmt(r, "x", 3),
                 "pywebview %s (%s calls)" % (fmt(pc.get("seq_calls_per_s"), "/s", 1), pc.get("seq_n", "-")),
                 ">= %.1fx bare: %s [bare: %s]" % (TARGET_CALLS, verdict(None if r is None else r >= TARGET_CALLS), other)))
    r = ratio(best_conc[1].get("concurrent_ms"), tc.get("concurrent_ms"))
    other = ", ".join("%s %s" % (n[5:], fmt(e["concurrent_ms"], " ms", 1)) for n, e in bare_calls)
    rows.append(("1000 desktop_get_info at once (Promise.all), ms", fmt(tc.get("concurrent_ms"), "", 1),
                 fmt(best_conc[1].get("concurrent_ms"), "", 1), fmt(r, "x", 3),
                 "pywebview n/a (calls in one tick overwrite each other)" if pc else "pywebview n/a",
                 ">= %.1fx bare speed: %s [bare: %s]" % (TARGET_CALLS, verdict(None if r is None else r >= TARGET_CALLS), other)))
    # update check
    if u:
        rows.append(("update check, median ms (bare: curl GET)", fmt(u["check_median_ms"], "", 1),
                     fmt(u["bare_get_median_ms"], "", 1), fmt(u["latency_ratio"], "x", 3), "",
                     "<= %.2fx curl: %s" % (u["latency_target"], verdict(u["latency_met"]))))
        rows.append(("%d concurrent update checks, wall ms (bare: one)" % u["concurrent_checks"],
                     fmt(u["concurrent_wall_ms"], "", 0), fmt(u["single_delayed_ms"], "", 0),
                     fmt(u["concurrency_ratio"], "x", 3), "",
                     "<= %.1fx one: %s" % (TARGET_UPDATE, verdict(u["concurrency_met"]))))
    else:
        rows.append(("update check", "n/a", "n/a", "n/a", "", "not measured"))

    head = ("figure", "tolvex", "baseline", "ratio", "peers", "target")
    widths = [max(len(str(row[i])) for row in rows + [head]) for i in range(len(head))]
    out = []
    for row in [head] + rows:
        out.append("  ".join(str(v).ljust(w) for v, w in zip(row, widths)).rstrip())
        if row is head:
            out.append("  ".join("-" * w for w in widths))
    if missing_tolvex:
        out.append("tolvex was not built: its column is empty.")
    return "\n".join(out)


def details(fig):
    out = []
    for name, e in fig["startup"].items():
        firsts = ", ".join("%s %.0f" % (k, v) for k, v in e.get("first_event_ms", {}).items())
        own = "" if "own_loaded_ms" not in e else ", own load-finished %.0f ms" % e["own_loaded_ms"]
        out.append("  %-11s start-up %s ms (%d runs; first %s ms%s; %s TLS connections)" % (
            name, fmt(e["startup_ms"]), e["runs"], firsts, own, fmt(e.get("connections"))))
        if e.get("by_process_mib"):
            out.append("             memory by process (unique MiB): " + ", ".join(
                "%s %.1f" % kv for kv in e["by_process_mib"].items()))
    return "\n".join(out)


def over_time(*_):
    raise TimeoutError("the benchmark ran over its time limit")


def memory_difference(fig, a="tolvex", b="bare", threshold=0.1):
    """The places where `a` holds more (or less) memory than `b`, largest first."""
    pa = fig["startup"].get(a, {}).get("by_place_mib")
    pb = fig["startup"].get(b, {}).get("by_place_mib")
    if not pa or not pb:
        return ""
    diffs = sorted(((pa.get(k, 0) - pb.get(k, 0), k) for k in set(pa) | set(pb)), reverse=True)
    shown = [(d, k) for d, k in diffs if abs(d) >= threshold]
    rest = sum(d for d, k in diffs if abs(d) < threshold)
    text = ", ".join("%s %+.2f" % (k, d) for d, k in shown)
    return "  %s - %s by place (MiB, mean of runs): %s; elsewhere %+.2f" % (a, b, text, rest)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--certs", required=True)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--runs", type=int)
    parser.add_argument("--json")
    parser.add_argument("--only", default="startup,calls,update")
    parser.add_argument("--no-tolvex", action="store_true")
    parser.add_argument("--keep", action="store_true", help="keep the work folder and its logs")
    parser.add_argument("--programs", help="comma-separated subset of the programs, by name")
    args = parser.parse_args()
    if os.geteuid() != 0:
        print("bench.py: memory is read from /proc/PID/pagemap, which needs root", file=sys.stderr)
        return 2
    parts = set(args.only.split(","))
    rounds = args.runs or (4 if args.quick else 10)

    become_subreaper()
    bench = Bench(args)
    # The whole benchmark is bounded: past this, everything it started is ended.
    signal.signal(signal.SIGALRM, over_time)
    signal.alarm(20 * 60 if not args.quick else 10 * 60)
    figures = {}
    raw = {}
    try:
        bench.server = bench_server.Server(args.port, os.path.join(args.certs, "server.pem"),
                                           os.path.join(args.certs, "server.key"),
                                           os.path.join(HERE, "pages"), lifetime=30 * 60)
        bench.server.start()
        bench.display = Display(bench.work)
        system_trust = namespaces_work(None)
        if not system_trust:
            bench.failures.append("no mount namespaces here: the bare engine and pywebview allow "
                                  "the server's certificate instead, and tolvex takes its "
                                  "test-root path (a failed first load and a reload)")
        programs = make_programs(args, args.certs, bench.work, system_trust)
        if not system_trust:
            for p in programs.values():
                p.unshare = False
        for peer in ("chromium", "pywebview"):
            if peer not in programs:
                bench.failures.append("%s is not installed: its figures are n/a" % peer)
        if args.programs:
            wanted = set(args.programs.split(","))
            programs = {n: p for n, p in programs.items() if n in wanted}
        if "startup" in parts:
            raw["startup"] = bench.startup(programs, rounds)
        if "calls" in parts:
            raw["calls"] = bench.calls(programs, 1 if args.quick else 3, args.quick)
        update = bench.update_check(args.quick) if "update" in parts else None
        figures = summarize(raw.get("startup"), raw.get("calls"), update)
    finally:
        signal.alarm(0)
        if bench.display:
            bench.display.stop()
        if bench.server:
            bench.server.stop()
        sweep()
        if args.keep:
            print("work folder kept: %s" % bench.work)
        else:
            shutil.rmtree(bench.work, ignore_errors=True)

    print()
    print(table(figures, args.no_tolvex))
    print()
    print("details:")
    print(details(figures))
    diff = memory_difference(figures)
    if diff:
        print(diff)
    for failure in bench.failures:
        print("note: " + failure)
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"figures": figures, "raw": raw, "failures": bench.failures}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
