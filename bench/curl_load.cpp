// Load driver for libcurl, the peer the library is measured against. The
// same modes and options as tarvex_load (--url in place of --server):
// the multi interface keeps --conc transfers in flight on one thread and
// re-adds each easy handle when its transfer ends, so its connection is
// reused from the multi handle's cache.
#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "load_common.h"
#include "query_bodies.h"

namespace {

struct transfer {
    CURL* easy = nullptr;
    std::string body;
    uint64_t t0 = 0;
};

struct settings {
    std::string url;
    std::string ca;
    bool tls = false;
    long session_cache = 1;
    std::string curves;  // key-exchange groups offered, empty: the TLS library's default
    long timeout_ms = 10000;
    curl_slist* headers = nullptr;
};

size_t on_data(char* p, size_t size, size_t n, void* arg) {
    transfer* t = (transfer*)arg;
    t->body.append(p, size * n);
    return size * n;
}

void setup_easy(transfer* t, const settings& s) {
    CURL* e = t->easy;
    curl_easy_setopt(e, CURLOPT_URL, s.url.c_str());
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, k_query_body);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, (long)std::strlen(k_query_body));
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, s.headers);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip,deflate");
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t);
    curl_easy_setopt(e, CURLOPT_PRIVATE, t);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, s.timeout_ms);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_1_1);
    if (s.tls) {
        curl_easy_setopt(e, CURLOPT_SSLVERSION,
                         (long)(CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_TLSv1_2));
        curl_easy_setopt(e, CURLOPT_CAINFO, s.ca.c_str());
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, s.session_cache);
        if (!s.curves.empty()) curl_easy_setopt(e, CURLOPT_SSL_EC_CURVES, s.curves.c_str());
    }
}

struct driver {
    settings s;
    CURLM* multi = nullptr;
    std::vector<transfer> transfers;
    load::latency_log lat;
    load::error_tally errors;
    uint64_t window_start = ~0ull, window_end = ~0ull;
    uint64_t in_window = 0, answered = 0, bytes = 0;
    bool stop = false;
    long live = 0;
};

// Tallies one finished transfer; true when it was a success.
bool take_done(driver& d, transfer* t, CURLcode res, uint64_t t1) {
    d.answered++;
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    if (res != CURLE_OK) {
        d.errors.add(res, curl_easy_strerror(res));
        return false;
    }
    if (code != 200) {
        d.errors.add(100000 + code, "HTTP status");
        return false;
    }
    d.bytes += t->body.size();
    if (t->t0 >= d.window_start && t1 <= d.window_end) {
        d.in_window++;
        d.lat.record(t1 - t->t0);
    }
    return true;
}

void start(driver& d, transfer* t) {
    t->body.clear();
    t->t0 = load::now_ns();
    CURLMcode mc = curl_multi_add_handle(d.multi, t->easy);
    if (mc != CURLM_OK) {
        d.errors.add(200000 + mc, curl_multi_strerror(mc));
        d.live--;
    }
}

// Runs the multi handle once: waits up to wait_ms, ends transfers, and
// restarts them unless the driver is stopping or restart is false.
void pump(driver& d, int wait_ms, bool restart) {
    int running = 0;
    curl_multi_perform(d.multi, &running);
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(d.multi, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        transfer* t = nullptr;
        curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, (char**)&t);
        CURLcode res = m->data.result;
        uint64_t t1 = load::now_ns();
        curl_multi_remove_handle(d.multi, t->easy);
        take_done(d, t, res, t1);
        if (restart && !d.stop) {
            start(d, t);
        } else {
            d.live--;
        }
    }
    if (d.live > 0) curl_multi_poll(d.multi, nullptr, 0, wait_ms, nullptr);
}

void make_transfers(driver& d, long n) {
    d.transfers.resize((size_t)n);
    for (auto& t : d.transfers) {
        t.easy = curl_easy_init();
        setup_easy(&t, d.s);
    }
}

