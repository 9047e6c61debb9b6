#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang and runs them one at
# a time, each for the given number of seconds (default 300), on a working
# corpus in the build folder that starts from the committed seeds.
#   scripts/fuzz.sh [seconds] [target ...]     targets by name: base64, ...
# Fails at the first target that finds anything (a crash, a sanitizer
# report, a broken invariant, a leak, an input that runs longer than 10 s);
# the input that shows it is left in the build folder's fuzz-artifacts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

seconds=${1:-300}
shift || true
build_dir=${TARVEX_BUILD_DIR:-$root/build}
out=$build_dir/fuzz

cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTARVEX_FUZZ=ON -DTARVEX_TESTS=OFF >/dev/null
cmake --build "$out" -j "${TARVEX_JOBS:-8}" --target tarvex_fuzz_targets

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for d in "$root"/tests/fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi

artifacts=$build_dir/fuzz-artifacts
mkdir -p "$artifacts"
for t in "${targets[@]}"; do
  bin=$out/tests/fuzz/fuzz_$t
  seeds=$root/tests/fuzz/corpus/$t
  work=$build_dir/fuzz-corpus/$t
  [ -x "$bin" ] && [ -d "$seeds" ] || { echo "fuzz: no target $t" >&2; exit 2; }
  mkdir -p "$work"
  echo "== fuzz: $t for ${seconds}s"
  log=$artifacts/$t.log
  # New inputs go to the working corpus only; the seeds stay as committed.
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$bin" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$artifacts/$t-" "$work" "$seeds" >"$log" 2>&1; then
    grep -v '^#' "$log" | tail -n 40 >&2
    echo "fuzz: $t found a fault; the input is in $artifacts (log $log)" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units|^Done ' "$log" || true
done
echo "== fuzz: no findings"
