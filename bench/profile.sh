#!/usr/bin/env bash
# Profiles one throughput scenario of the library's load driver against the
# benchmarks' nginx (bench/profile.py), in a private network namespace when
# one can be made so that 127.0.0.1:443 is free for TLS.
#
#   bench/profile.sh BUILD_DIR [--conc N] [--seconds S] [--tls 0|1] [--callback-thread 0|1] [--out DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ "${TARVEX_PROFILE_INNER:-}" = 1 ]; then
  ip link set lo up
  exec python3 "$here/profile.py" "$@"
fi
if unshare -n true 2>/dev/null; then
  exec env TARVEX_PROFILE_INNER=1 unshare -n -- bash "$0" "$@"
fi
exec python3 "$here/profile.py" "$@"
