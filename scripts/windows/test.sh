#!/usr/bin/env bash
# Cross-builds tarvex.dll and the unit tests with mingw-w64 and runs the
# tests labelled "windows" under wine64, in a fresh wine prefix; then the
# end-to-end tests labelled "windows-e2e" against two test services that run
# natively on 127.0.0.1; then the install of the DLL and a host program
# built against the installed copy (tests/install/windows_install_test.sh);
# last, the tests labelled "windows-netns" in a network namespace of their
# own.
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
service_pids=()
cleanup() {
  [ -z "$boot_pid" ] || kill "$boot_pid" 2>/dev/null || true
  local pid
  for pid in "${service_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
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
# Now and then wine fails to start a test's process under a full load (the
# test then ends at once without a line of output): a failed test is run
# once more. The native and sanitizer stages run every test once.
# Listing the tests runs each test binary under wine once; a list, once
# made, is kept beside the binary. The listing is tried up to three times,
# since a start that wine fails under load would otherwise end the stage.
for try in 1 2 3; do
  if ctest --test-dir "$build_dir" -N >"$run_dir/listing.out" 2>&1 &&
     ! grep -q 'Error running test executable' "$run_dir/listing.out"; then
    break
  fi
  if [ "$try" -eq 3 ]; then
    echo "windows: the test binaries could not be listed under wine:" >&2
    cat "$run_dir/listing.out" >&2
    exit 1
  fi
done

echo "== tests: windows (wine)"
ctest --test-dir "$build_dir" -j "$jobs" --output-on-failure --no-tests=error \
  --repeat until-pass:2 -L '^windows$' -LE '^(e2e|netns|squid|windows-netns)$'

# The end-to-end tests that need only the Python test service: two services
# (the fallback tests use a primary and a secondary server) run natively on
# 127.0.0.1, and the tests under wine reach them over loopback.
start_service() {
  local out=$run_dir/service$1.out err=$run_dir/service$1.err line=
  : >"$out"
  python3 "$root/tests/peers/test_service.py" --port 0 --control-port 0 >"$out" 2>"$err" &
  service_pids+=($!)
  local pid=$! tries=0
  # Its ready line, within 15 s.
  while [ $tries -lt 150 ]; do
    if IFS= read -r line <"$out" && [ -n "$line" ]; then
      break
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "windows: test service $1 ended before it was ready:" >&2
      cat "$err" >&2
      return 1
    fi
    sleep 0.1
    tries=$((tries + 1))
  done
  if [ -z "$line" ]; then
    echo "windows: test service $1 printed no ready line within 15 s:" >&2
    cat "$err" >&2
    return 1
  fi
  local port control
  port=$(sed -n 's/.*"port": *\([0-9][0-9]*\).*/\1/p' <<<"$line")
  control=$(sed -n 's/.*"control_port": *\([0-9][0-9]*\).*/\1/p' <<<"$line")
  if [ -z "$port" ] || [ -z "$control" ]; then
    echo "windows: test service $1 gave an unreadable ready line: $line" >&2
    return 1
  fi
  service_list+="${service_list:+,}$port:$control"
}
service_list=
start_service 1
start_service 2
export TARVEX_TEST_SERVICES=$service_list

echo "== tests: windows end-to-end (wine, one at a time)"
ctest --test-dir "$build_dir" -j 1 --output-on-failure --no-tests=error -L '^windows-e2e$'
# Installed into a prefix, the DLL serves a host program that was built
# against the installed header and import library (its own test service).
echo "== tests: windows install (wine)"
bash "$root/tests/install/windows_install_test.sh" "$root" "$build_dir" "$wine"
# The network-change monitor on a network that changes: its test runs in a
# network namespace of its own, where it adds an address. Wine's server is
# what watches the addresses, so the persistent one (outside) is ended and
# the test's wine process starts a new one inside the namespace, on the same
# prefix; the clean-up ends that one.
echo "== tests: windows network monitor (wine, own network namespace)"
if unshare -n true 2>/dev/null; then
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w 2>/dev/null || true
  TARVEX_WINE_NETNS=1 unshare -n bash -c 'ip link set lo up && exec "$0" --test-dir "$1" -j 1 \
    --output-on-failure --no-tests=error -L "^windows-netns$"' "$(command -v ctest)" "$build_dir"
else
  echo "windows: skipped: no network namespace can be made here (needs root)"
fi
echo "windows: stage took $(( $(date +%s) - start )) s"
