#!/usr/bin/env python3
"""A scriptable HTTP/1.1 server for end-to-end tests (standard library only).

Start it with port 0 and read its ready line from stdout:

    python3 test_service.py [--port 0] [--control-port 0]
                            [--tls-cert FILE --tls-key FILE]
                            [--listen ADDR:PORT ...] [--tls-listen ADDR:PORT ...]

    {"port": 41234, "control_port": 41235, "tls": false}

Both listeners bind 127.0.0.1 only. The service port speaks HTTP/1.1 (or
HTTPS with --tls-cert/--tls-key) and answers every request from the script
table. Each --listen adds a plain HTTP listener and each --tls-listen a
TLS one (with the same certificate) on a loopback address and port, for
tests that run in a network namespace of their own (127.0.0.2:80,
127.0.0.3:443, ...); they share the script table and the records, and
every record names the address it arrived on. The control port is a separate plain HTTP listener, so that control
traffic never shows up among the recorded requests and never needs TLS.
The service ends on SIGTERM or SIGINT.

Control requests (bodies and answers are JSON):

    POST /script    {"path": "/x", "answers": [ANSWER, ...]}
                    or {"path": "/x", "answer": ANSWER}
                    Requests whose path (the target without its query, also
                    for absolute-form targets) is "/x" take the answers in
                    turn; the last one then repeats. An exact target with a
                    query ("/x?a=1") is matched before the bare path.
                    With "server": "127.0.0.2" the script holds only for
                    requests that arrive on that address, and is matched
                    before the scripts for every address.
    POST /default   ANSWER: the answer for paths without a script
                    (at start: 404 with an empty body).
    GET  /requests  {"requests": [RECORD, ...]} in arrival order.
    GET  /counts?path=/x
                    {"counts": {"127.0.0.2": N, ...}}: how many requests
                    of that path (every path without ?path) arrived on
                    each address.
    POST /reset     forgets scripts, the default answer and the records.
    POST /close-idle closes every kept-alive connection that waits for its
                    next request: {"closed": N}.
    GET  /uploads   {"uploads": [UPLOAD, ...], "transfers": [TRANSFER, ...]}:
                    the registrations that an "upload_manager" answer
                    accepted and the transfers that reached an "upload_host",
                    in arrival order.
    GET  /ping      {"ok": true}

ANSWER (every field optional):

    status          200                 status code
    reason          from the code       reason phrase
    headers         [["Name", "value"], ...] or {"Name": "value"}; a
                    Content-Length, Transfer-Encoding or Connection given
                    here replaces the one the service would write
    body            text (UTF-8)        one of body, body_json, body_base64
    body_json       any JSON value, sent compact with Content-Type
                    application/json unless headers name a Content-Type
    body_base64     octets
    encoding        "gzip", "deflate" (zlib stream) or "deflate-raw" (a raw
                    deflate stream labelled "deflate"): the body is encoded
                    and Content-Encoding set
    framing         "length" (Content-Length, the default), "chunked"
                    (chunk_size bytes per chunk, default the whole body) or
                    "close" (no length: the body ends when the connection
                    closes)
    chunk_size      bytes per chunk with framing "chunked"
    delay_ms        wait before the first byte of the answer
    piece_size      write the answer in pieces of this many bytes ...
    piece_delay_ms  ... with this pause after each piece
    close_after_bytes  write only the first N bytes of the answer, then close
    action          "answer" (default), "close" (close the connection
                    without answering) or "reset" (abort it with a RST)
    keep_alive      true/false; default: as the request asks (HTTP/1.1
                    keeps the connection unless it says "Connection: close")
    raw_base64      the whole answer as octets, sent as they are (framing,
                    encoding, headers and body fields are ignored)
    close_notify    true (default) / false: with TLS, a connection that ends
                    after this answer (or with action "close") is closed
                    without a close_notify, as a careless server does; a
                    plain connection closes as usual

An upload manager and an upload host (action "upload_manager" and
"upload_host"; the other fields of the answer, delay_ms for example, still
apply):

    upload_manager  the request body is an "add" registration:
                    {"id": MD5, "method": "add", "params": {"service": S,
                    "md5": MD5, "file_size": N[, "sig": T][, "metadata": J]}}.
                    A valid one is recorded as UPLOAD number n and answered
                    {"result": {"proxy": URL}} with URL =
                    upload_base + "/upload?n=" + n + upload_suffix
                    (upload_base defaults to the listener that was asked,
                    "http[s]://ADDR:PORT"; upload_suffix to ""). An
                    invalid one is answered {"error": {"message": WHY}}.
    upload_host     receives the bytes of upload n (the query's "n"), records
                    them as a TRANSFER and answers {"status": "stored" or
                    "md5 mismatch" ("unregistered" for an n that this
                    service's manager did not give), "file_uid": "uid-n"}
                    (no "file_uid" with "no_file_uid": true).

UPLOAD:

    n, service, md5, file_size, sig, metadata (null when absent)
    received        number of transfers that reached the host
    received_size, received_md5   of the last transfer (null before one)
    received_tls    whether it came over TLS

TRANSFER: target, n (null when the target names none), size, md5, tls

RECORD:

    connection      number of the connection (1, 2, ... in accept order)
    index           number of the request on its connection (1, 2, ...)
    time            arrival time, seconds since the epoch (float)
    tls             whether the connection is TLS
    server          the local address the connection arrived on
    server_port     and its port
    request_line    the request line as received
    method, target, version
    headers         [["Name", "value"], ...] as received
    body_base64     the body (Content-Length or chunked), decoded framing
"""