void free_transfers(driver& d) {
    for (auto& t : d.transfers) {
        curl_multi_remove_handle(d.multi, t.easy);
        curl_easy_cleanup(t.easy);
    }
    d.transfers.clear();
}

int mode_tput(const load::args& a, load::report& rep, driver& d) {
    long conc = a.num("conc", 1);
    double seconds = a.real("seconds", 2);
    double warmup = a.real("warmup", 0.5);
    rep.str("api", "multi");
    rep.num("conc", conc);
    d.lat.init((size_t)a.num("max-samples", 8000000));
    curl_multi_setopt(d.multi, CURLMOPT_MAXCONNECTS, conc);
    make_transfers(d, conc);
    d.live = conc;
    load::stage("load multi");
    uint64_t begin = load::now_ns();
    for (auto& t : d.transfers) start(d, &t);
    uint64_t ws = begin + (uint64_t)(warmup * 1e9), we = ws + (uint64_t)(seconds * 1e9);
    uint64_t drain_end = we + (uint64_t)15e9;
    double cpu0 = 0, cpu1 = 0;
    bool in = false, out = false;
    while (d.live > 0 && load::now_ns() < drain_end) {
        uint64_t now = load::now_ns();
        if (!in && now >= ws) {
            in = true;
            cpu0 = load::cpu_seconds();
            d.window_start = now;
        }
        if (in && !out && now >= we) {
            out = true;
            cpu1 = load::cpu_seconds();
            d.window_end = now;
            d.stop = true;
            load::stage("draining");
        }
        pump(d, 5, true);
    }
    if (!out) {
        cpu1 = load::cpu_seconds();
        d.window_end = load::now_ns();
        if (d.window_start == ~0ull) d.window_start = d.window_end;
    }
    double secs = (double)(d.window_end - d.window_start) / 1e9;
    rep.num("seconds", secs);
    rep.num("queries", (double)d.in_window);
    rep.num("qps", secs > 0 ? (double)d.in_window / secs : 0);
    rep.num("cpu_s", cpu1 - cpu0);
    rep.num("cpu_s_per_1000", d.in_window ? (cpu1 - cpu0) * 1000.0 / (double)d.in_window : 0);
    rep.latencies(d.lat);
    rep.errors(d.errors);
    if (d.live > 0) rep.str("warning", "transfers still running 15 s after the end");
    free_transfers(d);
    return 0;
}

int mode_memory(const load::args& a, load::report& rep, driver& d) {
    long n = a.num("conc", 10000);
    double hold = a.real("hold-seconds", 8);
    rep.num("conc", n);
    d.s.timeout_ms = (long)((hold + 60) * 1000);
    load::sleep_ms(200);
    long rss0 = load::rss_kib();
    load::stage("submitting held transfers");
    uint64_t t0 = load::now_ns();
    make_transfers(d, n);
    d.live = n;
    for (auto& t : d.transfers) start(d, &t);
    rep.num("submit_ms", (double)(load::now_ns() - t0) / 1e6);
    load::stage("holding");
    long peak = rss0;
    uint64_t until = t0 + (uint64_t)((hold - 0.7) * 1e9);
    uint64_t last_sample = 0;
    while (load::now_ns() < until && d.answered == 0) {
        pump(d, 20, false);
        if (load::now_ns() - last_sample > 50000000ull) {
            long r = load::rss_kib();
            if (r > peak) peak = r;
            last_sample = load::now_ns();
        }
    }
    rep.num("answered_before_peak", (double)d.answered);
    load::stage("waiting for held answers");
    uint64_t limit = load::now_ns() + (uint64_t)((hold + 30) * 1e9);
    while (d.live > 0 && load::now_ns() < limit) pump(d, 50, false);
    rep.num("rss_base_kib", rss0);
    rep.num("rss_peak_kib", peak);
    rep.num("bytes_per_query", (double)(peak - rss0) * 1024.0 / (double)n);
    rep.num("answered", (double)d.answered);
    rep.num("ok", (double)(d.answered - d.errors.total.load()));
    rep.num("all_s", (double)(load::now_ns() - t0) / 1e9);
    rep.errors(d.errors);
    if (d.live > 0) rep.str("warning", "not every held transfer was answered");
    free_transfers(d);
    return 0;
}

