#!/usr/bin/env bash
# Same-run A/B of two builds of the library's load driver: alternating runs
# against one private nginx, the paired ratio of their rates.
#
#   bench/ab.sh BUILD_A BUILD_B CONC CALLBACK_THREAD PAIRS [SECONDS] [TLS 0|1] [API async|sync]
set -e
here=$(cd "$(dirname "$0")" && pwd)
if [ "${QI:-}" != 1 ]; then exec env QI=1 TARVEX_AB_BENCH_DIR="$here" unshare -n -- bash "$0" "$@"; fi
ip link set lo up
python3 - "$@" <<'PY'
import sys, os, subprocess, tempfile, json, statistics
sys.path.insert(0, os.environ["TARVEX_AB_BENCH_DIR"])
import run
A, B, conc, cb, pairs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
secs = sys.argv[6] if len(sys.argv) > 6 else "1.5"
tls = len(sys.argv) > 7 and sys.argv[7] == "1"
api = sys.argv[8] if len(sys.argv) > 8 else "async"
work = tempfile.mkdtemp()
ca = run.make_certs(work)
port = run.free_port()
ng = run.Nginx(work, port, run.TLS_PORT if tls else 0, 1.0)
def one(b):
    cmd = [b + "/bench/tarvex_load", "--limit", "60", "--mode", "tput", "--api", api, "--conc", conc,
           "--seconds", secs, "--warmup", "0.3", "--server", "127.0.0.1:%d" % port, "--callback-thread", cb]
    if tls: cmd += ["--tls", "1", "--ca", ca]
    out = subprocess.run(cmd, capture_output=True, text=True).stdout
    for l in out.splitlines():
        if l.startswith("{"): return json.loads(l)
    return {"qps": 0, "cpu_s_per_1000": 0}
try:
    ra, rb = [], []
    for i in range(pairs):
        x, y = (one(A), one(B)) if i % 2 == 0 else tuple(reversed((one(B), one(A))))
        ra.append(x); rb.append(y)
    ratios = [a["qps"] / b["qps"] for a, b in zip(ra, rb) if b["qps"]]
    print("c%s cb%s tls%d %s: A %.0f  B %.0f q/s (medians); paired A/B median %.2f (min %.2f max %.2f); CPU us/q A %.1f B %.1f" % (
        conc, cb, tls, api, statistics.median(r["qps"] for r in ra), statistics.median(r["qps"] for r in rb),
        statistics.median(ratios), min(ratios), max(ratios),
        1000 * statistics.median(r["cpu_s_per_1000"] for r in ra), 1000 * statistics.median(r["cpu_s_per_1000"] for r in rb)))
finally:
    ng.stop()
PY