import argparse
import asyncio
import base64
import gzip
import hashlib
import http
import json
import signal
import socket
import ssl
import struct
import sys
import time
import zlib

MAX_HEAD = 64 * 1024
MAX_BODY = 64 * 1024 * 1024


class BadRequest(Exception):
    pass


class State:
    def __init__(self):
        self.reset()
        self.connections = 0
        self.idle = set()  # writers of kept-alive connections between requests

    def reset(self):
        self.scripts = {}  # (address or None, match key) -> {"answers": [...], "next": int}
        self.default = {"status": 404}
        self.records = []
        self.uploads = []
        self.transfers = []

    def upload_register(self, answer, body, own_base):
        """The answer of the upload manager to an "add" body."""
        why = None
        try:
            add = json.loads(body)
        except ValueError:
            add = None
            why = "the body is not JSON"
        params = add.get("params") if isinstance(add, dict) else None
        if why is None and not isinstance(params, dict):
            why = "no params"
        elif why is None:
            md5 = params.get("md5")
            if add.get("method") != "add":
                why = "method is not add"
            elif not isinstance(md5, str) or len(md5) != 32 or add.get("id") != md5:
                why = "id and md5 differ"
            elif not isinstance(params.get("service"), str):
                why = "no service"
            elif not isinstance(params.get("file_size"), int):
                why = "no file_size"
        reply = {k: v for k, v in answer.items() if k not in ("action",)}
        if why is not None:
            reply["body_json"] = {"error": {"message": why}}
            return reply
        n = len(self.uploads) + 1
        self.uploads.append({
            "n": n, "service": params["service"], "md5": params["md5"],
            "file_size": params["file_size"], "sig": params.get("sig"),
            "metadata": params.get("metadata"), "received": 0,
            "received_size": None, "received_md5": None, "received_tls": None,
        })
        base = answer.get("upload_base") or own_base
        url = "%s/upload?n=%d%s" % (base, n, answer.get("upload_suffix", ""))
        reply["body_json"] = {"result": {"proxy": url}}
        return reply

    def upload_receive(self, answer, target, body, tls):
        """The answer of the upload host to the bytes of one transfer."""
        query = target.split("?", 1)[1] if "?" in target else ""
        n = None
        for pair in query.split("&"):
            if pair.startswith("n="):
                try:
                    n = int(pair[2:])
                except ValueError:
                    pass
        reply = {k: v for k, v in answer.items() if k not in ("action", "no_file_uid")}
        digest = hashlib.md5(body).hexdigest()
        self.transfers.append({"target": target, "n": n, "size": len(body), "md5": digest, "tls": tls})
        if n is None or not 1 <= n <= len(self.uploads):
            # Registered elsewhere (another service's manager named this host).
            result = {"status": "unregistered"}
        else:
            up = self.uploads[n - 1]
            up["received"] += 1
            up["received_size"] = len(body)
            up["received_md5"] = digest
            up["received_tls"] = tls
            result = {"status": "stored" if digest == up["md5"] else "md5 mismatch"}
        if not answer.get("no_file_uid"):
            result["file_uid"] = "uid-%d" % n
        reply.setdefault("body_json", result)
        return reply

    def answer_for(self, target, server=None):
        path = request_path(target)
        for key in ((server, target), (server, path), (None, target), (None, path)):
            script = self.scripts.get(key)
            if script:
                answers = script["answers"]
                i = min(script["next"], len(answers) - 1)
                script["next"] += 1
                return answers[i]
        return self.default


