#!/usr/bin/env bash
# Builds and runs every test that CI runs: the layer check of the includes,
# the native build, a smoke round of the benchmarks, the same build under
# AddressSanitizer with UndefinedBehaviorSanitizer, the unit tests under
# ThreadSanitizer, and the Windows DLL with its tests under wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# No include runs upward through the layers; cheap, so every stage runs it.
echo "== layers"
python3 scripts/check_layers.py

bash scripts/setup.sh

jobs=$(nproc)
build_dir=${TARVEX_BUILD_DIR:-$root/build}

configure_and_build() {
  local name=$1; shift
  cmake -S "$root" -B "$build_dir/$name" -G Ninja "$@" >/dev/null
  cmake --build "$build_dir/$name" -j "$jobs"
}

run_ctest() {
  local name=$1; shift
  echo "== tests: $name"
  ctest --test-dir "$build_dir/$name" -j "$jobs" --output-on-failure --no-tests=error "$@"
}

# ctest runs every test in a process of its own, which hides a test that
# leaves the process changed for the tests after it. So each unit test
# binary also runs whole, once, the binaries side by side.
run_unit_binaries_whole() {
  local dir=$1/tests failed=0 bin log
  local -a pids=() bins=()
  echo "== unit binaries, each run whole"
  for bin in "$dir"/unit_*; do
    case $(basename "$bin") in *.*) continue ;; esac
    [ -f "$bin" ] && [ -x "$bin" ] || continue
    timeout 600 "$bin" >"$bin.whole.log" 2>&1 &
    pids+=($!)
    bins+=("$bin")
  done
  for i in "${!pids[@]}"; do
    if ! wait "${pids[$i]}"; then
      echo "FAILED when run whole: ${bins[$i]} (log: ${bins[$i]}.whole.log)"
      grep -E '^\[  FAILED  \]|Failure' "${bins[$i]}.whole.log" | head -n 20 || true
      failed=1
    fi
  done
  [ "${#bins[@]}" -gt 0 ] || { echo "no unit test binaries in $dir"; return 1; }
  return "$failed"
}

# ThreadSanitizer needs a memory layout that a high mmap randomisation can
# break; run its tests without address-space randomisation.
no_aslr() {
  if command -v setarch >/dev/null 2>&1 && setarch "$(uname -m)" -R true 2>/dev/null; then
    setarch "$(uname -m)" -R "$@"
  else
    "$@"
  fi
}

stage=${1:-all}

if [ "$stage" = all ] || [ "$stage" = native ]; then
  configure_and_build native -DCMAKE_BUILD_TYPE=RelWithDebInfo
  run_ctest native
  run_unit_binaries_whole "$build_dir/native"
fi

# A short round of every benchmark: fails when a driver does not build or
# crashes, or a peer cannot start; never for a timing or a library error.
if [ "$stage" = all ] || [ "$stage" = bench ]; then
  echo "== bench: smoke round"
  TARVEX_BENCH_BUILD_DIR="$build_dir/bench" TARVEX_BENCH_OUT="$build_dir/bench-smoke" \
    bash scripts/bench.sh --smoke
fi

if [ "$stage" = all ] || [ "$stage" = asan ]; then
  configure_and_build asan -DCMAKE_BUILD_TYPE=Debug -DTARVEX_SANITIZE=address
  # The tests that meet other projects' leaks set their own options
  # (tests/CMakeLists.txt, tests/lsan.supp).
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_ctest asan -LE export
fi

# The query path and the proxy path (a pass's configuration made from proxy
# settings, and its copies) run once per allocation with that allocation failing, in
# the ASan build with the library's allocations wrapped: fails on a crash, a
# leak, a hang (a watchdog per run), a result code without a meaning or an
# answer not delivered exactly once. Bounded: one run per allocation of the
# path, eight side by side.
if [ "$stage" = all ] || [ "$stage" = faults ]; then
  cmake -S "$root" -B "$build_dir/faults" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DTARVEX_SANITIZE=address -DTARVEX_ALLOC_FAULTS=ON >/dev/null
  cmake --build "$build_dir/faults" -j "$jobs" --target alloc_faults
  echo "== allocation failure"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    timeout 900 "$build_dir/faults/tests/faults/alloc_faults" "$root/tests/peers/test_service.py"
fi

# Every fuzz target for a bounded time on its seed corpus: fails on any
# finding (crash, sanitizer report, broken invariant, leak, hang).
if [ "$stage" = all ] || [ "$stage" = fuzz ]; then
  TARVEX_BUILD_DIR="$build_dir" TARVEX_JOBS="$jobs" bash scripts/fuzz.sh 11
fi

if [ "$stage" = all ] || [ "$stage" = tsan ]; then
  configure_and_build tsan -DCMAKE_BUILD_TYPE=Debug -DTARVEX_SANITIZE=thread
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 no_aslr \
    ctest --test-dir "$build_dir/tsan" -j "$jobs" --output-on-failure --no-tests=error -L unit -LE export
fi

if [ "$stage" = all ] || [ "$stage" = windows ]; then
  if [ -f scripts/windows/test.sh ]; then
    bash scripts/windows/test.sh
  fi
fi

echo "== all test stages passed"
