#!/usr/bin/env python3
"""Turns results.json of run.py into REPORT.md (a table per benchmark,
medians over the rounds, the library's ratios to libcurl and to wrk) and
latency.png (the latency distributions, drawn by gnuplot).

  report.py RESULTS_JSON OUT_DIR
"""
import json
import os
import shutil
import statistics
import subprocess
import sys

LIB = "tarvex"


def med(vals):
    vals = [v for v in vals if v is not None]
    return statistics.median(vals) if vals else None


def fmt(v, digits=0):
    if v is None:
        return "–"
    if digits == 0:
        return "{:,.0f}".format(v)
    return "{:.{}f}".format(v, digits)


def ratio(a, b):
    if a is None or b is None or b == 0:
        return "–"
    return "{:.2f}×".format(a / b)


def group(runs, bench):
    """{scenario: {client: [results]}} in the order first seen."""
    out = {}
    for r in runs:
        if r["bench"] != bench:
            continue
        out.setdefault(r["scenario"], {}).setdefault(r["client"], []).append(r["result"])
    return out


def good(results, key):
    return [r for r in results if "error" not in r and key in r]


def error_summary(results):
    """The reason a client gave no numbers, or its error codes."""
    errs = [r["error"] for r in results if "error" in r]
    if errs:
        return "; ".join(sorted(set(errs)))[:300]
    codes = {}
    for r in results:
        for code, e in (r.get("error_codes") or {}).items():
            c = codes.setdefault(code, [0, e.get("text", "")])
            c[0] += e.get("count", 0)
    n = max(1, len(results))
    return ", ".join("%s %s ×%s per run" % (k, v[1], fmt(v[0] / n)) for k, v in sorted(codes.items()))[:300]


def m(results, key):
    return med([r.get(key) for r in good(results, key)])


def is_lib(client):
    return client.startswith(LIB)


def peer_of(client, clients, prefix):
    """The peer row a library row is compared with: same suffix after the
    client name (", resumed" ...), else the first row of that peer."""
    suffix = client[len(LIB):].split(",", 1)
    suffix = ("," + suffix[1]) if len(suffix) > 1 else ""
    for c in clients:
        if c.startswith(prefix) and c.endswith(suffix):
            return c
    for c in clients:
        if c.startswith(prefix):
            return c
    return None


def md_row(cells):
    """One row of a Markdown table."""
    return "| " + " | ".join(cells) + " |"


def table_head(lines, head):
    """A Markdown table's heading row and the rule under it."""
    lines.append(md_row(head))
    lines.append("|" + "---|" * len(head))


def throughput_table(runs, bench, title, lines, has_wrk=True, conn_note=False):
    g = group(runs, bench)
    if not g:
        return
    lines.append("## " + title + "\n")
    head = ["scenario", "client", "q/s", "p50 µs", "p99 µs", "p99.9 µs", "CPU s / 1000 q", "errors",
            "q/s ÷ curl", "p99 ÷ curl"]
    if has_wrk:
        head += ["q/s ÷ wrk -t1", "q/s ÷ wrk"]
    if conn_note:
        head += ["q/s ÷ curl, same curves", "resumed (server)"]
    head += ["load"]
    table_head(lines, head)
    for scen, by_client in g.items():
        clients = list(by_client)
        for client in clients:
            res = by_client[client]
            qps = m(res, "qps")
            p99 = m(res, "p99_us")
            row = [scen, client]
            if qps is None:
                row += ["no answer"] + ["–"] * 4 + [error_summary(res)] + ["–", "–"]
                if has_wrk:
                    row += ["–", "–"]
            else:
                errs = med([r.get("errors", 0) for r in good(res, "qps")])
                row += [fmt(qps), fmt(m(res, "p50_us")), fmt(p99), fmt(m(res, "p999_us")),
                        fmt(m(res, "cpu_s_per_1000"), 3),
                        fmt(errs) + ((" (" + error_summary(res) + ")") if errs else "")]
                if is_lib(client):
                    pc = peer_of(client, clients, "curl")
                    row += [ratio(qps, m(by_client[pc], "qps")) if pc else "–",
                            ratio(p99, m(by_client[pc], "p99_us")) if pc else "–"]
                    if has_wrk:
                        row += [ratio(qps, m(by_client["wrk -t1"], "qps")) if "wrk -t1" in by_client else "–",
                                ratio(qps, m(by_client["wrk"], "qps")) if "wrk" in by_client else "–"]
                else:
                    row += ["", ""] + (["", ""] if has_wrk else [])
            if conn_note:
                same = [c for c in clients if c.startswith("curl") and ", curves " in c]
                if is_lib(client) and qps is not None and same and "full handshake" in client:
                    row += [ratio(qps, m(by_client[same[0]], "qps"))]
                else:
                    row += [""]
                tot_r = sum(r.get("server_sessions", {}).get("resumed", 0) for r in res)
                tot_f = sum(r.get("server_sessions", {}).get("full", 0) for r in res)
                row += ["%.0f %%" % (100.0 * tot_r / (tot_r + tot_f)) if tot_r + tot_f else "–"]
            row += [fmt(med([r.get("load") for r in res]), 1)]
            lines.append(md_row(row))
    lines.append("")