def request_path(target):
    """The path of a request target, without query, for origin and absolute form."""
    if "://" in target:
        rest = target.split("://", 1)[1]
        slash = rest.find("/")
        target = rest[slash:] if slash >= 0 else "/"
    return target.split("?", 1)[0]


async def read_request(reader):
    """One request: (request_line, method, target, version, headers, body), or None at EOF."""
    try:
        head = await reader.readuntil(b"\r\n\r\n")
    except asyncio.IncompleteReadError as e:
        if e.partial.strip():
            raise BadRequest("incomplete head")
        return None
    except asyncio.LimitOverrunError:
        raise BadRequest("head too large")
    if len(head) > MAX_HEAD:
        raise BadRequest("head too large")
    lines = head[:-4].decode("latin-1").split("\r\n")
    # Tolerate empty lines before the request line, as HTTP/1.1 asks.
    while lines and lines[0] == "":
        lines.pop(0)
    if not lines:
        raise BadRequest("no request line")
    request_line = lines[0]
    parts = request_line.split(" ")
    if len(parts) != 3:
        raise BadRequest("bad request line")
    method, target, version = parts
    headers = []
    for line in lines[1:]:
        if ":" not in line:
            raise BadRequest("bad header line")
        name, value = line.split(":", 1)
        headers.append([name, value.strip()])
    body = await read_body(reader, headers)
    return request_line, method, target, version, headers, body


def header(headers, name):
    for n, v in headers:
        if n.lower() == name.lower():
            return v
    return None


async def read_body(reader, headers):
    te = header(headers, "Transfer-Encoding")
    if te and "chunked" in te.lower():
        body = bytearray()
        while True:
            size_line = await reader.readuntil(b"\r\n")
            try:
                size = int(size_line.split(b";", 1)[0].strip(), 16)
            except ValueError:
                raise BadRequest("bad chunk size")
            if size == 0:
                # Trailers end with an empty line.
                while (await reader.readuntil(b"\r\n")) != b"\r\n":
                    pass
                return bytes(body)
            if len(body) + size > MAX_BODY:
                raise BadRequest("body too large")
            body += await reader.readexactly(size)
            await reader.readexactly(2)
    length = header(headers, "Content-Length")
    if length is None:
        return b""
    try:
        n = int(length)
    except ValueError:
        raise BadRequest("bad Content-Length")
    if n < 0 or n > MAX_BODY:
        raise BadRequest("bad Content-Length")
    return await reader.readexactly(n)


def wants_keep_alive(version, headers):
    conn = (header(headers, "Connection") or "").lower()
    if version == "HTTP/1.0":
        return "keep-alive" in conn
    return "close" not in conn


def answer_headers(answer):
    h = answer.get("headers") or []
    if isinstance(h, dict):
        h = [[k, v] for k, v in h.items()]
    return [[str(k), str(v)] for k, v in h]


def answer_body(answer):
    if "body_base64" in answer:
        return base64.b64decode(answer["body_base64"])
    if "body_json" in answer:
        return json.dumps(answer["body_json"], separators=(",", ":")).encode()
    return str(answer.get("body", "")).encode()


def encode_body(body, encoding):
    if encoding == "gzip":
        return gzip.compress(body, mtime=0), "gzip"
    if encoding == "deflate":
        return zlib.compress(body), "deflate"
    if encoding == "deflate-raw":
        c = zlib.compressobj(wbits=-15)
        return c.compress(body) + c.flush(), "deflate"
    return body, None


