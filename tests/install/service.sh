# Shared by the install tests (sourced): the test service on free ports of
# 127.0.0.1 with the two answers that examples/ask.c asks for, and the check
# of the example's output.
#
#   start_demo_service ROOT WORK TOKEN   starts the service (its pid in
#       service_pid, its port in service_port) and scripts "/demo/sync" and
#       "/demo/async" to answer with texts that carry TOKEN
#   stop_demo_service
#   check_ask_output FILE TOKEN          the output shows both answers

service_pid=
service_port=

start_demo_service() {
  local root=$1 work=$2 token=$3 ready=
  mkfifo "$work/ready"
  python3 "$root/tests/peers/test_service.py" --port 0 --control-port 0 >"$work/ready" \
    2>"$work/service.err" &
  service_pid=$!
  exec 3<"$work/ready"
  if ! read -r -t 20 ready <&3; then
    exec 3<&-
    echo "the test service did not start:" >&2
    cat "$work/service.err" >&2
    return 1
  fi
  exec 3<&-
  local control
  read -r service_port control < <(python3 -c \
    'import json,sys; r=json.loads(sys.argv[1]); print(r["port"], r["control_port"])' "$ready")
  python3 - "$control" "$token" <<'PY'
import json, sys, urllib.request

control, token = "http://127.0.0.1:%s" % sys.argv[1], sys.argv[2]
answers = {
    "/demo/sync": {"answer": "sync " + token, "result": {"count": 1}},
    "/demo/async": {"answer": "async " + token, "result": {"count": 2}},
}
for path, body in answers.items():
    script = json.dumps({"path": path, "answer": {"body_json": body}}).encode()
    request = urllib.request.Request(control + "/script", data=script, method="POST",
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=10) as reply:
        reply.read()
PY
}

stop_demo_service() {
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
    service_pid=
  fi
}

# Both answers, each with its count, and the client closed; lines may end
# in CR (a Windows program's output).
check_ask_output() {
  local file=$1 token=$2 line missing=0 text
  text=$(tr -d '\r' <"$file")
  for line in "sync status: 0 " "sync answer: sync $token" "sync count: 1" \
              "async status: 0 " "async answer: async $token" "async count: 2" "closed"; do
    if ! grep -qF -- "$line" <<<"$text"; then
      echo "missing from the example's output: \"$line\"" >&2
      missing=1
    fi
  done
  return "$missing"
}