def fallback_table(runs, lines):
    g = group(runs, "fallback")
    if not g:
        return
    lines.append("## One slow server of two: the second attempt\n")
    lines.append("Latency per query; \"second-server queries per 100\" counts the queries that the second "
                 "server also received (the extra requests the second attempt costs), per 100 that the "
                 "first received.\n")
    head = ["scenario", "client", "q/s", "p50 µs", "p99 µs", "p99.9 µs", "errors",
            "second-server queries per 100", "p99 ÷ curl", "p99.9 ÷ curl"]
    table_head(lines, head)
    for scen, by_client in g.items():
        for client, res in by_client.items():
            row = [scen, client]
            qps = m(res, "qps")
            if qps is None:
                row += ["no answer"] + ["–"] * 3 + [error_summary(res)] + ["–", "–", "–"]
            else:
                errs = med([r.get("errors", 0) for r in good(res, "qps")])
                p99, p999 = m(res, "p99_us"), m(res, "p999_us")
                row += [fmt(qps), fmt(m(res, "p50_us")), fmt(p99), fmt(p999),
                        fmt(errs) + ((" (" + error_summary(res) + ")") if errs else ""),
                        fmt(m(res, "extra_per_100"), 2)]
                if is_lib(client) and "curl multi" in by_client:
                    row += [ratio(p99, m(by_client["curl multi"], "p99_us")),
                            ratio(p999, m(by_client["curl multi"], "p999_us"))]
                else:
                    row += ["", ""]
            lines.append(md_row(row))
    lines.append("")


def memory_table(runs, lines):
    g = group(runs, "memory")
    if not g:
        return
    lines.append("## Memory with queries held by the server\n")
    head = ["scenario", "client", "RSS before (MiB)", "RSS held (MiB)", "bytes / query", "answered ok",
            "server connections", "bytes/query ÷ curl"]
    table_head(lines, head)
    for scen, by_client in g.items():
        for client, res in by_client.items():
            b = m(res, "bytes_per_query")
            row = [scen, client]
            if b is None:
                row += ["–", "–", "no answer", error_summary(res), "–", "–"]
            else:
                okv = m(res, "ok")
                row += [fmt(m(res, "rss_base_kib") / 1024, 1), fmt(m(res, "rss_peak_kib") / 1024, 1), fmt(b),
                        fmt(okv) + ((" (" + error_summary(res) + ")") if error_summary(res) else ""),
                        fmt(m(res, "server_connections"))]
                if is_lib(client) and "curl multi" in by_client:
                    row += [ratio(b, m(by_client["curl multi"], "bytes_per_query"))]
                else:
                    row += [""]
            lines.append(md_row(row))
    lines.append("")