int mode_uninit(const load::args& a, load::report& rep, driver& d) {
    long n = a.num("conc", 1000);
    rep.num("conc", n);
    d.s.timeout_ms = 120000;
    make_transfers(d, n);
    d.live = n;
    for (auto& t : d.transfers) start(d, &t);
    uint64_t until = load::now_ns() + (uint64_t)(a.num("settle-ms", 1000) * 1000000ull);
    while (load::now_ns() < until) pump(d, 20, false);
    rep.num("answered_before", (double)d.answered);
    load::stage("cleanup with transfers in flight");
    uint64_t t0 = load::now_ns();
    free_transfers(d);
    curl_multi_cleanup(d.multi);
    d.multi = nullptr;
    curl_global_cleanup();
    rep.num("uninit_ms", (double)(load::now_ns() - t0) / 1e6);
    rep.errors(d.errors);
    return 0;
}

int mode_startup(load::report& rep, driver& d) {
    load::stage("first transfer");
    uint64_t t0 = load::now_ns();
    curl_global_init(CURL_GLOBAL_ALL);
    transfer t;
    t.easy = curl_easy_init();
    uint64_t t1 = load::now_ns();
    setup_easy(&t, d.s);
    CURLcode res = curl_easy_perform(t.easy);
    uint64_t t2 = load::now_ns();
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    if (res != CURLE_OK || code != 200) {
        rep.str("error", std::string("first transfer: ") + curl_easy_strerror(res) + ", HTTP " +
                             std::to_string(code));
    } else {
        rep.num("answer_bytes", (double)t.body.size());
    }
    rep.num("init_ms", (double)(t1 - t0) / 1e6);
    rep.num("first_answer_ms", (double)(t2 - t0) / 1e6);
    uint64_t u0 = load::now_ns();
    curl_easy_cleanup(t.easy);
    curl_global_cleanup();
    rep.num("idle_uninit_ms", (double)(load::now_ns() - u0) / 1e6);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    load::args a = load::parse_args(argc, argv);
    std::string mode = a.get("mode", "tput");
    load::hard_limit(a.real("limit", 60), "curl " + mode);
    load::report rep;
    rep.str("client", "curl");
    rep.str("mode", mode);
    rep.num("tls", a.num("tls", 0));

    driver d;
    d.s.url = a.get("url", "http://127.0.0.1/q");
    d.s.ca = a.get("ca", "");
    d.s.tls = a.num("tls", 0) != 0;
    d.s.session_cache = a.num("session-cache", 1);
    d.s.curves = a.get("curves", "");
    if (!d.s.curves.empty()) rep.str("curves", d.s.curves);
    d.s.timeout_ms = a.num("timeout-ms", 10000);
    d.s.headers = curl_slist_append(nullptr, "Content-Type: application/json");
    d.s.headers = curl_slist_append(d.s.headers, "Expect:");

    if (mode == "startup") {
        mode_startup(rep, d);
    } else {
        curl_global_init(CURL_GLOBAL_ALL);
        d.multi = curl_multi_init();
        if (mode == "tput") {
            mode_tput(a, rep, d);
        } else if (mode == "memory") {
            mode_memory(a, rep, d);
        } else if (mode == "uninit") {
            mode_uninit(a, rep, d);
        } else {
            rep.str("error", "unknown mode " + mode);
        }
        if (d.multi) {
            curl_multi_cleanup(d.multi);
            curl_global_cleanup();
        }
    }
    curl_slist_free_all(d.s.headers);
    load::emit(rep);
    return 0;
}
