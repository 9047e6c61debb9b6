#!/usr/bin/env bash
# Where the memory of held queries goes (bench/memory_profile.py): the
# library's load driver in its memory mode under heaptrack, against the
# benchmarks' nginx, in a private network namespace when one can be made.
#
#   bench/memory_profile.sh BUILD_DIR [--conc N] [--hold S] [--top N] [--out DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ "${TARVEX_PROFILE_INNER:-}" = 1 ]; then
  ip link set lo up
  # Room for the held connections arriving at once.
  sysctl -q -w net.core.somaxconn=65535 2>/dev/null || true
  sysctl -q -w net.ipv4.tcp_max_syn_backlog=65535 2>/dev/null || true
  exec python3 "$here/memory_profile.py" "$@"
fi
ulimit -n "$(ulimit -Hn)"
if unshare -n true 2>/dev/null; then
  exec env TARVEX_PROFILE_INNER=1 unshare -n -- bash "$0" "$@"
fi
exec python3 "$here/memory_profile.py" "$@"