def lifecycle_tables(runs, lines):
    g = group(runs, "startup")
    if g:
        lines.append("## Start-up: first client to first answer\n")
        head = ["scenario", "client", "init ms", "first answer ms", "ms ÷ curl", "idle close ms"]
        table_head(lines, head)
        for scen, by_client in g.items():
            for client, res in by_client.items():
                fa = m(res, "first_answer_ms")
                row = [scen, client]
                if fa is None:
                    row += ["–", "no answer: " + error_summary(res), "–", "–"]
                else:
                    row += [fmt(m(res, "init_ms"), 2), fmt(fa, 2),
                            ratio(fa, m(by_client.get("curl", []), "first_answer_ms")) if is_lib(client) else "",
                            fmt(m(res, "idle_uninit_ms"), 2)]
                lines.append(md_row(row))
        lines.append("")
    g = group(runs, "uninit")
    if g:
        lines.append("## Close with queries in flight\n")
        head = ["scenario", "client", "close ms", "callbacks run", "ms ÷ curl", "codes delivered"]
        table_head(lines, head)
        for scen, by_client in g.items():
            for client, res in by_client.items():
                u = m(res, "uninit_ms")
                row = [scen, client]
                if u is None:
                    row += ["no answer: " + error_summary(res), "–", "–", "–"]
                else:
                    row += [fmt(u, 2), fmt(m(res, "answered")) if is_lib(client) else "(none: no callbacks)",
                            ratio(u, m(by_client.get("curl", []), "uninit_ms")) if is_lib(client) else "",
                            error_summary(res)]
                lines.append(md_row(row))
        lines.append("")


def idle_table(runs, lines):
    g = group(runs, "idle")
    if not g:
        return
    lines.append("## Idle clients: open, no queries\n")
    lines.append("Each client has had one answer (its kept-alive connection stays open); then no query "
                 "for the measured time. CPU is the whole process's (user + system) over that time.\n")
    head = ["scenario", "client", "measured s", "CPU ms", "CPU ms per s", "share of one CPU", "load"]
    table_head(lines, head)
    for scen, by_client in g.items():
        for client, res in by_client.items():
            row = [scen, client]
            cpu = m(res, "cpu_s")
            if cpu is None:
                row += ["–", "no answer: " + error_summary(res), "–", "–"]
            else:
                row += [fmt(m(res, "seconds"), 1), fmt(cpu * 1000, 2), fmt(m(res, "cpu_ms_per_s"), 3),
                        "%.4f %%" % (m(res, "cpu_ms_per_s") / 10.0)]
            row += [fmt(med([r.get("load") for r in res]), 1)]
            lines.append(md_row(row))
    lines.append("")