def build_answer(answer, method, keep):
    """The answer's bytes and whether the connection stays open after it."""
    if "raw_base64" in answer:
        return base64.b64decode(answer["raw_base64"]), keep
    status = int(answer.get("status", 200))
    try:
        reason = answer.get("reason", http.HTTPStatus(status).phrase)
    except ValueError:
        reason = answer.get("reason", "Unknown")
    headers = answer_headers(answer)
    body, coding = encode_body(answer_body(answer), answer.get("encoding"))
    framing = answer.get("framing", "length")
    if framing == "close":
        keep = False
    given = {n.lower() for n, _ in headers}
    if "body_json" in answer and "content-type" not in given:
        headers.append(["Content-Type", "application/json"])
    if coding and "content-encoding" not in given:
        headers.append(["Content-Encoding", coding])
    no_body = method == "HEAD" or status in (204, 304) or 100 <= status < 200
    if framing == "chunked":
        if "transfer-encoding" not in given:
            headers.append(["Transfer-Encoding", "chunked"])
        size = int(answer.get("chunk_size") or len(body) or 1)
        chunks = b""
        for i in range(0, len(body), size):
            piece = body[i:i + size]
            chunks += b"%x\r\n" % len(piece) + piece + b"\r\n"
        body = chunks + b"0\r\n\r\n"
    elif framing == "length" and "content-length" not in given and status not in (204, 304):
        headers.append(["Content-Length", str(len(body))])
    if "connection" not in given:
        headers.append(["Connection", "keep-alive" if keep else "close"])
    else:
        keep = keep and "close" not in header(headers, "Connection").lower()
    head = "HTTP/1.1 %d %s\r\n" % (status, reason)
    head += "".join("%s: %s\r\n" % (n, v) for n, v in headers) + "\r\n"
    data = head.encode("latin-1")
    if not no_body:
        data += body
    return data, keep


def abort_with_reset(writer):
    sock = writer.get_extra_info("socket")
    if sock is not None:
        try:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError:
            pass
    writer.transport.abort()


async def send_answer(writer, answer, method, keep):
    """Writes the answer; whether the connection stays open."""
    delay = answer.get("delay_ms", 0)
    if delay:
        await asyncio.sleep(delay / 1000.0)
    action = answer.get("action", "answer")
    if action == "close":
        return False
    if action == "reset":
        abort_with_reset(writer)
        return False
    data, keep = build_answer(answer, method, keep)
    cut = answer.get("close_after_bytes")
    if cut is not None:
        data = data[:int(cut)]
        keep = False
    piece = int(answer.get("piece_size") or 0)
    pause = answer.get("piece_delay_ms", 0) / 1000.0
    if piece > 0:
        for i in range(0, len(data), piece):
            writer.write(data[i:i + piece])
            await writer.drain()
            if pause and i + piece < len(data):
                await asyncio.sleep(pause)
    else:
        writer.write(data)
        await writer.drain()
    return keep


async def close_without_notify(writer):
    """Closes a TLS connection once its data is out, without a close_notify."""
    for _ in range(200):
        if writer.transport.get_write_buffer_size() == 0:
            break
        await asyncio.sleep(0.01)
    writer.transport.abort()


