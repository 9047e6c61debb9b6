#!/usr/bin/env bash
# The peak memory of COUNT NTLM handshakes through the tests' gss-ntlmssp
# proxy (tests/peers/gss_proxy.py), one per connection of one
# configuration: bench/ntlm_memory.cpp, built as BUILD_DIR/bench/ntlm_memory.
#
#   bench/ntlm_memory.sh BUILD_DIR [COUNT]      (COUNT: 3000)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
count=${2:-3000}
work=$(mktemp -d)
trap 'kill "$proxy_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
echo "BENCHDOM:bench:bench-pw" >"$work/users"
coproc PROXY { NTLM_USER_FILE="$work/users" exec /usr/bin/python3 "$here/../tests/peers/gss_proxy.py" NTLM "$work/requests.log"; }
proxy_pid=$PROXY_PID
read -r port <&"${PROXY[0]}"
read -r ready <&"${PROXY[0]}"
[ "$ready" = ready ] || { echo "the proxy did not start" >&2; exit 1; }
"$build/bench/ntlm_memory" "$port" "$count" 'BENCHDOM\bench' bench-pw