def goals_table(runs, lines):
    """The performance goals, each measured in this run."""
    def q(bench, scen, client, key="qps"):
        return m(group(runs, bench).get(scen, {}).get(client, []), key)

    rows = []

    def add(goal, parts, met):
        measured = "; ".join(p for p in parts if p)
        rows.append([goal, measured or "not measured", "–" if met is None else ("yes" if met else "no")])

    def rat(a, b):
        return a / b if a is not None and b else None

    for conc in (16, 128):
        scen = "%d in flight" % conc
        lib = q("plain", scen, "tarvex async")
        t1 = rat(lib, q("plain", scen, "wrk -t1"))
        cu = rat(lib, q("plain", scen, "curl multi"))
        add("callback thread on, plain keep-alive, %d in flight: ≥ 1.0× wrk -t1 and ≥ 2× libcurl" % conc,
            ["%.2f× wrk -t1" % t1 if t1 else "", "%.2f× libcurl" % cu if cu else ""],
            None if t1 is None or cu is None else (t1 >= 1.0 and cu >= 2.0))
    for conc in (16, 128):
        scen = "kept alive, %d in flight" % conc
        cu = rat(q("tls", scen, "tarvex async"), q("tls", scen, "curl multi"))
        add("TLS kept alive, %d in flight: ≥ 2× libcurl" % conc, ["%.2f× libcurl" % cu if cu else ""],
            None if cu is None else cu >= 2.0)
    cu = rat(q("plain", "1 in flight", "tarvex sync threads"), q("plain", "1 in flight", "curl multi"))
    add("sync asks, 1 in flight: ≥ 1.0× libcurl", ["%.2f× libcurl" % cu if cu else ""],
        None if cu is None else cu >= 1.0)
    cu = rat(q("tls", "kept alive, 1 in flight", "tarvex async"), q("tls", "kept alive, 1 in flight", "curl multi"))
    add("TLS kept alive, 1 in flight: ≥ 1.0× libcurl", ["%.2f× libcurl" % cu if cu else ""],
        None if cu is None else cu >= 1.0)
    for conc in (1, 16):
        scen = "new connection per query, %d in flight" % conc
        cu = rat(q("tls_connect", scen, "tarvex async, full handshake"),
                 q("tls_connect", scen, "curl multi, full handshake"))
        add("full handshakes per second, %d in flight, the machine's default configuration: ≥ 2× libcurl" % conc,
            ["%.2f× libcurl" % cu if cu else ""], None if cu is None else cu >= 2.0)
    for conc in (1, 16):
        scen = "new connection per query, %d in flight" % conc
        by = group(runs, "tls_connect").get(scen, {})
        same = [c for c in by if c.startswith("curl") and ", curves " in c]
        cu = rat(q("tls_connect", scen, "tarvex async, full handshake"),
                 m(by[same[0]], "qps") if same else None)
        add("full handshakes per second, %d in flight, libcurl given the library's curves (%s): reported" %
            (conc, same[0].split("curves ", 1)[1] if same else "–"),
            ["%.2f× libcurl" % cu if cu else ""], None)
    for scen, by_client in group(runs, "idle").items():
        for client, res in by_client.items():
            cpu = m(res, "cpu_s")
            add("idle host (%s, %s): no measurable CPU (≤ 1 ms over the time)" % (client, scen),
                ["%.2f ms CPU" % (cpu * 1000) if cpu is not None else ""],
                None if cpu is None else cpu <= 0.001)
    lib = q("plain", "16 in flight", "tarvex async", "cpu_s_per_1000")
    cur = q("plain", "16 in flight", "curl multi", "cpu_s_per_1000")
    cu = rat(lib, cur)
    add("CPU per query, plain, 16 in flight: ≤ 0.5× libcurl's",
        ["%.1f µs against %.1f µs: %.2f×" % (lib * 1000, cur * 1000, cu) if cu else ""],
        None if cu is None else cu <= 0.5)
    g = group(runs, "memory")
    b = None
    for scen, by_client in g.items():
        if "tarvex async" in by_client:
            b = m(by_client["tarvex async"], "bytes_per_query")
    add("bytes per query with 10 000 held: ≤ 3 KiB", ["%s bytes" % fmt(b) if b is not None else ""],
        None if b is None else b <= 3072)
    lines.append("## Goals\n")
    lines.append("Each row from this run's medians (the tables above).\n")
    lines.append("| goal | measured | met |")
    lines.append("|---|---|---|")
    for r in rows:
        lines.append(md_row(r))
    lines.append("")


