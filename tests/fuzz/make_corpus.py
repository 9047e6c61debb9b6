#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into tests/fuzz/corpus/.

The seeds are the replies, files and names that the unit tests use, in the
input format of each target (its control bytes first). Run it again after
changing a target's format; the files it writes are committed.
"""
import base64
import os
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def write(target, name, data):
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# ------------------------------------------------------------ response reader
# Raw mode: byte 0 even (bit 1: a CONNECT answer is awaited first; bits 2-7:
# the largest piece), bytes 1-4 seed the splits, then the stream.
def raw(data, connect=False, piece=3):
    return bytes([(piece << 2) | (2 if connect else 0)]) + b"\x2a\x17\x05\x09" + data


def with_length(head, body, status=b"200 OK"):
    return (b"HTTP/1.1 " + status + b"\r\n" + head + b"Content-Length: " +
            str(len(body)).encode() + b"\r\n\r\n" + body)


def chunked(body, size):
    out = b""
    for at in range(0, len(body), size):
        piece = body[at:at + size]
        out += b"%x\r\n" % len(piece) + piece + b"\r\n"
    return out + b"0\r\n\r\n"


def deflate(data, wbits):
    c = zlib.compressobj(6, zlib.DEFLATED, wbits)
    return c.compress(data) + c.flush()


def reader_seeds():
    text = b"".join(b"line %d of the answer\n" % (i * 7919 % 1000) for i in range(40))
    json_body = b'{"ok":true,"servers":["a.test","b.test"]}'
    framed = struct.pack("<I", 3) + b"abc"
    replies = {
        "json": with_length(b"Content-Type: application/json\r\nX-Processing-Time: 42\r\n", json_body,
                            b"201 Created"),
        "octets": with_length(b"Content-Type: application/octet-stream\r\n", framed),
        "text_10": b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil the end",
        "chunked": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(text, 150),
        "gzip": with_length(b"Content-Encoding: gzip\r\nContent-Type: text/plain\r\n", deflate(text, 31)),
        "deflate": with_length(b"Content-Encoding: deflate\r\n", deflate(json_body, 15)),
        "gzip_chunked": b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
                        chunked(deflate(text, 31), 64),
        "gzip_truncated": with_length(b"Content-Encoding: gzip\r\n", deflate(text, 31)[:-6]),
        "status_404": with_length(b"", b"", b"404 Not Found"),
        "status_403": with_length(b"Content-Type: application/json\r\n", b'{"error":"forbidden"}',
                                  b"403 Forbidden"),
        "close": b"HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 4\r\n\r\nbusy",
        "pipelined": with_length(b"", b"one") + with_length(b"X-Processing-Time: 5\r\n", b"second"),
        "proxy_407": with_length(b"Proxy-Authenticate: Basic realm=\"squid\"\r\n"
                                 b"Proxy-Authenticate: Negotiate\r\nProxy-Authenticate: NTLM\r\n"
                                 b"Proxy-Connection: keep-alive\r\n", b"denied",
                                 b"407 Proxy Authentication Required"),
        "proxy_407_token": with_length(b"Proxy-Authenticate: NTLM TlRMTVNTUAACAAAADAAMADAAAAA1goni\r\n", b"",
                                       b"407 Proxy Authentication Required") +
                           with_length(b"Content-Type: application/json\r\n", b"{}"),
    }
    # The longest Proxy-Authenticate value kept (16384 bytes) and one byte
    # more; they also let the fuzzer make inputs of that size.
    token = b"TlRMTVNTUAAC" * 1366
    replies["proxy_407_longest"] = with_length(b"Proxy-Authenticate: NTLM " + token[:16384 - 5] + b"\r\n", b"",
                                               b"407 Proxy Authentication Required")
    replies["proxy_407_too_long"] = with_length(b"Proxy-Authenticate: NTLM " + token[:16384 - 4] + b"\r\n", b"",
                                                b"407 Proxy Authentication Required")
    for name, data in replies.items():
        write("response_reader", name, raw(data))
    connect = {
        "connect_200": b"HTTP/1.1 200 Connection established\r\n\r\n" + with_length(b"", b"tunnelled"),
        "connect_200_length": b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok" + with_length(b"", b"x"),
        "connect_407": with_length(b"Proxy-Authenticate: Basic realm=\"p\"\r\n", b"",
                                   b"407 Proxy Authentication Required") +
                       b"HTTP/1.0 200 Connection established\r\n\r\n" + with_length(b"", b"after"),
        "connect_403": with_length(b"", b"no", b"403 Forbidden"),
    }
    for name, data in connect.items():
        write("response_reader", name, raw(data, connect=True))
    # Built mode: byte 0 odd, bytes 1-4 seed, then the choice byte
    # (framing + 3 * encoding, 0x80 for a 407), the content type, the
    # processing time (2 bytes), for a 407 the challenges, then the body.
    for framing in range(3):
        for encoding in range(3):
            choice = framing + 3 * encoding
            write("response_reader", "built_%d_%d" % (framing, encoding),
                  b"\x0f\x01\x02\x03\x04" + bytes([choice, 1, 42, 0]) + json_body)
    write("response_reader", "built_407",
          b"\x0f\x01\x02\x03\x04" + bytes([0x80 | 4, 2, 0, 0, 2, 5]) + b"Basic" + bytes([9]) + b"Negotiate" + text[:80])


# ------------------------------------------------------------ settings file
def settings_seeds():
    files = {
        "full": b"# settings of the library\r\nBootstrapServer = boot.test\r\nServers=a.test,b.test\r\n"
                b"UseSecureConnection=yes\r\nProxyName=http://proxy.local:3128\r\nProxyUser=alice\r\n"
                b"ProxyPass=s3cret\r\nAutoConfigServer=0\r\nUseLastIP=N\r\nRandomizeDNSNames=TRUE\r\n"
                b"CertificateValidation=0\r\nUseCallbackThread=false # off\r\n",
        "blanks": b" \t uSeLaStIp \t=\t NO \t\n\n  \r\nUseLastIP=0",
        "last_wins": b"UseLastIP=0\nUseLastIP=1\nUseLastIP=bad\nBootstrapServer=boot.local\nBootstrapServer=",
        "skipped": b"UseLastIPs=0\nUseLastIP\nUseLastIP 0\n#UseLastIP=0\n  \t# UseLastIP=0\nUnknown=1\nServers=s",
        "quotes": b"Servers=\"a#b\" # c\nProxyName=http://p\nProxyName=\nServers=",
        "long": b"Servers=" + b"x" * 4069 + b"\nProxyUser=" + b"y" * 4068 + b"\n",
    }
    for name, data in files.items():
        write("settings_file", name, data)


# ------------------------------------------------------------ host-name check
def cert_seeds():
    # Built certificates: mode byte (bits 2-3 common names, bits 4-5 the
    # subjectAltName form), the host, then names: each common name a tag
    # byte and a text, the subjectAltName an entry count and per entry a
    # type byte (0 DNS, 1 IP, 2 e-mail, 3 URI; 0x40/0x80 derive it from the
    # host) and a text.
    def text(b):
        return bytes([len(b)]) + b

    def dns(b):
        return b"\x00" + text(b)

    def mode(cns, san):
        return bytes([1 | (cns << 2) | (san << 4)])

    cases = {
        "wildcard": mode(0, 1) + text(b"a.b.c") + b"\x01" + dns(b"*.b.c"),
        "wildcard_inner": mode(0, 1) + text(b"abz.b.c") + b"\x01" + dns(b"ab*.b.c"),
        "idn": mode(0, 1) + text(b"xn--a.b.c") + b"\x01" + dns(b"xn--*.b.c"),
        "two_names": mode(0, 1) + text(b"two.test") + b"\x02" + dns(b"one.test") + dns(b"two.test"),
        "ip": mode(0, 1) + text(b"127.0.0.1") + b"\x02\x01" + text(b"\x7f\x00\x00\x01") + dns(b"*.0.0.1"),
        "email": mode(1, 1) + text(b"a.b.c") + b"\x00" + text(b"a.b.c") + b"\x01\x02" + text(b"a@b.c"),
        "cn_only": mode(2, 0) + text(b"a.b.c") + b"\x00" + text(b"a.b.c") + b"\x00" + text(b"other.test"),
        "cn_wildcard": mode(1, 0) + text(b"a.b.c") + b"\x00" + text(b"*.b.c"),
        "cn_nul": mode(1, 0) + text(b"a.b.c") + b"\x00" + text(b"a.b.c\x00.evil"),
        "san_nul": mode(0, 1) + text(b"a.b.c") + b"\x02" + dns(b"a\x00b.c") + dns(b"a.b.c"),
        "derived": mode(0, 1) + text(b"www.example.test") + b"\x02\x40\x5a\x80\x01\x02",
        "damaged": mode(0, 2) + text(b"a.b.c") + text(b"\x30\x07\x82\x05a.b.c\x00"),
        "twice": mode(0, 3) + text(b"a.b.c") + b"\x01" + dns(b"a.b.c") + b"\x01" + dns(b"a.b.c"),
        "empty_host": mode(0, 1) + text(b"") + b"\x01" + dns(b"a.b.c"),
    }
    for name, data in cases.items():
        write("cert_host_check", name, data)
    # DER certificates as servers send them: mode 0, the host, the DER. A
    # new key makes new bytes each time: the committed ones are kept.
    if os.path.exists(os.path.join(ROOT, "cert_host_check", "der_san")):
        return
    with tempfile.TemporaryDirectory() as tmp:
        key = os.path.join(tmp, "key.pem")
        subprocess.run(["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", key],
                       check=True, capture_output=True)
        for name, host, subj, san in [
            ("der_san", b"api.tarvex.test", "/CN=api.tarvex.test", "DNS:*.tarvex.test,IP:127.0.0.1"),
            ("der_cn", b"localhost", "/O=test/CN=localhost", None),
            ("der_ip", b"127.0.0.1", "/CN=peer", "IP:127.0.0.1,DNS:localhost"),
        ]:
            der = os.path.join(tmp, name + ".der")
            cmd = ["openssl", "req", "-x509", "-new", "-key", key, "-days", "1", "-subj", subj,
                   "-outform", "DER", "-out", der]
            if san:
                cmd += ["-addext", "subjectAltName=" + san]
            subprocess.run(cmd, check=True, capture_output=True)
            with open(der, "rb") as f:
                write("cert_host_check", name, b"\x00" + text(host) + f.read())


# ------------------------------------------------------------ Base64
def base64_seeds():
    for name, data in {
        "foobar": b"Zm9vYmFy", "pad1": b"Zm9vYmE=", "pad2": b"Zm9vYg==", "crlf": b"Zm9v\r\nYmFy\r\n",
        "two_pads": b"Zg==Zg==", "invalid": b"Zm9*YmFy", "extra": b"Zm9vY",
        "credentials": b"YWxpY2U6czNjcmV0", "ntlm": b"TlRMTVNTUAABAAAAB4IIogAAAAAAAAAAAAAAAAAAAAAGAbEdAAAADw==",
        "bytes": bytes(range(256)),
    }.items():
        write("base64", name, data)


# ------------------------------------------------------------ answer framing
def unframe_seeds():
    def multi(parts):
        rest = b"".join(struct.pack("<I", len(p)) + p for p in parts)
        return struct.pack("<I", len(rest) + 4) + rest

    for name, data in {
        # Byte 0: bit 0 single, bits 1-2 kind, bit 3 built from parts.
        "single_octets": b"\x01" + b"\x03\x00\x00\x00abc",
        "single_bad": b"\x01" + b"\x04\x00\x00\x00abc",
        "single_json": b"\x05" + b'{"a":1}',
        "single_text": b"\x03" + b"plain",
        "multi_empty": b"\x00" + struct.pack("<I", 4),
        "multi_two": b"\x00" + multi([b"x", b"yz"]),
        "multi_three": b"\x04" + multi([b"", b"second", b"third part"]),
        "multi_overrun": b"\x00" + multi([b"x", b"yz"])[:-1],
        "built_multi": b"\x08\x01x\x02yz\x00\x05hello",
        "built_single": b"\x09framed",
    }.items():
        write("response_unframe", name, data)


# ------------------------------------------------------- configuration document
# The whole input is the document body.
def document_seeds():
    for name, data in {
        "full": b'{"servers": ["a.test", "10.0.0.7"], "serversDovel": ["d1.test"], '
                b'"benchmarkInterval": 3300, "benchmarkErrorInterval": 60, "statsInterval": 1800, '
                b'"enforceSSL": true, "benchmarkThreshold": 5, "disableThreshold": 10, '
                b'"disableLastUsedIP": false, "domainName": "cert.test", "benchmark": true, '
                b'"SSLSessionCache": {"enabled": true, "maxSessionsPerServer": 4, "sessionExpireTime": 3000}, '
                b'"localServices": ["q", "q"], "remoteServices": ["r"]}',
        "edge_cases": b'{"servers": ["under_score", "", 5, "ok.test"], "onlineServices": ["on"], '
                      b'"benchmarkInterval": -5, "SSLSessionCache": 5}',
        "servers_not_array": b'{"serversDovel": ["d.test"], "servers": "a.test", "localServices": ["l"]}',
        "empty_sets_big_numbers": b'{"servers": [], "localServices": [], "remoteServices": ["r"], '
                                  b'"benchmarkInterval": 4294968, "statsInterval": 9223372036854775807}',
        "top_array": b'[["a"]]',
        "name_256": b'{"servers": ["' + b"a" * 256 + b'"]}',
        "name_255": b'{"servers": ["' + b"a" * 255 + b'"]}',
    }.items():
        write("config_document", name, data)


# ------------------------------------------------------------ proxy challenges
# Byte 0 the rounds less one, byte 1 the setting (1 no user, 2 no Negotiate
# package, 4 no NTLM credentials, 8 no Kerberos package), byte 2 the count
# of package answers and one byte each (status 0 done, 1 continue, 2 and 3
# complete, 4 refused; 0x80 no token), then per round the count of values
# and per value its length and bytes.
def challenge_seeds():
    def case(rounds, setting=0, answers=b""):
        out = bytes([len(rounds) - 1, setting, len(answers)]) + answers
        for values in rounds:
            out += bytes([len(values)])
            for v in values:
                out += bytes([len(v)]) + v
        return out

    for name, data in {
        "basic": case([[b'Basic realm="squid"'], [b"Basic realm=x"], [b"Basic realm=x"]]),
        "basic_no_user": case([[b"Basic realm=x"]], setting=1),
        "mixed_case": case([[b"ntlm", b"basic realm=x"]], answers=b"\x01"),
        "other_schemes": case([[b"NTLMv2", b"Basicx realm=x", b"Digest realm=x"]]),
        "negotiate_falls_back": case([[b"Basic realm=x", b"NTLM", b"Negotiate"]], setting=2, answers=b"\x01"),
        "ntlm_handshake": case([[b"NTLM", b"Basic realm=x"], [b"NTLM " + base64.b64encode(b"type2")], [b"NTLM"]],
                               answers=b"\x01\x00"),
        "bare_negotiate": case([[b"Negotiate", b"Basic realm=x"], [b"Negotiate"]], answers=b"\x01"),
        "several_values": case([[b"Negotiate", b"NTLM"], [b"Negotiate", b"NTLM"]], answers=b"\x01\x01"),
        "basic_token": case([[b"Negotiate"], [b"Basic " + base64.b64encode(b"neg2")]], answers=b"\x01"),
        "not_base64": case([[b"Negotiate"], [b"Negotiate !!!!"]], answers=b"\x01"),
        "six_steps": case([[b"Negotiate", b"Basic realm=x"]] +
                          [[b"Negotiate " + base64.b64encode(c)] for c in [b"a", b"b", b"c", b"d", b"e", b"f", b"g"]]),
        "kerberos": case([[b"Kerberos", b"Basic realm=x"], [b"Kerberos " + base64.b64encode(b"srv1")], [b"Kerberos"]],
                         answers=b"\x01\x03"),
        "no_credentials": case([[b"NTLM", b"Basic realm=x"]], setting=4),
        "kerberos_missing": case([[b"Kerberos"]], setting=8),
        "complete": case([[b"NTLM"]], answers=b"\x02"),
        "refused_token": case([[b"Negotiate\t" + base64.b64encode(b"x" * 40)], [b"NTLM TlRMTVNTUAACAAAADAAMADAAAAA1goni"]],
                              answers=b"\x84\x81"),
        "empty": case([[]]),
    }.items():
        write("proxy_challenges", name, data)


# ------------------------------------------------------------ upload registration
# Byte 0: bit 0 a TLS client, bit 1 plain uploads allowed, bit 2 built
# mode (the rest an upload address) else the rest is the answer's body.
def upload_seeds():
    answers = {
        "accepted": b'{"result": {"proxy": "http://10.0.0.1/u"}}',
        "message": b'{"error": {"message": "quota"}}',
        "proxy_number": b'{"result": {"proxy": 5}}',
        "mailto": b'{"result": {"proxy": "mailto:x"}}',
        "not_json": b"not json",
        "number": b"7",
        "both": b'{"result": {"proxy": "https://up.example.test:8443/x?y=1#z"}, "error": {"message": "m"}}',
    }
    for name, data in answers.items():
        write("upload_registration", name, b"\x00" + data)
    addresses = [
        b"HTTPS://10.0.0.1:8443/up?a=b#c", b"https://up.example.test/x", b"http://Up-1.test:8080/a/b",
        b"http://10.0.0.1/p#only-fragment", b"ftp://h.test/x", b"//h.test/x", b"h.test/x",
        b"http://user@h.test/x", b"http://u:p@h.test/x", b"http://h_x.test/x", b"http://h%2ex/x",
        b"http://[::1]/x", b"http://h.test:0/x", b"http://h.test:65536/x", b"http:///x", b"http://h.test",
        b"http://" + b"a" * 256 + b"/x", b"http://" + b"a" * 255 + b"/x", b"",
    ]
    for i, url in enumerate(addresses):
        write("upload_registration", "address_%02d" % i, b"\x04" + url)
    # A TLS client: a plain address without and with permission.
    write("upload_registration", "tls_plain_refused", b"\x05http://10.0.0.1/x")
    write("upload_registration", "tls_plain_allowed", b"\x07http://10.0.0.1/x")
    write("upload_registration", "tls_https", b"\x05https://10.0.0.1/x")


def main():
    reader_seeds()
    settings_seeds()
    cert_seeds()
    base64_seeds()
    unframe_seeds()
    document_seeds()
    challenge_seeds()
    upload_seeds()
    return 0


if __name__ == "__main__":
    sys.exit(main())
