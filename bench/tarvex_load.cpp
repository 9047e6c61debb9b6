// Load driver for the library, through its public header only.
//
//   --mode tput     queries kept in flight for a time: --api async (one
//                   client, callbacks submit the next query) or sync (--conc
//                   threads calling tarvex_ask_json)
//   --mode memory   --conc queries held by the server; resident memory
//   --mode startup  tarvex_init to the first answer
//   --mode uninit   tarvex_uninit of a client with --conc queries in flight
//   --mode bigbody  one query with a body of --body-mib MiB (64); resident
//                   memory before and at its peak while the query runs
//   --mode idle     --clients clients open (each after one answer), then no
//                   query for --seconds: the process's CPU over that time
// Common: --server 127.0.0.1:PORT, or --settings FILE (a settings file
// loaded by option 11, for example one with a "Servers" list: the client
// then has no fixed server and the first query waits for the library's
// first configuration pass), --path, --timeout-ms, --tls 0|1, --ca FILE,
// --session-cache 0|1, --callback-thread 0|1, --limit SECONDS (hard time limit of the process).
// Prints one line of JSON; a library error is reported with its code and
// text, never by hanging.
#include <tarvex.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "load_common.h"
#include "query_bodies.h"

namespace {

struct run_state {
    tarvex_client* client = nullptr;
    tarvex_query query{};
    std::string path;
    std::atomic<bool> stop{false};
    std::atomic<long> outstanding{0};
    std::atomic<uint64_t> window_start{~0ull};
    std::atomic<uint64_t> window_end{~0ull};
    std::atomic<uint64_t> in_window{0};
    std::atomic<uint64_t> answered{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> submit_errors{0};
    load::latency_log lat;
    load::error_tally errors;
    std::mutex lock;
    std::condition_variable drained;
    uint64_t deadline = ~0ull;
};

struct slot {
    run_state* st;
    uint64_t t0;
};

void slot_finished(run_state* st) {
    if (st->outstanding.fetch_sub(1) == 1) {
        std::lock_guard<std::mutex> g(st->lock);
        st->drained.notify_all();
    }
}

// Tallies one answer; true when it was a success.
bool take_answer(run_state* st, tarvex_response* r, uint64_t t0, uint64_t t1) {
    st->answered.fetch_add(1);
    bool ok = false;
    if (!r) {
        st->errors.add(12, "callback without a response");
    } else if (r->status != 0) {
        st->errors.add((long)r->status, tarvex_text(r->status));
    } else {
        ok = true;
        st->bytes.fetch_add(r->body_length);
        if (t0 >= st->window_start.load(std::memory_order_relaxed) &&
            t1 <= st->window_end.load(std::memory_order_relaxed)) {
            st->in_window.fetch_add(1, std::memory_order_relaxed);
            st->lat.record(t1 - t0);
        }
    }
    if (r) tarvex_free_response(r);
    return ok;
}

void on_answer(tarvex_response* r, void* arg);

// Submits the slot's next query, or ends the slot.
void submit_next(slot* s) {
    run_state* st = s->st;
    if (!st->stop.load(std::memory_order_relaxed) && load::now_ns() < st->deadline) {
        s->t0 = load::now_ns();
        int rc = tarvex_ask_json_async(st->client, &st->query, on_answer, s);
        if (rc == 0) return;
        st->submit_errors.fetch_add(1);
        st->errors.add(rc, tarvex_text((uint32_t)rc));
    }
    slot_finished(st);
}

void on_answer(tarvex_response* r, void* arg) {
    slot* s = (slot*)arg;
    take_answer(s->st, r, s->t0, load::now_ns());
    submit_next(s);
}

// Held queries: the callback only counts.
void on_held_answer(tarvex_response* r, void* arg) {
    run_state* st = (run_state*)arg;
    take_answer(st, r, 0, 0);
    slot_finished(st);
}

bool wait_drained(run_state* st, double seconds) {
    std::unique_lock<std::mutex> g(st->lock);
    return st->drained.wait_for(g, std::chrono::milliseconds((long)(seconds * 1000)),
                                [&] { return st->outstanding.load() == 0; });
}

std::string code_text(int rc) { return std::to_string(rc) + " " + tarvex_text((uint32_t)rc); }

// Process-wide options before the first client: the bootstrap server on
// loopback (so that the library's own configuration pass never leaves the
// machine), the CA file and the callback thread.
bool process_options(const load::args& a, load::report& rep) {
    int rc = tarvex_set_option(nullptr, TARVEX_OPT_BOOTSTRAP_SERVER, "127.0.0.1");
    if (rc != 0) rep.str("note_bootstrap", "option 6: " + code_text(rc));
    std::string settings = a.get("settings", "");
    if (!settings.empty()) {
        rc = tarvex_set_option(nullptr, TARVEX_OPT_CONFIG_FILE, settings.c_str());
        if (rc != 0) {
            rep.str("error", "option 11 (settings file " + settings + "): " + code_text(rc));
            return false;
        }
    }
    std::string ca = a.get("ca", "");
    if (!ca.empty()) {
        rc = tarvex_set_option(nullptr, TARVEX_OPT_CA_FILE, ca.c_str());
        if (rc != 0) {
            rep.str("error", "option 17 (CA file): " + code_text(rc));
            return false;
        }
    }
    if (a.values.count("callback-thread")) {
        rc = tarvex_set_option(nullptr, TARVEX_OPT_USE_CALLBACK_THREAD,
                               (uint32_t)a.num("callback-thread", 1));
        if (rc != 0) {
            rep.str("error", "option 29 (callback thread): " + code_text(rc));
            return false;
        }
    }
    return true;
}

bool client_options(tarvex_client* c, const load::args& a, load::report& rep) {
    int rc;
    if (!a.values.count("settings")) {
        std::string server = a.get("server", "127.0.0.1:80");
        rc = tarvex_set_option(c, TARVEX_OPT_FIXED_SERVER, server.c_str());
        if (rc != 0) {
            rep.str("error", "option 28 (fixed server " + server + "): " + code_text(rc));
            return false;
        }
    }
    rc = tarvex_set_option(c, TARVEX_OPT_SECURE_CONNECTION, (uint32_t)a.num("tls", 0));
    if (rc != 0) {
        rep.str("error", "option 1 (TLS): " + code_text(rc));
        return false;
    }
    return true;
}

void set_query(run_state& st, const std::string& path, uint32_t timeout_ms) {
    st.path = path;
    st.query.path = st.path.c_str();
    st.query.timeout_ms = timeout_ms;
    st.query.part_count = 1;
    st.query.part = k_query_body;
    st.query.length = (uint32_t)std::strlen(k_query_body);
}

// One synchronous query that must succeed before any load is put on.
bool first_answer(run_state& st, load::report& rep) {
    load::stage("first query");
    tarvex_response* r = nullptr;
    int rc = tarvex_ask_json(st.client, &st.query, &r);
    if (rc != 0) {
        rep.str("error", "first query: " + code_text(rc));
        rep.num("error_code", rc);
        return false;
    }
    if (r->body_length == 0) {
        rep.str("error", "first query: empty answer");
        tarvex_free_response(r);
        return false;
    }
    rep.num("answer_bytes", r->body_length);
    tarvex_free_response(r);
    return true;
}

void finish_tput(run_state& st, load::report& rep, double cpu) {
    double secs = (double)(st.window_end - st.window_start) / 1e9;
    uint64_t n = st.in_window.load();
    rep.num("seconds", secs);
    rep.num("queries", (double)n);
    rep.num("qps", secs > 0 ? (double)n / secs : 0);
    rep.num("cpu_s", cpu);
    rep.num("cpu_s_per_1000", n ? cpu * 1000.0 / (double)n : 0);
    rep.num("submit_errors", (double)st.submit_errors.load());
    rep.latencies(st.lat);
    rep.errors(st.errors);
}

int mode_tput(const load::args& a, load::report& rep, run_state& st) {
    long conc = a.num("conc", 1);
    double seconds = a.real("seconds", 2);
    double warmup = a.real("warmup", 0.5);
    std::string api = a.get("api", "async");
    rep.str("api", api);
    rep.num("conc", conc);
    st.lat.init((size_t)a.num("max-samples", 8000000));
    st.deadline = load::now_ns() + (uint64_t)((seconds + warmup + 5) * 1e9);

    std::vector<slot> slots((size_t)conc);
    std::vector<std::thread> threads;
    st.outstanding = conc;
    load::stage("load " + api);
    if (api == "async") {
        for (auto& s : slots) {
            s.st = &st;
            submit_next(&s);
        }
    } else {
        for (long i = 0; i < conc; ++i) {
            threads.emplace_back([&st] {
                while (!st.stop.load(std::memory_order_relaxed) && load::now_ns() < st.deadline) {
                    tarvex_response* r = nullptr;
                    uint64_t t0 = load::now_ns();
                    int rc = tarvex_ask_json(st.client, &st.query, &r);
                    uint64_t t1 = load::now_ns();
                    if (rc != 0) {
                        st.answered.fetch_add(1);
                        st.errors.add(rc, tarvex_text((uint32_t)rc));
                        if (rc == TARVEX_EINVAL || rc == TARVEX_ECANCELED) break;
                        continue;
                    }
                    take_answer(&st, r, t0, t1);
                }
                slot_finished(&st);
            });
        }
    }
    load::sleep_ms((int)(warmup * 1000));
    double cpu0 = load::cpu_seconds();
    auto threads0 = load::thread_cpu_seconds();
    st.window_start = load::now_ns();
    load::sleep_ms((int)(seconds * 1000));
    st.window_end = load::now_ns();
    double cpu1 = load::cpu_seconds();
    auto threads1 = load::thread_cpu_seconds();
    rep.raw("thread_cpu", load::thread_cpu_shares(threads0, threads1,
                                                  (double)(st.window_end - st.window_start) / 1e9));
    st.stop = true;
    load::stage("draining");
    bool drained = wait_drained(&st, 15);
    for (auto& t : threads) t.join();
    finish_tput(st, rep, cpu1 - cpu0);
    if (!drained) rep.str("warning", "queries still in flight 15 s after the end");
    return 0;
}

int mode_memory(const load::args& a, load::report& rep, run_state& st) {
    long n = a.num("conc", 10000);
    double hold = a.real("hold-seconds", 8);
    rep.num("conc", n);
    load::sleep_ms(200);
    long rss0 = load::rss_kib();
    set_query(st, a.get("path", "hold"), (uint32_t)((hold + 60) * 1000));
    load::stage("submitting held queries");
    uint64_t t0 = load::now_ns();
    st.outstanding = n;
    for (long i = 0; i < n; ++i) {
        int rc = tarvex_ask_json_async(st.client, &st.query, on_held_answer, &st);
        if (rc != 0) {
            st.submit_errors.fetch_add(1);
            st.errors.add(rc, tarvex_text((uint32_t)rc));
            slot_finished(&st);
        }
    }
    rep.num("submit_ms", (double)(load::now_ns() - t0) / 1e6);
    // Sample until shortly before the server starts answering.
    load::stage("holding");
    long peak = rss0;
    uint64_t until = t0 + (uint64_t)((hold - 0.7) * 1e9);
    while (load::now_ns() < until && st.answered.load() == 0) {
        long r = load::rss_kib();
        if (r > peak) peak = r;
        load::sleep_ms(50);
    }
    rep.num("answered_before_peak", (double)st.answered.load());
    load::stage("waiting for held answers");
    bool drained = wait_drained(&st, hold + 30);
    rep.num("rss_base_kib", rss0);
    rep.num("rss_peak_kib", peak);
    rep.num("bytes_per_query", (double)(peak - rss0) * 1024.0 / (double)n);
    rep.num("answered", (double)st.answered.load());
    rep.num("ok", (double)(st.answered.load() - st.errors.total.load() + st.submit_errors.load()));
    rep.num("all_s", (double)(load::now_ns() - t0) / 1e9);
    rep.errors(st.errors);
    if (!drained) rep.str("warning", "not every held query was answered");
    return 0;
}

int mode_bigbody(const load::args& a, load::report& rep, run_state& st) {
    const long mib = a.num("body-mib", 64);
    rep.num("conc", 1);
    rep.num("body_mib", (double)mib);
    // The body's pages are touched before the base is taken: what the base
    // holds is the host's own copy, the peak adds what the library needs.
    std::string body = "{\"q\":\"" + std::string((size_t)mib << 20, 'b') + "\"}";
    set_query(st, a.get("path", "sink"), (uint32_t)a.num("timeout-ms", 60000));
    st.query.part = body.data();
    st.query.length = (uint32_t)body.size();
    load::sleep_ms(200);
    long rss0 = load::rss_kib();
    std::atomic<bool> done{false};
    std::atomic<long> peak{rss0};
    std::thread sampler([&] {
        while (!done.load()) {
            long r = load::rss_kib();
            if (r > peak.load()) peak.store(r);
            load::sleep_ms(2);
        }
    });
    load::stage("one large body");
    uint64_t t0 = load::now_ns();
    tarvex_response* r = nullptr;
    int rc = tarvex_ask_json(st.client, &st.query, &r);
    double ms = (double)(load::now_ns() - t0) / 1e6;
    done.store(true);
    sampler.join();
    long r1 = load::rss_kib();
    if (r1 > peak.load()) peak.store(r1);
    if (r) tarvex_free_response(r);
    if (rc != 0) st.errors.add(rc, tarvex_text((uint32_t)rc));
    rep.num("query_ms", ms);
    rep.num("rss_base_kib", rss0);
    rep.num("rss_peak_kib", peak.load());
    rep.num("bytes_per_query", (double)(peak.load() - rss0) * 1024.0);
    rep.num("peak_over_body", (double)(peak.load() - rss0) / (double)(mib << 10));
    rep.num("answered", 1);
    rep.num("ok", rc == 0 ? 1 : 0);
    rep.errors(st.errors);
    return 0;
}

int mode_uninit(const load::args& a, load::report& rep, run_state& st) {
    long n = a.num("conc", 1000);
    rep.num("conc", n);
    set_query(st, a.get("path", "hold30"), 120000);
    st.outstanding = n;
    for (long i = 0; i < n; ++i) {
        int rc = tarvex_ask_json_async(st.client, &st.query, on_held_answer, &st);
        if (rc != 0) {
            st.errors.add(rc, tarvex_text((uint32_t)rc));
            slot_finished(&st);
        }
    }
    load::sleep_ms((int)a.num("settle-ms", 1000));
    rep.num("answered_before", (double)st.answered.load());
    load::stage("tarvex_uninit with queries in flight");
    uint64_t t0 = load::now_ns();
    tarvex_uninit(st.client);
    uint64_t t1 = load::now_ns();
    st.client = nullptr;
    rep.num("uninit_ms", (double)(t1 - t0) / 1e6);
    rep.num("answered", (double)st.answered.load());
    rep.errors(st.errors);
    return 0;
}

int mode_idle(const load::args& a, load::report& rep, run_state& st) {
    long n = a.num("clients", 4);
    double seconds = a.real("seconds", 10);
    rep.num("clients", n);
    // The first client has had its answer; the others each get one too, so
    // that every client holds a kept-alive connection while idle.
    std::vector<tarvex_client*> others;
    bool ready = true;
    for (long i = 1; i < n && ready; ++i) {
        tarvex_client* c = nullptr;
        int rc = tarvex_init(&c);
        if (rc != 0) {
            rep.str("error", "tarvex_init: " + code_text(rc));
            ready = false;
            break;
        }
        others.push_back(c);
        run_state one;
        one.client = c;
        set_query(one, st.path, st.query.timeout_ms);
        ready = client_options(c, a, rep) && first_answer(one, rep);
    }
    if (ready) {
        load::stage("idle");
        load::sleep_ms(500);
        // The per-thread snapshots read files: they stay outside the window.
        auto threads0 = load::thread_cpu_seconds();
        double cpu0 = load::cpu_seconds();
        uint64_t t0 = load::now_ns();
        load::sleep_ms((int)(seconds * 1000));
        uint64_t t1 = load::now_ns();
        double cpu1 = load::cpu_seconds();
        auto threads1 = load::thread_cpu_seconds();
        double secs = (double)(t1 - t0) / 1e9;
        rep.num("seconds", secs);
        rep.num("cpu_s", cpu1 - cpu0);
        rep.num("cpu_ms_per_s", secs > 0 ? (cpu1 - cpu0) * 1000.0 / secs : 0);
        rep.raw("thread_cpu", load::thread_cpu_shares(threads0, threads1, secs));
    }
    for (tarvex_client* c : others) tarvex_uninit(c);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    load::args a = load::parse_args(argc, argv);
    std::string mode = a.get("mode", "tput");
    load::hard_limit(a.real("limit", 60), "tarvex " + mode);
    load::report rep;
    rep.str("client", "tarvex");
    rep.str("mode", mode);
    rep.num("tls", a.num("tls", 0));

    run_state st;
    set_query(st, a.get("path", "q"), (uint32_t)a.num("timeout-ms", 10000));

    if (!process_options(a, rep)) {
        load::emit(rep);
        return 0;
    }
    load::stage("tarvex_init");
    uint64_t t0 = load::now_ns();
    int rc = tarvex_init(&st.client);
    uint64_t t1 = load::now_ns();
    if (rc != 0) {
        rep.str("error", "tarvex_init: " + code_text(rc));
        load::emit(rep);
        return 0;
    }
    if (!client_options(st.client, a, rep)) {
        tarvex_uninit(st.client);
        load::emit(rep);
        return 0;
    }
    uint64_t t2 = load::now_ns();
    bool ok = first_answer(st, rep);
    uint64_t t3 = load::now_ns();
    if (mode == "startup") {
        rep.num("init_ms", (double)(t1 - t0) / 1e6);
        rep.num("options_ms", (double)(t2 - t1) / 1e6);
        rep.num("first_answer_ms", (double)(t3 - t0) / 1e6);
    }
    // The session cache is switched after the first answer: the library
    // makes a new cache when it starts its TLS context, which the first TLS
    // connection does, so an earlier "off" would not last.
    if (ok && a.values.count("session-cache")) {
        rc = tarvex_set_option(nullptr, TARVEX_OPT_SESSION_CACHE,
                               (uint32_t)a.num("session-cache", 1));
        if (rc != 0) {
            rep.str("error", "option 33 (session cache): " + code_text(rc));
            ok = false;
        }
    }
    if (!ok) {
        tarvex_uninit(st.client);
        load::emit(rep);
        return 0;
    }
    if (mode == "tput") {
        mode_tput(a, rep, st);
    } else if (mode == "memory") {
        mode_memory(a, rep, st);
    } else if (mode == "uninit") {
        mode_uninit(a, rep, st);
    } else if (mode == "bigbody") {
        mode_bigbody(a, rep, st);
    } else if (mode == "idle") {
        mode_idle(a, rep, st);
    } else if (mode != "startup") {
        rep.str("error", "unknown mode " + mode);
    }
    if (st.client) {
        load::stage("tarvex_uninit");
        uint64_t u0 = load::now_ns();
        tarvex_uninit(st.client);
        if (mode == "startup") rep.num("idle_uninit_ms", (double)(load::now_ns() - u0) / 1e6);
    }
    load::emit(rep);
    return 0;
}
