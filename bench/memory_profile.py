#!/usr/bin/env python3
"""Where the memory of held queries goes: the library's load driver in its
memory mode (queries held by the benchmarks' nginx, each on its own
connection) run under heaptrack, and heaptrack's peak consumers listed with
their bytes per held query.

  bench/memory_profile.sh BUILD_DIR [--conc N] [--hold S] [--top N] [--out DIR]

The driver's own figure (resident memory at the peak less the figure before
the first query, per query) heads the list; heaptrack's own bookkeeping
inflates that one, not the consumers below it. Every consumer is divided by
the held queries, also those that do not grow with them (the trust store
loaded at start): calls per query tell them apart. Run it for the build before a
change and the build after it and compare. Needs heaptrack.
"""
import argparse
import json
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run  # noqa: E402  (the peers and their configuration)


def peak_consumers(report, n, top):
    """(bytes, calls, function) of heaptrack_print's peak list, largest first."""
    rows = []
    lines = report.splitlines()
    for i, l in enumerate(lines):
        m = re.match(r"^([0-9.]+)([KMG]?)B? peak memory consumed over (\d+) calls from", l)
        if not m:
            continue
        scale = {"": 1, "K": 1e3, "M": 1e6, "G": 1e9}[m.group(2)]
        where = lines[i + 1].strip() if i + 1 < len(lines) else "?"
        rows.append((float(m.group(1)) * scale, int(m.group(3)), where))
    rows.sort(reverse=True)
    return rows[:top]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--conc", type=int, default=10000)
    ap.add_argument("--hold", type=float, default=8.0)
    ap.add_argument("--top", type=int, default=16)
    ap.add_argument("--out", default=os.path.join(HERE, "results", "profiles"))
    ap.add_argument("--name", default=None)
    a = ap.parse_args()
    driver = run.load_driver(a.build, "memory profile")
    for tool in ("heaptrack", "heaptrack_print"):
        if not shutil.which(tool):
            raise SystemExit("memory profile: %s is not installed" % tool)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < a.conc + 500:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    name = a.name or "%s-held%d" % (run.build_label(a.build), a.conc)
    os.makedirs(a.out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="tarvex-memprofile-")
    ng = None
    try:
        port = run.free_port()
        ng = run.Nginx(work, port, 0, a.hold)
        data = os.path.join(work, "heaptrack")
        cmd = [driver, "--limit", str(int(a.hold + 60)), "--mode", "memory", "--conc", str(a.conc),
               "--hold-seconds", str(a.hold), "--server", "127.0.0.1:%d" % port]
        r = subprocess.run(["heaptrack", "-o", data, "--"] + cmd, capture_output=True, text=True)
        res = {}
        for l in r.stdout.splitlines():
            if l.startswith("{"):
                res = json.loads(l)
        files = [f for f in os.listdir(work) if f.startswith("heaptrack")]
        if not files:
            raise SystemExit("memory profile: heaptrack wrote nothing: %s" % r.stderr[-800:])
        p = subprocess.run(["heaptrack_print", "-f", os.path.join(work, files[0]), "--print-peaks", "1",
                            "--print-allocators", "0", "--print-temporary", "0", "--print-leaks", "0",
                            "-n", str(a.top * 2)], capture_output=True, text=True)
        lines = ["# %s: %s" % (name, " ".join(cmd[1:])),
                 "driver under heaptrack: %.0f bytes per held query (resident, heaptrack's own included); "
                 "answered %s of %d" % (res.get("bytes_per_query", 0), res.get("answered", "?"), a.conc)]
        for l in p.stdout.splitlines():
            if l.startswith("peak heap memory consumption"):
                lines.append(l)
        lines.append("")
        lines.append("| bytes per held query | calls per held query | allocated in |")
        lines.append("|---:|---:|---|")
        for size, calls, where in peak_consumers(p.stdout, a.conc, a.top):
            lines.append("| %.0f | %.2f | %s |" % (size / a.conc, calls / a.conc, where))
        path = os.path.join(a.out, "memory-%s.txt" % name)
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
        print("\n".join(lines))
        print("memory profile: wrote %s" % path)
    finally:
        if ng:
            ng.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