def pick_round(results):
    """The round with the median throughput, for the plot."""
    ok = sorted(good(results, "qps"), key=lambda r: r["qps"])
    return ok[len(ok) // 2] if ok else None


def plot(runs, out):
    panels = []
    for bench, scen in (("plain", "16 in flight"), ("tls", "kept alive, 16 in flight")):
        g = group(runs, bench).get(scen)
        if not g:
            continue
        series = []
        for client, res in g.items():
            r = pick_round(res)
            if not r or "cdf" not in r:
                continue
            pts = [(p, v) for p, v in r["cdf"] if 0 < p < 100 and v > 0]
            if not pts:
                continue
            name = "%s-%s-%s" % (bench, client.replace(" ", "_").replace(",", ""), "cdf")
            path = os.path.join(out, name + ".dat")
            with open(path, "w") as f:
                for p, v in pts:
                    f.write("%g %g %g\n" % (p, 1.0 / (1.0 - p / 100.0), v))
            series.append((client, path))
        if series:
            panels.append(("%s, %s" % ("plain HTTP" if bench == "plain" else "TLS 1.2", scen), series))
    if not panels or not shutil.which("gnuplot"):
        return None
    png = os.path.join(out, "latency.png")
    gp = ['set terminal png size %d,600 noenhanced' % (700 * len(panels)),
          'set output "%s"' % png,
          "set logscale xy", "set grid", "set xrange [1:*]",
          'set xlabel "percentile"', 'set ylabel "latency (µs)"',
          'set xtics ("50%%" 2, "90%%" 10, "99%%" 100, "99.9%%" 1000, "99.99%%" 10000)',
          "set key top left",
          "set multiplot layout 1,%d" % len(panels)]
    for title, series in panels:
        gp.append('set title "%s"' % title)
        gp.append("plot " + ", ".join('"%s" using 2:3 with linespoints title "%s"' % (p, c) for c, p in series))
    gp.append("unset multiplot")
    script = os.path.join(out, "latency.gp")
    with open(script, "w") as f:
        f.write("\n".join(gp) + "\n")
    r = subprocess.run(["gnuplot", script], capture_output=True, text=True)
    if r.returncode != 0:
        sys.stderr.write("gnuplot: " + r.stderr)
        return None
    return png


def write(raw_path, out):
    with open(raw_path) as f:
        data = json.load(f)
    meta, runs = data["meta"], data["runs"]
    lines = ["# tarvex load benchmarks\n"]
    lines.append("Run %s to %s%s; %d CPUs; %d rounds of %g s (+%g s warm-up) per client and scenario, "
                 "clients alternating from round to round; medians over the rounds.\n" %
                 (meta["started"], meta["finished"], " (smoke round)" if meta["smoke"] else "",
                  meta["cpus"], meta["rounds"], meta["seconds"], meta["warmup"]))
    lines.append("Server: %s, 4 workers, on 127.0.0.1%s; `location = /q` answers %d bytes of JSON to a "
                 "%s-byte JSON query. Peers: %s; %s. CPU is the client process's own (user + system) "
                 "over the measured window; for wrk, its whole run. curl's multi interface runs on one "
                 "thread; the library has its I/O loop thread and, unless switched off (option 29), "
                 "its callback thread; `wrk` uses up to 8 threads and `wrk -t1` one, the fair ceiling of a client with one I/O loop. `load` is the machine's load average (other work included) as each client's runs ended, median over the rounds. Latency is per query, from "
                 "submission to the answer in the client's hands.\n" %
                 (meta.get("nginx", "nginx"), " in a private network namespace" if meta.get("netns") else "",
                  _answer_len(), "226", meta.get("curl", "libcurl"), " ".join(meta.get("wrk") or ["wrk"])))
    if "load_start" in meta:
        lines.append("Load average of the machine (other work included): %.1f at the start, %.1f at the end.\n" %
                     (meta["load_start"], meta.get("load_end", 0)))
    wl = meta.get("wake_latency")
    if wl:
        g0, g200 = wl.get("gap_0_us", {}), wl.get("gap_200_us", {})
        lines.append("A hand-off between two threads on this machine (bench/wake_latency, median round trip of "
                     "two hand-offs, the waiting thread asleep): %s µs through a mutex and condition variable, "
                     "%s µs through a socket pair in epoll and %s µs through an eventfd in epoll back to back; "
                     "%s µs, %s µs and %s µs when the other thread "
                     "has slept 200 µs before each round trip; %s µs with both threads spinning instead.\n" %
                     (fmt(g0.get("condvar"), 1), fmt(g0.get("socket"), 1), fmt(g0.get("eventfd"), 1),
                      fmt(g200.get("condvar"), 1), fmt(g200.get("socket"), 1), fmt(g200.get("eventfd"), 1),
                      fmt(g0.get("spin"), 2)))
    for n in meta.get("notes", []):
        lines.append("Note: %s\n" % n)
    throughput_table(runs, "plain", "Throughput and latency, plain HTTP with keep-alive", lines)
    throughput_table(runs, "tls", "Throughput and latency, TLS 1.2 over kept-alive connections", lines)
    throughput_table(runs, "tls_connect", "TLS 1.2, a new connection per query (server closes after each answer); "
                     "q/s = new connections per second", lines, has_wrk=False, conn_note=True)
    fallback_table(runs, lines)
    memory_table(runs, lines)
    lifecycle_tables(runs, lines)
    idle_table(runs, lines)
    png = plot(runs, out)
    if png:
        lines.append("## Latency distribution\n\n![latency](latency.png)\n")
    goals_table(runs, lines)
    with open(os.path.join(out, "REPORT.md"), "w") as f:
        f.write("\n".join(lines))


def _answer_len():
    try:
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        import run
        return len(run.ANSWER)
    except Exception:
        return 0


if __name__ == "__main__":
    write(sys.argv[1], sys.argv[2])
