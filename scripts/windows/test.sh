#!/usr/bin/env bash
# Cross-builds tarvex.dll and the unit tests with mingw-w64 and runs the
# tests labelled "windows" under wine64, in a fresh wine prefix.
#
# Environment: TARVEX_BUILD_DIR (default <repo>/build; this stage uses its
# "windows" folder), TARVEX_CACHE (the dependency cache), TARVEX_JOBS.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

jobs=${TARVEX_JOBS:-$(nproc)}
build_dir=${TARVEX_BUILD_DIR:-$root/build}/windows
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
start=$(date +%s)

export WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
# The prefix and wine's own temporary files (its server's socket folder)
# live in one folder that the run removes; every wine process must see the
# same TMPDIR to find the server.
outer_tmp=${TMPDIR:-/tmp}
run_dir=$(mktemp -d "$outer_tmp/tarvex-wine.XXXXXX")
export WINEPREFIX=$run_dir/prefix
export TMPDIR=$run_dir/tmp
mkdir -p "$WINEPREFIX" "$TMPDIR"

boot_pid=
cleanup() {
  [ -z "$boot_pid" ] || kill "$boot_pid" 2>/dev/null || true
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w 2>/dev/null || true
  rm -rf "$run_dir"
}
trap cleanup EXIT

# A persistent server, started before anything else of wine, spares every
# test process the server's start-up.
"$wineserver" -p

# A new prefix takes about ten seconds to boot; do it while the
# dependencies and the project build.
boot_log=$run_dir/boot.log
( "$wine" wineboot --init && "$wine" winecfg -v win10 ) >"$boot_log" 2>&1 &
boot_pid=$!

deps_out=$run_dir/deps.out
if ! TMPDIR=$outer_tmp bash "$root/scripts/windows/deps.sh" >"$deps_out"; then
  echo "windows: building the dependencies failed" >&2
  exit 1
fi
deps_prefix=$(tail -n 1 "$deps_out")

cmake -S "$root" -B "$build_dir" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$wine" \
  -DTARVEX_DEPS_PREFIX="$deps_prefix" >/dev/null
cmake --build "$build_dir" -j "$jobs"

if ! wait "$boot_pid"; then
  boot_pid=
  echo "windows: wine prefix set-up failed:" >&2
  cat "$boot_log" >&2
  exit 1
fi
boot_pid=

# Tests that need Linux-only peers (squid, the KDC, network namespaces)
# carry the e2e, netns or squid label and stay off this run.
echo "== tests: windows (wine)"
ctest --test-dir "$build_dir" -j "$jobs" --output-on-failure --no-tests=error \
  -L windows -LE '^(e2e|netns|squid)$' 
echo "windows: stage took $(( $(date +%s) - start )) s"
