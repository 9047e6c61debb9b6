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

# Starts the test service on free ports with the further arguments ARGS;
# its pid goes to service_pid and the first line it prints (its ports, as
# JSON) to the variable named VAR. The line comes through the fifo FIFO;
# the service's errors go to ERR and are shown, with what did not start
# (LABEL), when no line comes within 20 s.
#   spawn_test_service ROOT LABEL FIFO ERR VAR [ARGS...]
spawn_test_service() {
  local root=$1 label=$2 fifo=$3 err=$4 var=$5 line=
  shift 5
  mkfifo "$fifo"
  python3 "$root/tests/peers/test_service.py" --port 0 --control-port 0 "$@" >"$fifo" 2>"$err" &
  service_pid=$!
  exec 3<"$fifo"
  if ! read -r -t 20 line <&3; then
    exec 3<&-
    echo "$label did not start:" >&2
    cat "$err" >&2
    return 1
  fi
  exec 3<&-
  printf -v "$var" '%s' "$line"
}

start_demo_service() {
  local root=$1 work=$2 token=$3 ready=
  spawn_test_service "$root" "the test service" "$work/ready" "$work/service.err" ready || return 1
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

# The second example's service: the test service over TLS on ADDR:443 (a
# loopback address of its own, 127.X.Y.Z, so that nothing else listening on
# port 443 of 127.0.0.1 is in the way; binding port 443 needs root), with a
# certificate for ADDR from a CA of its own, the paths a configuration pass
# with a static server list asks ("/_ServerStatus", "/services/genid"), a
# multi-part answer that carries TOKEN and the upload manager and host.
#
#   start_tls_demo_service ROOT WORK TOKEN   sets tls_addr, tls_dir (with
#       ca.pem, demo.ini, upload.bin) and tls_control; stops with
#       stop_demo_service
#   check_tls_upload_output FILE TOKEN       the output shows every step,
#       and the service received the file whole
tls_addr=
tls_dir=
tls_control=

start_tls_demo_service() {
  local root=$1 work=$2 token=$3 ready=
  tls_dir=$work/tls
  mkdir -p "$tls_dir"
  tls_addr=127.$((RANDOM % 100 + 100)).$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1))
  (
    cd "$tls_dir"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
      -subj /CN=tarvex-demo-ca -addext basicConstraints=critical,CA:TRUE \
      -addext keyUsage=critical,keyCertSign,cRLSign
    openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=$tls_addr"
    printf 'subjectAltName=IP:%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
      "$tls_addr" >server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem \
      -days 2 -extfile server.ext
  ) >"$work/tls-certs.log" 2>&1 || {
    cat "$work/tls-certs.log" >&2
    return 1
  }
  printf 'AutoConfigServer = 0\nServers = %s\nUseSecureConnection = 1\n' "$tls_addr" \
    >"$tls_dir/demo.ini"
  head -c 40000 /dev/urandom >"$tls_dir/upload.bin"

  spawn_test_service "$root" "the TLS test service" "$work/tls-ready" "$work/tls-service.err" ready \
    --tls-cert "$tls_dir/server.pem" --tls-key "$tls_dir/server.key" \
    --tls-listen "$tls_addr:443" || return 1
  tls_control=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["control_port"])' "$ready")
  python3 - "$tls_control" "$token" <<'PY'
import base64, json, struct, sys, urllib.request

control, token = "http://127.0.0.1:%s" % sys.argv[1], sys.argv[2]

def framed(parts):
    body = b"".join(struct.pack("<I", len(p)) + p for p in parts)
    return struct.pack("<I", 4 + len(body)) + body

scripts = {
    "/_ServerStatus": {"body": "OK"},
    "/services/genid": {"body_json": {"uuid": "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"}},
    # A query of two parts asks for "/": its path travels in the packet.
    "/": {"body_base64": base64.b64encode(
        framed([b"one " + token.encode(), b"two"])).decode()},
    "/veldrane/manager": {"action": "upload_manager"},
    "/upload": {"action": "upload_host"},
}
for path, answer in scripts.items():
    script = json.dumps({"path": path, "answer": answer}).encode()
    request = urllib.request.Request(control + "/script", data=script, method="POST",
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=10) as reply:
        reply.read()
PY
}

check_tls_upload_output() {
  local file=$1 token=$2 line missing=0 text
  text=$(tr -d '\r' <"$file")
  for line in "trusted certificates: 0 " "settings: 0 " "servers: 0 " "parts ask: 0 " "parts: 2" \
              "part 1: one $token" "part 2: two" "upload event: registered, 0 bytes sent, status 0 " \
              "upload event: transfer, 0 bytes sent, status 0 " \
              "upload event: done, 40000 bytes sent, status 0 " "upload: 0 " "closed"; do
    if ! grep -qF -- "$line" <<<"$text"; then
      echo "missing from the example's output: \"$line\"" >&2
      missing=1
    fi
  done
  # The identifier the service gave is stored beside the settings file. The
  # pass asks for it after it has installed the servers the example waits
  # for, and a client closed before that answer ends the pass without it, so
  # the file may be missing; when it is there it holds that identifier.
  if [ -e "$tls_dir/demo.uuid" ] &&
     [ "$(tr -d '\r\n' <"$tls_dir/demo.uuid")" != 0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0 ]; then
    echo "demo.uuid beside the settings file holds another identifier than the service's" >&2
    missing=1
  fi
  python3 - "$tls_control" "$tls_dir/upload.bin" <<'PY' || missing=1
import hashlib, json, sys, urllib.request
with urllib.request.urlopen("http://127.0.0.1:%s/uploads" % sys.argv[1], timeout=10) as reply:
    uploads = json.loads(reply.read())["uploads"]
md5 = hashlib.md5(open(sys.argv[2], "rb").read()).hexdigest()
if not uploads or uploads[-1]["received_md5"] != md5 or not uploads[-1]["received_tls"]:
    sys.exit("the upload did not reach the service whole over TLS: %r" % uploads)
PY
  return "$missing"
}
