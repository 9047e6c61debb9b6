#!/usr/bin/env bash
# Runs the load benchmarks: the library against libcurl and against wrk,
# with nginx on 127.0.0.1. Installs what they need, builds the release
# build with the drivers, and writes bench/results/REPORT.md, results.json
# and latency.png.
#
#   scripts/bench.sh [--smoke] [--rounds N] [--seconds S] [--only LIST]
#
# The run goes into a private network namespace when one can be made:
# there 127.0.0.1:443 (where the library reaches a fixed server over TLS)
# is always free, and nothing the library does can leave the machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if [ "${TARVEX_BENCH_INNER:-}" = 1 ]; then
  ip link set lo up
  # Room for ten thousand connections arriving at once.
  sysctl -q -w net.core.somaxconn=65535 2>/dev/null || true
  sysctl -q -w net.ipv4.tcp_max_syn_backlog=65535 2>/dev/null || true
  exec python3 bench/run.py "$@"
fi

bash scripts/setup.sh

build_dir=${TARVEX_BENCH_BUILD_DIR:-$root/build/bench}
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_BENCH=ON \
  -DTARVEX_TESTS=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target tarvex_load curl_load wake_latency

# Ten thousand held queries need as many sockets in the driver and in nginx.
ulimit -n "$(ulimit -Hn)"

out=${TARVEX_BENCH_OUT:-$root/bench/results}
if unshare -n true 2>/dev/null; then
  exec env TARVEX_BENCH_INNER=1 TARVEX_BENCH_NETNS=1 unshare -n -- \
    bash "$root/scripts/bench.sh" --build "$build_dir" --out "$out" "$@"
fi
echo "bench: no private network namespace here; running on the machine's loopback"
exec python3 bench/run.py --build "$build_dir" --out "$out" "$@"