async def serve_connection(state, reader, writer, tls):
    local = writer.get_extra_info("sockname") or ("", 0)
    # The upload manager names the listener it was asked on.
    own_base = "%s://%s:%d" % ("https" if tls else "http", local[0], local[1])
    state.connections += 1
    number = state.connections
    index = 0
    abrupt = False
    try:
        while True:
            # Kept alive: served a request and waits for the next one.
            if index:
                state.idle.add(writer)
            try:
                request = await read_request(reader)
            finally:
                state.idle.discard(writer)
            if request is None:
                break
            request_line, method, target, version, headers, body = request
            index += 1
            state.records.append({
                "connection": number,
                "index": index,
                "time": time.time(),
                "tls": tls,
                "server": local[0],
                "server_port": local[1],
                "request_line": request_line,
                "method": method,
                "target": target,
                "version": version,
                "headers": headers,
                "body_base64": base64.b64encode(body).decode(),
            })
            answer = state.answer_for(target, local[0])
            if answer.get("action") == "upload_manager":
                answer = state.upload_register(answer, body, own_base)
            elif answer.get("action") == "upload_host":
                answer = state.upload_receive(answer, target, body, tls)
            abrupt = tls and answer.get("close_notify", True) is False
            keep = answer.get("keep_alive")
            if keep is None:
                keep = wants_keep_alive(version, headers)
            if not await send_answer(writer, answer, method, keep):
                break
    except BadRequest:
        try:
            writer.write(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            await writer.drain()
        except (ConnectionError, OSError):
            pass
    except (ConnectionError, OSError, asyncio.IncompleteReadError, asyncio.LimitOverrunError, ssl.SSLError):
        pass
    finally:
        if abrupt and not writer.transport.is_closing():
            await close_without_notify(writer)
        if not writer.transport.is_closing():
            writer.close()
        try:
            await writer.wait_closed()
        except (ConnectionError, OSError, ssl.SSLError):
            pass


def control_answer(status, obj):
    body = json.dumps(obj).encode()
    return (b"HTTP/1.1 %d %s\r\nContent-Type: application/json\r\nContent-Length: %d\r\n"
            b"Connection: close\r\n\r\n" % (status, http.HTTPStatus(status).phrase.encode(), len(body))) + body


def control_request(state, method, target, body):
    """(status, JSON answer) of one control request."""
    path = request_path(target)
    try:
        data = json.loads(body) if body else {}
    except ValueError:
        return 400, {"error": "body is not JSON"}
    if method == "GET" and path == "/ping":
        return 200, {"ok": True}
    if method == "GET" and path == "/requests":
        return 200, {"requests": state.records}
    if method == "GET" and path == "/counts":
        query = target.split("?", 1)[1] if "?" in target else ""
        wanted = None
        for part in query.split("&"):
            if part.startswith("path="):
                wanted = part[5:]
        counts = {}
        for r in state.records:
            if wanted is None or request_path(r["target"]) == wanted:
                counts[r["server"]] = counts.get(r["server"], 0) + 1
        return 200, {"counts": counts}
    if method == "POST" and path == "/reset":
        state.reset()
        return 200, {"ok": True}
    if method == "POST" and path == "/default":
        if not isinstance(data, dict):
            return 400, {"error": "an answer is an object"}
        state.default = data
        return 200, {"ok": True}
    if method == "POST" and path == "/script":
        if not isinstance(data, dict) or not isinstance(data.get("path"), str):
            return 400, {"error": "a script needs a path"}
        answers = data.get("answers")
        if answers is None and "answer" in data:
            answers = [data["answer"]]
        if not isinstance(answers, list) or not answers or not all(isinstance(a, dict) for a in answers):
            return 400, {"error": "a script needs answers"}
        server = data.get("server")
        if server is not None and not isinstance(server, str):
            return 400, {"error": "a server is an address text"}
        state.scripts[(server, data["path"])] = {"answers": answers, "next": 0}
        return 200, {"ok": True}
    if method == "GET" and path == "/uploads":
        return 200, {"uploads": state.uploads, "transfers": state.transfers}
    if method == "POST" and path == "/close-idle":
        idle = list(state.idle)
        for w in idle:
            w.close()
        return 200, {"closed": len(idle)}
    return 404, {"error": "no such control request"}


async def serve_control(state, reader, writer):
    try:
        request = await read_request(reader)
        if request is not None:
            _, method, target, _, _, body = request
            status, obj = control_request(state, method, target, body)
            writer.write(control_answer(status, obj))
            await writer.drain()
    except BadRequest as e:
        writer.write(control_answer(400, {"error": str(e)}))
    except (ConnectionError, OSError, asyncio.IncompleteReadError):
        pass
    finally:
        writer.close()


async def main():
    parser = argparse.ArgumentParser(description="Scriptable HTTP/1.1 test service")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--control-port", type=int, default=0)
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--listen", action="append", default=[], metavar="ADDR:PORT")
    parser.add_argument("--tls-listen", action="append", default=[], metavar="ADDR:PORT")
    args = parser.parse_args()
    if bool(args.tls_cert) != bool(args.tls_key):
        parser.error("--tls-cert and --tls-key go together")
    if args.tls_listen and not args.tls_cert:
        parser.error("--tls-listen needs --tls-cert and --tls-key")

    tls = None
    if args.tls_cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args.tls_cert, args.tls_key)

    state = State()
    service = await asyncio.start_server(
        lambda r, w: serve_connection(state, r, w, tls is not None),
        "127.0.0.1", args.port, ssl=tls, limit=MAX_HEAD + 1)
    control = await asyncio.start_server(
        lambda r, w: serve_control(state, r, w), "127.0.0.1", args.control_port, limit=MAX_HEAD + 1)
    extra = []
    for spec, secure in [(x, False) for x in args.listen] + [(x, True) for x in args.tls_listen]:
        host, port = spec.rsplit(":", 1)
        if not host.startswith("127."):
            parser.error("listeners bind loopback addresses only")
        extra.append(await asyncio.start_server(
            lambda r, w, secure=secure: serve_connection(state, r, w, secure),
            host, int(port), ssl=tls if secure else None, limit=MAX_HEAD + 1))

    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)

    print(json.dumps({
        "port": service.sockets[0].getsockname()[1],
        "control_port": control.sockets[0].getsockname()[1],
        "tls": tls is not None,
    }), flush=True)
    await stop.wait()
    service.close()
    control.close()
    for server in extra:
        server.close()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
    sys.exit(0)
