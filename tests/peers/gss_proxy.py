#!/usr/bin/env python3
"""An HTTP proxy on 127.0.0.1 that demands connection-based proxy
authentication through GSSAPI (python3-gssapi) as the acceptor, for the
NTLM and Kerberos tests.

Usage: gss_proxy.py [--close-bare] SCHEME LOG_FILE [UPSTREAM_PORT]
  --close-bare  a 407 that carries no token (the one that asks for the
           handshake to begin) says "Connection: close" and the connection
           closes after it, as some proxies do; the handshake then runs on
           the client's next connection.
  SCHEME   "NTLM" (gss-ntlmssp; users from the file named by NTLM_USER_FILE,
           lines DOMAIN:user:password) or "Kerberos" (the krb5 mechanism;
           the service keys from the keytab named by KRB5_KTNAME).
  UPSTREAM_PORT  authenticated requests in absolute form go on to
           127.0.0.1 at this port (in origin form, with their body and
           "Connection: close"), and its answer comes back whole; the
           client's connection then closes.
Prints the listening port, then "ready". Every request without a completed
handshake on its connection is answered with 407 and
"Proxy-Authenticate: SCHEME" (with the acceptor's token while a handshake
runs); a token the acceptor refuses gets the bare 407 again. Once a
connection has authenticated, a plain request in absolute form is answered
by the proxy itself with 200 and the JSON body {"ok": true, "user": NAME}
(or forwarded, with UPSTREAM_PORT),
and a CONNECT to 127.0.0.1 or localhost opens a tunnel. Each request is
appended to LOG_FILE as one JSON line: method, target, the
Proxy-Authorization value ("" without one) and the connection's number.
"""
import base64
import json
import socket
import sys
import threading

import gssapi

MECHS = {
    "NTLM": "1.3.6.1.4.1.311.2.2.10",
    "Kerberos": "1.2.840.113554.1.2.2",
}
MAX_HEAD = 65536

lock = threading.Lock()
counter = [0]


def log(path, record):
    with lock:
        with open(path, "a") as f:
            f.write(json.dumps(record) + "\n")


def read_head(conn, buf):
    while b"\r\n\r\n" not in buf:
        if len(buf) > MAX_HEAD:
            return None, b""
        data = conn.recv(65536)
        if not data:
            return None, b""
        buf += data
    head, rest = buf.split(b"\r\n\r\n", 1)
    return head.decode("latin-1"), rest


def relay(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    finally:
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


CLOSE_BARE = False


def answer(conn, status, reason, headers, body=b""):
    lines = ["HTTP/1.1 %d %s" % (status, reason)]
    lines += ["%s: %s" % h for h in headers]
    lines.append("Content-Length: %d" % len(body))
    conn.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body)


def forward(conn, upstream_port, method, target, lines, body):
    """Sends the request to the upstream in origin form; relays its answer."""
    path = target
    if "://" in target:
        rest = target.split("://", 1)[1]
        path = "/" + rest.split("/", 1)[1] if "/" in rest else "/"
    head = ["%s %s HTTP/1.1" % (method, path)]
    for line in lines[1:]:
        name = line.split(":", 1)[0].strip().lower()
        if name in ("proxy-authorization", "proxy-connection", "connection"):
            continue
        head.append(line)
    head.append("Connection: close")
    up = socket.create_connection(("127.0.0.1", upstream_port), timeout=30)
    try:
        up.sendall(("\r\n".join(head) + "\r\n\r\n").encode("latin-1") + body)
        while True:
            data = up.recv(65536)
            if not data:
                break
            conn.sendall(data)
    finally:
        up.close()


def serve(conn, scheme, mech, log_path, upstream_port):
    with lock:
        counter[0] += 1
        number = counter[0]
    ctx = None
    done = False
    user = ""
    buf = b""
    try:
        conn.settimeout(30)
        while True:
            head, buf = read_head(conn, buf)
            if head is None:
                return
            lines = head.split("\r\n")
            method, target = lines[0].split(" ")[:2]
            headers = {}
            for line in lines[1:]:
                if ":" in line:
                    k, v = line.split(":", 1)
                    headers[k.strip().lower()] = v.strip()
            length = int(headers.get("content-length", "0"))
            while len(buf) < length:
                data = conn.recv(65536)
                if not data:
                    return
                buf += data
            body, buf = buf[:length], buf[length:]
            auth = headers.get("proxy-authorization", "")
            log(log_path, {"method": method, "target": target, "authorization": auth, "connection": number})
            if not done:
                out = None
                if auth[:len(scheme) + 1].lower() == scheme.lower() + " ":
                    try:
                        if ctx is None:
                            creds = gssapi.Credentials(usage="accept", mechs=[mech])
                            ctx = gssapi.SecurityContext(creds=creds, usage="accept")
                        out = ctx.step(base64.b64decode(auth[len(scheme) + 1:].strip()))
                        if ctx.complete:
                            done = True
                            user = str(ctx.initiator_name)
                    except Exception:  # a refused token: start again
                        ctx = None
                        out = None
                if not done:
                    value = scheme + (" " + base64.b64encode(out).decode() if out else "")
                    extra = [("Connection", "close")] if CLOSE_BARE and not out else []
                    answer(conn, 407, "Proxy Authentication Required",
                           [("Proxy-Authenticate", value)] + extra)
                    if extra:
                        return
                    continue
            if method == "CONNECT":
                host, port = target.rsplit(":", 1)
                if host not in ("127.0.0.1", "localhost"):
                    answer(conn, 403, "Forbidden", [])
                    continue
                upstream = socket.create_connection(("127.0.0.1", int(port)), timeout=30)
                conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                if buf:
                    upstream.sendall(buf)
                t = threading.Thread(target=relay, args=(upstream, conn), daemon=True)
                t.start()
                relay(conn, upstream)
                t.join()
                return
            if upstream_port:
                forward(conn, upstream_port, method, target, lines, body)
                return
            body = json.dumps({"ok": True, "user": user}).encode()
            answer(conn, 200, "OK", [("Content-Type", "application/json")], body)
    except OSError:
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    global CLOSE_BARE
    args = sys.argv[1:]
    if args and args[0] == "--close-bare":
        CLOSE_BARE = True
        args = args[1:]
    scheme, log_path = args[0], args[1]
    upstream_port = int(args[2]) if len(args) > 2 else 0
    mech = gssapi.OID.from_int_seq(MECHS[scheme])
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(64)
    print(srv.getsockname()[1], flush=True)
    print("ready", flush=True)
    while True:
        conn, _ = srv.accept()
        threading.Thread(target=serve, args=(conn, scheme, mech, log_path, upstream_port), daemon=True).start()


if __name__ == "__main__":
    main()
