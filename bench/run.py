#!/usr/bin/env python3
"""Runs the load benchmarks: the library against libcurl and against wrk,
with nginx on 127.0.0.1 as the server.

Each benchmark runs every client in the same run, alternating their order
from round to round, and keeps every round's numbers; report.py turns them
into medians, ratios, tables and the latency plot.

  run.py --build DIR [--out DIR] [--smoke] [--rounds N] [--seconds S]

--smoke makes one short round of everything (a few seconds in all) and
fails only when a driver crashes or a peer cannot start; timings and
library errors never fail it.
"""
import argparse
import json
import os
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ANSWER = ('{"status":"ok","id":"bench-0001","took":3,"result":{"kind":"lookup",'
          '"items":[{"name":"alpha","score":0.91},{"name":"beta","score":0.42},'
          '{"name":"gamma","score":0.17}],"cached":false},"note":"fixed answer"}')
TLS_PORT = 443  # the library reaches a fixed server's TLS side on 443 only
# The key-exchange groups the library offers, in its order (libcurl is
# given the same list for the like-for-like full-handshake row).
LIBRARY_CURVES = "X25519:P-256"


class PeerError(Exception):
    pass


def log(msg):
    print(msg, flush=True)


# ------------------------------------------------------------------ peers

def make_certs(d):
    """A test CA and a server certificate for 127.0.0.1 and localhost."""
    def ssl(*a):
        r = subprocess.run(["openssl", *a], cwd=d, capture_output=True, text=True)
        if r.returncode != 0:
            raise PeerError("openssl %s failed: %s" % (a[0], r.stderr.strip()))
    with open(os.path.join(d, "ca.ext"), "w") as f:
        f.write("basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                "subjectKeyIdentifier=hash\n")
    with open(os.path.join(d, "server.ext"), "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n"
                "subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    ssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
        "-days", "30", "-subj", "/CN=tarvex bench CA", "-addext",
        "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    ssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
        "-subj", "/CN=localhost")
    ssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-out", "server.pem", "-days", "30", "-sha256", "-extfile", "server.ext")
    return os.path.join(d, "ca.pem")


def port_free(port):
    s = socket.socket()
    try:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def load_driver(build, who):
    """The library's load driver of a build directory; exits when it is not built."""
    driver = os.path.join(build, "bench", "tarvex_load")
    if not os.access(driver, os.X_OK):
        raise SystemExit("%s: %s was not built" % (who, driver))
    return driver


def build_label(build):
    """The name of the checkout a build directory belongs to, for file names."""
    return os.path.basename(os.path.abspath(os.path.join(build, "..")))


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


class Nginx:
    """nginx on loopback from a private configuration in a private folder."""

    def __init__(self, workdir, plain_port, tls_port, hold_s, keepalive=True, session_log=False):
        self.dir = tempfile.mkdtemp(prefix="nginx-", dir=workdir)
        self.plain_port, self.tls_port = plain_port, tls_port
        self.session_log = os.path.join(self.dir, "sessions.log") if session_log else None
        for t in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"):
            os.makedirs(os.path.join(self.dir, t))
        d = self.dir
        keep = "keepalive_timeout 65s; keepalive_requests 10000000;" if keepalive \
            else "keepalive_timeout 0;"
        tls = ""
        if tls_port:
            tls = """
        listen 127.0.0.1:%d ssl backlog=65535;
        ssl_certificate %s/server.pem;
        ssl_certificate_key %s/server.key;
        ssl_protocols TLSv1.2;
        ssl_session_cache shared:bench:20m;
        ssl_session_timeout 10m;""" % (tls_port, workdir, workdir)
        access = "access_log off;"
        if self.session_log:
            access = ("log_format sess '$ssl_session_reused';\n"
                      "    access_log %s sess;" % self.session_log)
        conf = """load_module /usr/lib/nginx/modules/ngx_http_echo_module.so;
daemon off;
master_process on;
worker_processes 4;
worker_rlimit_nofile 20000;
pid %(d)s/nginx.pid;
error_log stderr warn;
events { worker_connections 20000; multi_accept on; }
http {
    client_body_temp_path %(d)s/client_body;
    proxy_temp_path %(d)s/proxy;
    fastcgi_temp_path %(d)s/fastcgi;
    uwsgi_temp_path %(d)s/uwsgi;
    scgi_temp_path %(d)s/scgi;
    %(access)s
    %(keep)s
    tcp_nodelay on;
    server {
        listen 127.0.0.1:%(plain)d backlog=65535;%(tls)s
        location = /q { default_type application/json; return 200 '%(answer)s'; }
        location = /hold { default_type application/json; echo_sleep %(hold)s; echo '%(answer)s'; }
        location = /hold30 { default_type application/json; echo_sleep 30; echo '%(answer)s'; }
        location = /status { stub_status; }
        location = /sink { client_max_body_size 80m; default_type application/json; return 200 '%(answer)s'; }
    }
}
""" % dict(d=d, access=access, keep=keep, plain=plain_port, tls=tls, answer=ANSWER, hold=hold_s)
        self.conf = os.path.join(d, "nginx.conf")
        with open(self.conf, "w") as f:
            f.write(conf)
        self.errlog = open(os.path.join(d, "stderr.log"), "w+")
        self.proc = subprocess.Popen(["nginx", "-p", d + "/", "-c", self.conf, "-e", "stderr"],
                                     stdout=subprocess.DEVNULL, stderr=self.errlog)
        ports = [plain_port] + ([tls_port] if tls_port else [])
        deadline = time.time() + 5
        while True:
            if self.proc.poll() is not None:
                raise PeerError("nginx exited with %s: %s" % (self.proc.returncode, self.stderr()))
            if all(self._accepts(p) for p in ports):
                break
            if time.time() > deadline:
                self.stop()
                raise PeerError("nginx did not listen on %s within 5 s: %s" % (ports, self.stderr()))
            time.sleep(0.02)

    @staticmethod
    def _accepts(port):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return True
        except OSError:
            return False

    def stderr(self):
        self.errlog.flush()
        self.errlog.seek(0)
        return self.errlog.read().strip()[-2000:]

    def active_connections(self):
        try:
            s = socket.create_connection(("127.0.0.1", self.plain_port), timeout=1)
            s.sendall(b"GET /status HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")
            data = b""
            while True:
                b = s.recv(4096)
                if not b:
                    break
                data += b
            s.close()
            for line in data.decode(errors="replace").splitlines():
                if line.startswith("Active connections:"):
                    return int(line.split(":")[1]) - 1
        except OSError:
            pass
        return None

    def reset_session_log(self):
        if self.session_log and os.path.exists(self.session_log):
            open(self.session_log, "w").close()

    def session_counts(self):
        if not self.session_log or not os.path.exists(self.session_log):
            return None
        reused = fresh = 0
        with open(self.session_log) as f:
            for line in f:
                if line.strip() == "r":
                    reused += 1
                elif line.strip():
                    fresh += 1
        return {"resumed": reused, "full": fresh}

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.errlog.close()


class FallbackNginx:
    """Two servers for the second-attempt benchmark, on 127.0.0.2:80 and
    127.0.0.3:80 (a private network namespace only). The first answers its
    status probes at once and a share of its queries slowly; the second
    answers every query at once but its status probes only after a delay,
    so that a configuration pass makes the first the primary and the second
    the secondary. Each server logs its queries, so that the share of
    queries that also went to the second can be counted."""

    def __init__(self, workdir, slow_percent, slow_ms, probe_ms):
        self.dir = tempfile.mkdtemp(prefix="nginx-fallback-", dir=workdir)
        for t in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"):
            os.makedirs(os.path.join(self.dir, t))
        d = self.dir
        self.logs = [os.path.join(d, "first.log"), os.path.join(d, "second.log")]
        conf = """load_module /usr/lib/nginx/modules/ngx_http_echo_module.so;
daemon off;
master_process on;
worker_processes 4;
pid %(d)s/nginx.pid;
error_log stderr warn;
events { worker_connections 4000; multi_accept on; }
http {
    client_body_temp_path %(d)s/client_body;
    proxy_temp_path %(d)s/proxy;
    fastcgi_temp_path %(d)s/fastcgi;
    uwsgi_temp_path %(d)s/uwsgi;
    scgi_temp_path %(d)s/scgi;
    keepalive_timeout 65s; keepalive_requests 10000000;
    tcp_nodelay on;
    log_format path '$uri';
    split_clients "${request_id}" $slow_pick { %(pct)s%% 1; * 0; }
    server {
        listen 127.0.0.2:80 backlog=4096;
        access_log %(first)s path;
        location = /_ServerStatus { access_log off; return 200 'ok'; }
        location = /q {
            default_type application/json;
            if ($slow_pick) { echo_sleep %(slow)s; echo '%(answer)s'; }
            echo '%(answer)s';
        }
    }
    server {
        listen 127.0.0.3:80 backlog=4096;
        access_log %(second)s path;
        location = /_ServerStatus { access_log off; echo_sleep %(probe)s; echo 'ok'; }
        location = /q { default_type application/json; return 200 '%(answer)s'; }
    }
}
""" % dict(d=d, pct=slow_percent, slow=slow_ms / 1000.0, probe=probe_ms / 1000.0, answer=ANSWER,
           first=self.logs[0], second=self.logs[1])
        self.conf = os.path.join(d, "nginx.conf")
        with open(self.conf, "w") as f:
            f.write(conf)
        self.errlog = open(os.path.join(d, "stderr.log"), "w+")
        self.proc = subprocess.Popen(["nginx", "-p", d + "/", "-c", self.conf, "-e", "stderr"],
                                     stdout=subprocess.DEVNULL, stderr=self.errlog)
        deadline = time.time() + 5
        while not all(self._accepts(a) for a in ("127.0.0.2", "127.0.0.3")):
            if self.proc.poll() is not None:
                raise PeerError("nginx exited with %s: %s" % (self.proc.returncode, self.stderr()))
            if time.time() > deadline:
                self.stop()
                raise PeerError("nginx did not listen on 127.0.0.2:80 and 127.0.0.3:80: " + self.stderr())
            time.sleep(0.02)

    @staticmethod
    def _accepts(addr):
        try:
            socket.create_connection((addr, 80), timeout=0.2).close()
            return True
        except OSError:
            return False

    def stderr(self):
        self.errlog.flush()
        self.errlog.seek(0)
        return self.errlog.read().strip()[-2000:]

    def reset_logs(self):
        # nginx appends to its logs: cut to 0, they grow from there.
        for p in self.logs:
            open(p, "w").close()

    def query_counts(self):
        """Queries the first and the second server received since the reset."""
        counts = []
        for p in self.logs:
            with open(p) as f:
                counts.append(sum(1 for line in f if line.strip() == "/q"))
        return counts

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.errlog.close()


# ------------------------------------------------------------------ drivers

class Runner:
    def __init__(self, build, smoke, vs=None):
        self.tarvex_bin = os.path.join(build, "bench", "tarvex_load")
        # --vs: the driver of a second build, run in the same rounds as the
        # first for a same-run A/B of the library's own rows.
        self.vs_bin = os.path.join(vs, "bench", "tarvex_load") if vs else None
        if self.vs_bin and not os.access(self.vs_bin, os.X_OK):
            raise SystemExit("bench: driver %s was not built" % self.vs_bin)
        self.curl_bin = os.path.join(build, "bench", "curl_load")
        self.smoke = smoke
        self.crashes = []
        for b in (self.tarvex_bin, self.curl_bin):
            if not os.access(b, os.X_OK):
                raise SystemExit("bench: driver %s was not built" % b)
        if not shutil.which("wrk"):
            raise SystemExit("bench: wrk is not installed (scripts/setup.sh installs it)")

    def _run(self, name, cmd, limit, probe=None):
        """Runs one driver; probe = (delay, fn) calls fn once while it runs."""
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        t0 = time.monotonic()
        probed = {}
        timer = None
        if probe:
            timer = threading.Timer(probe[0], lambda: probed.update(value=probe[1]()))
            timer.start()
        try:
            r = subprocess.run(cmd, capture_output=True, text=True, timeout=limit + 15)
        except subprocess.TimeoutExpired as e:
            self.crashes.append("%s: still running %d s past its own time limit" % (name, 15))
            return {"error": "killed: ran past its hard time limit", "stderr": str(e.stderr)[-500:]}
        finally:
            if timer:
                timer.cancel()
                timer.join()
        wall = time.monotonic() - t0
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        lines = [l for l in r.stdout.splitlines() if l.startswith("{")]
        res = None
        if lines:
            try:
                res = json.loads(lines[-1])
            except ValueError:
                res = None
        if r.returncode < 0 or (r.returncode not in (0, 3)) or res is None:
            why = "signal %d" % -r.returncode if r.returncode < 0 else "exit status %d" % r.returncode
            self.crashes.append("%s: %s: %s" % (name, why, r.stderr.strip()[-800:]))
            res = {"error": "driver crashed (%s)" % why, "stderr": r.stderr.strip()[-800:]}
        if "value" in probed:
            res["probe"] = probed["value"]
        res["process_cpu_s"] = cpu
        res["process_wall_s"] = wall
        if r.returncode == 3:
            res.setdefault("error", "hard time limit")
        return res

    def tarvex(self, name, limit, probe=None, vs=False, **kw):
        cmd = [self.vs_bin if vs else self.tarvex_bin, "--limit", str(limit)]
        for k, v in kw.items():
            cmd += ["--" + k.replace("_", "-"), str(v)]
        return self._run(name, cmd, limit, probe)

    def curl(self, name, limit, probe=None, **kw):
        cmd = [self.curl_bin, "--limit", str(limit)]
        for k, v in kw.items():
            cmd += ["--" + k.replace("_", "-"), str(v)]
        return self._run(name, cmd, limit, probe)

    def wrk(self, url, conc, seconds, threads=None):
        # All threads (up to 8), or as many as asked: -t1 is the fair
        # ceiling of a client with one I/O loop.
        threads = threads or max(1, min(conc, 8))
        seconds = max(1, int(round(seconds)))  # wrk takes whole seconds only
        cmd = ["wrk", "-t", str(threads), "-c", str(conc), "-d", "%ds" % seconds, "--timeout", "10s",
               "-s", os.path.join(HERE, "wrk_query.lua"), url]
        res = self._run("wrk -t%d" % threads, cmd, seconds + 10)
        if "requests" in res:
            secs = res["duration_us"] / 1e6
            n = res["requests"]
            res["conc"] = conc
            res["seconds"] = secs
            res["queries"] = n
            res["qps"] = n / secs if secs else 0
            # wrk has no window of its own: its whole process time counts.
            res["cpu_s"] = res["process_cpu_s"]
            res["cpu_s_per_1000"] = res["process_cpu_s"] * 1000.0 / n if n else 0
            res["errors"] = sum(res["err_" + k] for k in ("connect", "read", "write", "status", "timeout"))
        return res


def with_vs(run, clients):
    """With --vs: every library row again, from the second build, labelled
    "[B]", so that the two builds alternate in the same rounds."""
    if not run.vs_bin:
        return clients
    out = []
    for name, fn in clients:
        out.append((name, fn))
        if name.startswith("tarvex"):
            out.append((name + " [B]", lambda f=fn: f(vs=True)))
    return out


def rotate(items, r):
    r %= len(items)
    return items[r:] + items[:r]


# ------------------------------------------------------------------ benchmarks

def bench_plain(run, ng, cfg, record):
    server = "127.0.0.1:%d" % ng.plain_port
    url = "http://127.0.0.1:%d/q" % ng.plain_port
    S, W = cfg.seconds, cfg.warmup
    lim = S + W + 30
    for conc in cfg.concs:
        clients = [
            ("tarvex async", lambda c=conc, vs=False: run.tarvex("tarvex async", lim, vs=vs, mode="tput",
                                                                 api="async", conc=c, seconds=S, warmup=W,
                                                                 server=server)),
            ("tarvex async, no callback thread",
             lambda c=conc, vs=False: run.tarvex("tarvex async direct", lim, vs=vs, mode="tput", api="async",
                                                 conc=c, seconds=S, warmup=W, server=server,
                                                 callback_thread=0)),
            ("tarvex sync threads", lambda c=conc, vs=False: run.tarvex("tarvex sync", lim, vs=vs, mode="tput",
                                                                        api="sync", conc=c, seconds=S,
                                                                        warmup=W, server=server)),
            ("curl multi", lambda c=conc: run.curl("curl multi", lim, mode="tput", conc=c, seconds=S,
                                                   warmup=W, url=url)),
            ("wrk", lambda c=conc: run.wrk(url, c, S)),
            ("wrk -t1", lambda c=conc: run.wrk(url, c, S, threads=1)),
        ]
        for r in range(cfg.rounds):
            for name, fn in rotate(with_vs(run, clients), r):
                res = fn()
                record("plain", "%d in flight" % conc, name, r, res)


def bench_tls_steady(run, ng, cfg, ca, record):
    server = "127.0.0.1:%d" % ng.plain_port
    url = "https://127.0.0.1:%d/q" % ng.tls_port
    S, W = cfg.seconds, cfg.warmup
    lim = S + W + 30
    for conc in cfg.concs:
        clients = [
            ("tarvex async", lambda c=conc, vs=False: run.tarvex("tarvex async tls", lim, vs=vs, mode="tput",
                                                                 api="async", conc=c, seconds=S, warmup=W,
                                                                 server=server, tls=1, ca=ca)),
            ("curl multi", lambda c=conc: run.curl("curl multi tls", lim, mode="tput", conc=c, seconds=S,
                                                   warmup=W, url=url, tls=1, ca=ca)),
            ("wrk", lambda c=conc: run.wrk(url, c, S)),
            ("wrk -t1", lambda c=conc: run.wrk(url, c, S, threads=1)),
        ]
        for r in range(cfg.rounds):
            for name, fn in rotate(with_vs(run, clients), r):
                record("tls", "kept alive, %d in flight" % conc, name, r, fn())


def bench_tls_connect(run, ng, cfg, ca, record):
    """nginx closes every connection after its answer, so every query opens
    a new TLS connection; with and without session resumption."""
    server = "127.0.0.1:%d" % ng.plain_port
    url = "https://127.0.0.1:%d/q" % ng.tls_port
    S, W = cfg.seconds, cfg.warmup
    lim = S + W + 30
    for conc in cfg.connect_concs:
        clients = []
        for cache in (1, 0):
            label = "resumed" if cache else "full handshake"
            clients.append(("tarvex async, %s" % label,
                            lambda c=conc, k=cache, vs=False: run.tarvex("tarvex connect", lim, vs=vs,
                                                                         mode="tput", api="async",
                                                               conc=c, seconds=S, warmup=W, server=server,
                                                               tls=1, ca=ca, session_cache=k)))
            clients.append(("curl multi, %s" % label,
                            lambda c=conc, k=cache: run.curl("curl connect", lim, mode="tput", conc=c,
                                                             seconds=S, warmup=W, url=url, tls=1, ca=ca,
                                                             session_cache=k)))
        # Like for like: libcurl offered the library's own key-exchange
        # groups instead of the machine's default list, so that the table
        # tells the engine's part from the curve choice's.
        clients.append(("curl multi, full handshake, curves %s" % LIBRARY_CURVES,
                        lambda c=conc: run.curl("curl connect curves", lim, mode="tput", conc=c,
                                                seconds=S, warmup=W, url=url, tls=1, ca=ca,
                                                session_cache=0, curves=LIBRARY_CURVES)))
        for r in range(cfg.rounds):
            for name, fn in rotate(with_vs(run, clients), r):
                ng.reset_session_log()
                res = fn()
                sc = ng.session_counts()
                if sc is not None:
                    res["server_sessions"] = sc
                record("tls_connect", "new connection per query, %d in flight" % conc, name, r, res)


def bench_idle(run, ng, cfg, ca, record):
    """Clients open and idle: after one answer each (so that a kept-alive
    connection stays open), no query for a while; the process's CPU over
    that time, which should be nothing."""
    server = "127.0.0.1:%d" % ng.plain_port
    S = cfg.idle_seconds
    clients = [
        ("tarvex, 4 clients, plain", lambda vs=False: run.tarvex("tarvex idle", S + 30, vs=vs, mode="idle",
                                                                 clients=4, seconds=S, server=server)),
        ("tarvex, 4 clients, TLS", lambda vs=False: run.tarvex("tarvex idle tls", S + 30, vs=vs, mode="idle",
                                                               clients=4, seconds=S, server=server, tls=1,
                                                               ca=ca)),
    ]
    for r in range(cfg.idle_rounds):
        for name, fn in rotate(with_vs(run, clients), r):
            record("idle", "clients open, no queries, %g s" % S, name, r, fn())


def bench_memory(run, ng, cfg, record, ca=None):
    server = "127.0.0.1:%d" % ng.plain_port
    url = "http://127.0.0.1:%d/hold" % ng.plain_port
    n, hold = cfg.mem_queries, cfg.hold
    lim = hold + 60
    # nginx's count of open connections, shortly before it answers.
    probe = (max(0.3, hold - 1.2), ng.active_connections)
    clients = [
        ("tarvex async", lambda: run.tarvex("tarvex memory", lim, probe, mode="memory", conc=n,
                                            hold_seconds=hold, server=server)),
        ("curl multi", lambda: run.curl("curl memory", lim, probe, mode="memory", conc=n, hold_seconds=hold,
                                        url=url)),
    ]
    for r in range(cfg.mem_rounds):
        for name, fn in rotate(clients, r):
            res = fn()
            if "probe" in res:
                res["server_connections"] = res["probe"]
            record("memory", "%d queries held" % n, name, r, res)
            # Let nginx close the held connections before the next client.
            time.sleep(0.5)
    # One query with a large body, plain and over TLS: the peak above the
    # host's own copy of the body is what the library adds for it.
    mib = cfg.body_mib
    for tls in ((0, 1) if ca else (0,)):
        scen = "one %d MiB body, %s" % (mib, "TLS" if tls else "plain")
        for r in range(cfg.mem_rounds):
            kw = dict(tls=1, ca=ca) if tls else {}
            res = run.tarvex("tarvex big body", 120, mode="bigbody", body_mib=mib, server=server, **kw)
            record("memory", scen, "tarvex sync", r, res)


def bench_startup(run, ng, cfg, ca, record):
    server = "127.0.0.1:%d" % ng.plain_port
    plain = "http://127.0.0.1:%d/q" % ng.plain_port
    tls = "https://127.0.0.1:%d/q" % ng.tls_port
    # Each row's name carries its scenario ("client|scenario") so that
    # with_vs can add the second build's rows beside the library's.
    clients = [
        ("tarvex|plain", lambda vs=False: run.tarvex("tarvex startup", 30, vs=vs, mode="startup",
                                                     server=server)),
        ("curl|plain", lambda: run.curl("curl startup", 30, mode="startup", url=plain)),
        ("tarvex|TLS", lambda vs=False: run.tarvex("tarvex startup tls", 30, vs=vs, mode="startup",
                                                   server=server, tls=1, ca=ca)),
        ("curl|TLS", lambda: run.curl("curl startup tls", 30, mode="startup", url=tls, tls=1, ca=ca)),
    ]
    for r in range(cfg.rounds):
        for name, fn in rotate(with_vs(run, clients), r):
            client, rest = name.split("|", 1)
            scen, _, label = rest.partition(" ")
            record("startup", "init to first answer, " + scen, client + (" " + label if label else ""), r, fn())
    hold = "http://127.0.0.1:%d/hold30" % ng.plain_port
    n = cfg.uninit_queries
    clients = [
        ("tarvex", lambda vs=False: run.tarvex("tarvex uninit", 60, vs=vs, mode="uninit", conc=n,
                                               server=server, settle_ms=cfg.settle_ms)),
        ("curl", lambda: run.curl("curl uninit", 60, mode="uninit", conc=n, url=hold,
                                  settle_ms=cfg.settle_ms)),
    ]
    for r in range(cfg.rounds):
        for name, fn in rotate(with_vs(run, clients), r):
            record("uninit", "close with %d queries in flight" % n, name, r, fn())
            time.sleep(0.3)


def bench_fallback(run, ng, cfg, workdir, record):
    """One slow server of two: a share of the first server's answers come
    late. The library with both servers selected starts a late query a
    second time on the second server; with the first server alone it
    cannot, and neither can libcurl, which has no second attempt."""
    settings = {}
    for name, servers in (("both", "127.0.0.2 127.0.0.3"), ("first", "127.0.0.2")):
        path = os.path.join(workdir, "fallback-%s.ini" % name)
        with open(path, "w") as f:
            f.write("AutoConfigServer=0\nServers=%s\nUseLastIP=0\n" % servers)
        settings[name] = path
    S, W = cfg.seconds, cfg.warmup
    lim = S + W + 30
    budget = cfg.fallback_budget_ms
    scen = "%d in flight, %d %% of the first server's answers after %d ms, time budget %d ms" % (
        cfg.fallback_conc, cfg.fallback_slow_percent, cfg.fallback_slow_ms, budget)
    clients = [
        ("tarvex async, second server", lambda: run.tarvex(
            "tarvex fallback", lim, mode="tput", api="async", conc=cfg.fallback_conc, seconds=S, warmup=W,
            settings=settings["both"], timeout_ms=budget)),
        ("tarvex async, first server only", lambda: run.tarvex(
            "tarvex fallback first only", lim, mode="tput", api="async", conc=cfg.fallback_conc, seconds=S,
            warmup=W, settings=settings["first"], timeout_ms=budget)),
        ("curl multi", lambda: run.curl("curl fallback", lim, mode="tput", conc=cfg.fallback_conc, seconds=S,
                                        warmup=W, url="http://127.0.0.2/q", timeout_ms=budget)),
    ]
    for r in range(cfg.rounds):
        for name, fn in rotate(clients, r):
            ng.reset_logs()
            res = fn()
            first, second = ng.query_counts()
            res["first_server_queries"] = first
            res["second_server_queries"] = second
            res["extra_per_100"] = 100.0 * second / first if first else None
            record("fallback", scen, name, r, res)


# ------------------------------------------------------------------ main

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--out", default=os.path.join(HERE, "results"))
    ap.add_argument("--smoke", action="store_true")
    ap.add_argument("--rounds", type=int)
    ap.add_argument("--seconds", type=float)
    ap.add_argument("--only", default="plain,tls,tls_connect,memory,startup,idle,fallback")
    ap.add_argument("--vs", help="a second build directory: its library rows run beside the first's, "
                                 "labelled [B], in the same rounds (a same-run A/B)")
    ap.add_argument("--concs", help="comma-separated queries in flight for plain and tls (default 1,16,128)")
    a = ap.parse_args()

    class Cfg:
        pass
    cfg = Cfg()
    if a.smoke:
        cfg.rounds, cfg.seconds, cfg.warmup = 1, 0.2, 0.1
        cfg.concs, cfg.connect_concs = [16], [4]
        cfg.mem_queries, cfg.hold, cfg.mem_rounds = 200, 1.2, 1
        cfg.body_mib = 64
        cfg.uninit_queries, cfg.settle_ms = 50, 200
        cfg.idle_seconds, cfg.idle_rounds = 0.5, 1
    else:
        cfg.rounds, cfg.seconds, cfg.warmup = 5, 3.0, 0.5
        cfg.concs, cfg.connect_concs = [1, 16, 128], [1, 16]
        cfg.mem_queries, cfg.hold, cfg.mem_rounds = 10000, 8, 3
        cfg.body_mib = 64
        cfg.uninit_queries, cfg.settle_ms = 1000, 1000
        cfg.idle_seconds, cfg.idle_rounds = 10.0, 2
    # The second-attempt case: the fallback delay is p + (T - p - f) / 2
    # with p and f the two servers' probe averages (about 0 and the second
    # server's probe delay) and T the budget: 1 + (1000 - 301) / 2, about
    # 350 ms, well before the slow answers.
    cfg.fallback_conc, cfg.fallback_slow_percent, cfg.fallback_slow_ms = 16, 2, 800
    cfg.fallback_probe_ms, cfg.fallback_budget_ms = 300, 1000
    if a.rounds:
        cfg.rounds = a.rounds
        cfg.mem_rounds = min(cfg.mem_rounds, a.rounds)
        cfg.idle_rounds = min(cfg.idle_rounds, a.rounds)
    if a.seconds:
        cfg.seconds = a.seconds
    if a.concs:
        cfg.concs = [int(c) for c in a.concs.split(",")]
    only = set(a.only.split(","))

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < cfg.mem_queries * 2 + 500:
        if hard != resource.RLIM_INFINITY and hard < cfg.mem_queries + 500:
            raise SystemExit("bench: the open-file limit (%d) is too low for %d held queries; "
                             "raise it with ulimit -n" % (hard, cfg.mem_queries))
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    run = Runner(a.build, a.smoke, a.vs)
    workdir = tempfile.mkdtemp(prefix="tarvex-bench-")
    runs = []
    meta = {
        "smoke": a.smoke, "rounds": cfg.rounds, "seconds": cfg.seconds, "warmup": cfg.warmup,
        "started": time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime()),
        "cpus": os.cpu_count(), "load_start": os.getloadavg()[0], "netns": os.environ.get("TARVEX_BENCH_NETNS") == "1",
        "open_files": resource.getrlimit(resource.RLIMIT_NOFILE)[0],
        "nginx": subprocess.run(["nginx", "-v"], capture_output=True, text=True).stderr.strip(),
        "wrk": subprocess.run(["wrk", "-v"], capture_output=True, text=True).stdout.splitlines()[0:1],
        "curl": subprocess.run(["curl-config", "--version"], capture_output=True, text=True).stdout.strip()
        if shutil.which("curl-config") else "",
        "notes": [],
    }

    def record(bench, scenario, client, rnd, res):
        # The machine's load as the run of this client ended (other work
        # on the machine included).
        res["load"] = os.getloadavg()[0]
        runs.append({"bench": bench, "scenario": scenario, "client": client, "round": rnd, "result": res})
        brief = res.get("error") or ("%.0f q/s" % res["qps"] if "qps" in res else
                                     ", ".join("%s=%s" % (k, round(res[k], 2)) for k in
                                               ("bytes_per_query", "first_answer_ms", "uninit_ms") if k in res))
        log("  %-12s %-40s %-32s r%d  %s" % (bench, scenario, client, rnd, brief))

    # What one hand-off between two threads costs here, the price of every
    # hop between the library's threads.
    wake = os.path.join(a.build, "bench", "wake_latency")
    if os.access(wake, os.X_OK):
        try:
            r = subprocess.run([wake], capture_output=True, text=True, timeout=60)
            meta["wake_latency"] = json.loads(r.stdout.strip().splitlines()[-1])
        except (subprocess.SubprocessError, ValueError, IndexError):
            meta["notes"].append("bench/wake_latency did not report")

    ng = None
    failed = []
    try:
        ca = make_certs(workdir)
        plain_port = 8080 if meta["netns"] and port_free(8080) else free_port()
        tls_port = TLS_PORT if port_free(TLS_PORT) else 0
        if not tls_port:
            meta["notes"].append("port 443 is taken: TLS benchmarks left out")
        hold = cfg.hold
        ng = Nginx(workdir, plain_port, tls_port, hold)
        log("bench: nginx on 127.0.0.1:%d%s" % (plain_port, " and :%d (TLS)" % tls_port if tls_port else ""))
        if "plain" in only:
            bench_plain(run, ng, cfg, record)
        if tls_port and "tls" in only:
            bench_tls_steady(run, ng, cfg, ca, record)
        if "memory" in only:
            bench_memory(run, ng, cfg, record, ca if tls_port else None)
        if "startup" in only and tls_port:
            bench_startup(run, ng, cfg, ca, record)
        if "idle" in only and tls_port:
            bench_idle(run, ng, cfg, ca, record)
        ng.stop()
        ng = None
        if tls_port and "tls_connect" in only:
            ng = Nginx(workdir, plain_port, tls_port, hold, keepalive=False, session_log=True)
            bench_tls_connect(run, ng, cfg, ca, record)
            ng.stop()
            ng = None
        if "fallback" in only:
            if meta["netns"]:
                ng = FallbackNginx(workdir, cfg.fallback_slow_percent, cfg.fallback_slow_ms,
                                   cfg.fallback_probe_ms)
                bench_fallback(run, ng, cfg, workdir, record)
                ng.stop()
                ng = None
            else:
                meta["notes"].append("no private network namespace: the second-attempt benchmark "
                                     "(servers on 127.0.0.2:80 and 127.0.0.3:80) is left out")
    except PeerError as e:
        failed.append("peer failed to start: %s" % e)
    finally:
        if ng:
            ng.stop()
        shutil.rmtree(workdir, ignore_errors=True)

    meta["finished"] = time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime())
    meta["load_end"] = os.getloadavg()[0]
    os.makedirs(a.out, exist_ok=True)
    raw = os.path.join(a.out, "results.json")
    with open(raw, "w") as f:
        json.dump({"meta": meta, "runs": runs}, f, indent=1)
    sys.path.insert(0, HERE)
    import report
    report.write(raw, a.out)
    log("bench: wrote %s and REPORT.md in %s" % (os.path.basename(raw), a.out))

    for c in run.crashes:
        failed.append("driver crashed: " + c)
    if failed:
        for f in failed:
            log("bench: FAILED: " + f)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
