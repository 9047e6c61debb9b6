#!/usr/bin/env bash
# Builds the library and the example host program and runs the example
# against the bundled test service on a free port of 127.0.0.1:
#
#     scripts/demo.sh
#
# The build goes to build/demo (TARVEX_DEMO_BUILD_DIR chooses another
# folder). The service answers "/demo/sync" and "/demo/async" with small
# JSON documents; the example prints them. The script ends with the
# example's exit status.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh

build_dir=${TARVEX_DEMO_BUILD_DIR:-$root/build/demo}
echo "== building the library and the example in $build_dir"
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEX_TESTS=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target tarvex ask >/dev/null

work=$(mktemp -d)
service_pid=
cleanup() {
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The service binds 127.0.0.1 only and picks free ports itself (port 0);
# its first line names them.
mkfifo "$work/ready"
python3 tests/peers/test_service.py --port 0 --control-port 0 >"$work/ready" &
service_pid=$!
exec 3<"$work/ready"
if ! read -r -t 20 ready <&3; then
  echo "demo: the test service did not start" >&2
  exit 1
fi
exec 3<&-
read -r port control_port < <(python3 -c 'import json,sys; r=json.loads(sys.argv[1]); print(r["port"], r["control_port"])' "$ready")
echo "== test service on 127.0.0.1:$port"

# The answers, given to the service through its control port.
python3 - "$control_port" <<'PY'
import json, sys, urllib.request

control = "http://127.0.0.1:%s" % sys.argv[1]
answers = {
    "/demo/sync": {"answer": "hello from the service", "result": {"count": 1}},
    "/demo/async": {"answer": "hello again, by callback", "result": {"count": 2}},
}
for path, body in answers.items():
    script = json.dumps({"path": path, "answer": {"body_json": body}}).encode()
    request = urllib.request.Request(control + "/script", data=script, method="POST",
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=10) as reply:
        reply.read()
PY

echo "== running the example"
status=0
# Each query has a 10 s budget; a run far beyond that is stopped.
timeout 120 "$build_dir/examples/ask" "127.0.0.1:$port" || status=$?
echo "== example exit status: $status"
exit "$status"
