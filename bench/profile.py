#!/usr/bin/env python3
"""Profiles the library's load driver against the benchmarks' nginx on
loopback: perf stat (CPU, context switches, instructions per query),
strace -c (system calls per query) and perf record (where the time goes,
by symbol), for one scenario of the throughput benchmark.

  bench/profile.sh BUILD_DIR [--conc N] [--seconds S] [--tls 0|1]
                   [--callback-thread 0|1] [--out DIR]

Run it for the build before a change and the build after it, and compare
the per-query figures and the symbol tables it writes to OUT_DIR
(profile-<name>.txt). Needs perf (and strace for the system calls).
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run  # noqa: E402  (the peers and their configuration)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--conc", type=int, default=16)
    ap.add_argument("--seconds", type=float, default=3.0)
    ap.add_argument("--tls", type=int, default=0)
    ap.add_argument("--callback-thread", type=int, default=1)
    ap.add_argument("--out", default=os.path.join(HERE, "results", "profiles"))
    ap.add_argument("--name", default=None)
    a = ap.parse_args()
    driver = run.load_driver(a.build, "profile")
    name = a.name or "%s-c%d%s%s" % (run.build_label(a.build),
                                     a.conc, "-tls" if a.tls else "",
                                     "" if a.callback_thread else "-nocb")
    os.makedirs(a.out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="tarvex-profile-")
    ng = None
    lines = []
    try:
        ca = run.make_certs(work)
        plain_port = run.free_port()
        tls_port = run.TLS_PORT if a.tls and run.port_free(run.TLS_PORT) else 0
        if a.tls and not tls_port:
            raise SystemExit("profile: TLS needs 127.0.0.1:443 free (run it through bench/profile.sh)")
        ng = run.Nginx(work, plain_port, tls_port, 1.0)
        cmd = [driver, "--limit", str(int(a.seconds + 30)), "--mode", "tput", "--api", "async",
               "--conc", str(a.conc), "--seconds", str(a.seconds), "--warmup", "0.5",
               "--server", "127.0.0.1:%d" % plain_port, "--callback-thread", str(a.callback_thread)]
        if a.tls:
            cmd += ["--tls", "1", "--ca", ca]

        def queries(stdout):
            for l in stdout.splitlines():
                if l.startswith("{"):
                    res = json.loads(l)
                    # The process runs the warm-up too: its queries are
                    # counted at the window's rate.
                    return res.get("qps", 0) * (a.seconds + 0.5), res
            return 0, {}

        stat = os.path.join(work, "stat.txt")
        r = subprocess.run(["perf", "stat", "-x", ",", "-o", stat, "-e",
                            "task-clock,context-switches,cpu-migrations,instructions,cycles", "--"] + cmd,
                           capture_output=True, text=True)
        n, res = queries(r.stdout)
        lines.append("# %s: %s" % (name, " ".join(cmd[1:])))
        lines.append("queries (window and warm-up at the window's rate): %d; q/s in the window: %.0f"
                     % (n, res.get("qps", 0)))
        with open(stat) as f:
            for l in f:
                parts = l.strip().split(",")
                if len(parts) > 2 and parts[0] and parts[0][0].isdigit() and n:
                    v = float(parts[0])
                    lines.append("%-18s %14.1f total %10.3f per query" % (parts[2], v, v / n))
        # Allocations and lock acquisitions per query: user probes on the C
        # library's malloc, calloc, realloc, free and pthread_mutex_lock
        # (made here when missing; a probe hit is slow, so the rate drops).
        libc = "/lib/x86_64-linux-gnu/libc.so.6"
        names = ["malloc", "calloc", "realloc", "free", "pthread_mutex_lock"]
        if os.path.exists(libc):
            have = subprocess.run(["perf", "probe", "-l"], capture_output=True, text=True).stdout
            for fn in names:
                if "probe_libc:%s " % fn not in have:
                    subprocess.run(["perf", "probe", "-q", "-x", libc, "--add", fn], capture_output=True)
            pst = os.path.join(work, "probes.txt")
            r = subprocess.run(["perf", "stat", "-x", ",", "-o", pst, "-e",
                                ",".join("probe_libc:" + fn for fn in names), "--"] + cmd,
                               capture_output=True, text=True)
            n3, _ = queries(r.stdout)
            lines.append("\ncalls per query into the C library (%d queries, slowed by the probes):" % n3)
            with open(pst) as f:
                for l in f:
                    parts = l.strip().split(",")
                    if len(parts) > 2 and parts[0] and parts[0][0].isdigit() and n3:
                        lines.append("  %-32s %8.2f" % (parts[2], float(parts[0]) / n3))
        if shutil.which("strace"):
            sc = os.path.join(work, "strace.txt")
            r = subprocess.run(["strace", "-f", "-c", "-o", sc, "--"] + cmd, capture_output=True, text=True)
            n2, _ = queries(r.stdout)
            lines.append("\nsystem calls per query under strace (%d queries, slowed by strace):" % n2)
            with open(sc) as f:
                for l in f:
                    p = l.split()
                    if len(p) >= 5 and p[3].isdigit() and n2:
                        calls = int(p[3])
                        lines.append("  %-16s %8.3f" % (p[-1], calls / n2))
        data = os.path.join(work, "perf.data")
        subprocess.run(["perf", "record", "-q", "-g", "-o", data, "--"] + cmd, capture_output=True, text=True)
        rep = subprocess.run(["perf", "report", "-i", data, "--no-children", "--sort", "pid,sym",
                              "--stdio", "-g", "none", "--percent-limit", "0.7"],
                             capture_output=True, text=True)
        lines.append("\nperf report (self time by thread and symbol, >= 0.7 %):")
        lines += [l for l in rep.stdout.splitlines() if l and not l.startswith("#")]
    finally:
        if ng:
            ng.stop()
        shutil.rmtree(work, ignore_errors=True)
    path = os.path.join(a.out, "profile-%s.txt" % name)
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    print("\n".join(lines[:40]))
    print("profile: wrote %s" % path)


if __name__ == "__main__":
    main()
