// Calls that race tarvex_uninit on their handle, and configuration passes
// that a slow peer would hold without end.
//
// A call already inside the library when tarvex_uninit begins finishes
// before the client is freed (a parked ask returns 125 at once), a call
// that comes later is refused with 125, and no peer holds an ask, a pass
// or tarvex_uninit for longer than their budgets. Races run under
// AddressSanitizer and ThreadSanitizer as well.
#if !defined(_WIN32)
#  include <gtest/gtest.h>

#  include <arpa/inet.h>
#  include <netinet/in.h>
#  include <poll.h>
#  include <sys/socket.h>
#  include <unistd.h>

#  include <atomic>
#  include <chrono>
#  include <cstdio>
#  include <cstdlib>
#  include <cstring>
#  include <memory>
#  include <mutex>
#  include <random>
#  include <string>
#  include <thread>
#  include <vector>

#  include "config/server_config.h"
#  include "config/server_config_slots.h"
#  include "config/settings_block.h"
#  include "discovery/config_pass.h"
#  include "discovery/config_session.h"
#  include "discovery/config_sources.h"
#  include "discovery/server_record.h"
#  include "discovery/testing.h"
#  include "engine/config_install.h"
#  include "engine/config_waiter.h"
#  include "runtime/runtime.h"
#  include "support/eventually.h"
#  include "support/library_state.h"
#  include "support/scratch_dir.h"
#  include "support/test_service.h"
#  include "support/upload_probe.h"
#  include "tarvex.h"
#  include "transport/testing.h"

namespace {

using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

#  if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#  else
constexpr bool kSanitized = false;
#  endif

long ms_since(clock_type::time_point t) {
    return (long)std::chrono::duration_cast<milliseconds>(clock_type::now() - t).count();
}

u32 ignore_event_post(u32) { return 0; }

bool defined_code(int code) { return std::string(tarvex_text((uint32_t)code)) != "?"; }

bool runtime_stopping() {
    os_lock_enter(global_lock);
    bool stopping = (global_flags & RUNTIME_STOPPING) != 0;
    os_lock_leave(global_lock);
    return stopping;
}

bool pass_pending() {
    os_lock_enter(global_lock);
    bool pending = (global_flags & RUNTIME_CONFIG_PASS) != 0;
    os_lock_leave(global_lock);
    return pending;
}

bool ask_parked() {
    os_lock_enter(global_lock);
    bool parked = !list_empty(&config_waiters);
    os_lock_leave(global_lock);
    return parked;
}

// A pass body that holds the pass until the test lets it go or the
// runtime stops, as a pass with a slow peer would; it then fails with 107.
std::atomic<bool> body_entered{false};
std::atomic<bool> body_release{false};
u32 holding_body(config_session*) {
    body_entered = true;
    auto start = clock_type::now();
    while (!body_release.load() && !runtime_stopping() && ms_since(start) < 20000)
        std::this_thread::sleep_for(milliseconds(2));
    return TARVEX_ENOTCONN;
}

uint32_t uploads_pending(tarvex_client* client) {
    uint32_t n = 0;
    if (tarvex_get_option(client, TARVEX_OPT_UPLOADS_PENDING, &n) != 0) return 0;
    return n;
}

class UninitRace : public ::testing::Test {
protected:
    static TestService* service;
    static void SetUpTestSuite() {
        test_library_attach();
        slot_test_set_event_post(ignore_event_post);
        service = new TestService;
        ASSERT_TRUE(service->start(test_service_script()));
    }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
        slot_test_set_event_post(nullptr);
    }
    void SetUp() override {
        ASSERT_TRUE(service->reset());
        test_settings_reset();
        os_lock_enter(global_lock);
        process_settings.use_last_ip = 0;
        last_config_status = 0;
        os_lock_leave(global_lock);
        test_configs_drop();
        body_entered = false;
        body_release = false;
        server = "127.0.0.1:" + std::to_string(service->port());
    }
    void TearDown() override {
        body_release = true;
        EXPECT_TRUE(eventually([] { return !pass_pending(); }, milliseconds(20000)));
        config_pass_test_set_body(nullptr);
        config_events_test_record(0);
        test_configs_drop();
        test_settings_reset();
    }
    // Passes run from here on, with the body given.
    static void passes_with(config_pass_test_fn body) {
        config_pass_test_set_body(body);
        config_events_test_stop();
    }
    std::string server;
};

TestService* UninitRace::service = nullptr;

// An ask parked for the first configuration pass when its client is
// closed returns 125 at once, while the pass still runs; with another
// client alive (the pass goes on) and without (the runtime stops, which
// ends the pass).
TEST_F(UninitRace, AskParkedForAPassReturns125WhenItsClientCloses) {
    for (bool other_alive : {true, false}) {
        SCOPED_TRACE(other_alive ? "another client alive" : "the only client");
        body_entered = false;
        body_release = false;
        passes_with(holding_body);
        tarvex_client* other = nullptr;
        if (other_alive) {
            ASSERT_EQ(0, tarvex_init(&other));
        }
        tarvex_client* client = nullptr;
        ASSERT_EQ(0, tarvex_init(&client));
        ASSERT_TRUE(eventually([] { return body_entered.load(); }, milliseconds(10000)));

        std::atomic<int> ask_rc{-1};
        std::atomic<bool> ask_done{false};
        std::thread asker([&] {
            tarvex_response* out = nullptr;
            tarvex_query q = {};
            q.path = "/parked";  // no budget: the wait for the pass has no limit of its own
            ask_rc = tarvex_ask(client, &q, &out);
            tarvex_free_response(out);
            ask_done = true;
        });
        ASSERT_TRUE(eventually(ask_parked, milliseconds(10000)));
        tarvex_uninit(client);
        // The pass is held until the body is let go (or the runtime stops).
        bool returned_during_pass =
            eventually([&] { return ask_done.load(); }, milliseconds(5000));
        body_release = true;
        asker.join();
        EXPECT_TRUE(returned_during_pass) << "the ask stayed parked after its client closed";
        EXPECT_EQ(ask_rc.load(), TARVEX_ECANCELED);
        if (other) tarvex_uninit(other);
        EXPECT_TRUE(eventually([] { return !pass_pending(); }, milliseconds(20000)));
    }
}

// An ask's wait for a pass lasts at most the ask's own budget: 110 then.
TEST_F(UninitRace, AskWaitForAPassIsBoundedByItsBudget) {
    passes_with(holding_body);
    tarvex_client* client = nullptr;
    ASSERT_EQ(0, tarvex_init(&client));
    ASSERT_TRUE(eventually([] { return body_entered.load(); }, milliseconds(10000)));
    tarvex_query q = {};
    q.path = "/bounded";
    q.timeout_ms = 300;
    tarvex_response* out = nullptr;
    auto start = clock_type::now();
    int rc = tarvex_ask(client, &q, &out);
    long took = ms_since(start);
    bool pass_still_held = pass_pending();
    body_release = true;
    EXPECT_EQ(rc, TARVEX_ETIMEDOUT);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(pass_still_held) << "the ask returned only after the pass (" << took << " ms)";
    EXPECT_GE(took, 250);
    tarvex_uninit(client);
}

// A synchronous upload whose transfer is under way when another thread
// closes the client: tarvex_uninit returns only after the upload call has
// ended (its last event, delivered inside the call, has been seen).
TEST_F(UninitRace, SyncUploadInFlightEndsBeforeUninitReturns) {
    ASSERT_TRUE(service->script("/veldrane/manager", R"({"action": "upload_manager"})"));
    ASSERT_TRUE(service->script("/upload", R"({"action": "upload_host", "delay_ms": 600})"));
    tarvex_client* client = nullptr;
    ASSERT_EQ(0, tarvex_init(&client));
    ASSERT_EQ(0, tarvex_set_option(client, TARVEX_OPT_FIXED_SERVER, server.c_str()));
    upload_test_config_install(0);
    std::string data = upload_test_bytes(50000, 7);
    UploadProbe probe;
    std::atomic<int> rc{-1};
    std::atomic<bool> returned{false};
    std::thread uploader([&] {
        tarvex_upload_mem_desc d = {};
        d.service = "svc";
        d.data = (const uint8_t*)data.data();
        d.size = data.size();
        rc = tarvex_mem_upload(client, &d, UploadProbe::callback, &probe);
        returned = true;
    });
    ASSERT_TRUE(probe.wait_stage(TARVEX_UPLOAD_STAGE_TRANSFER, 10000));
    tarvex_uninit(client);
    std::vector<upload_seen> seen = probe.got();
    uploader.join();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().stage, (uint32_t)TARVEX_UPLOAD_STAGE_DONE)
        << "tarvex_uninit returned while the upload was inside: " << probe.course();
    EXPECT_TRUE(rc.load() == 0 || rc.load() == TARVEX_ECANCELED) << rc.load();
}

// Whether this process holds a descriptor open on the file.
bool file_open_here(const std::string& path) {
    char want[4096];
    if (!realpath(path.c_str(), want)) return false;
    for (int fd = 0; fd < 4096; fd++) {
        char link[64], target[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (strcmp(target, want) == 0) return true;
    }
    return false;
}

// A file upload still hashing its file when another thread closes the
// client: the call finishes first (the job, which holds the file open, is
// gone when tarvex_uninit returns), refused (125) or, when it was queued,
// reported once with a final event of 125; the asynchronous and the
// synchronous form.
TEST_F(UninitRace, UploadStillHashingFinishesBeforeUninitReturns) {
    ASSERT_TRUE(service->script("/veldrane/manager", R"({"action": "upload_manager"})"));
    ASSERT_TRUE(service->script("/upload", R"({"action": "upload_host"})"));
    upload_test_config_install(0);
    ScratchDir scratch;
    std::string path = scratch.path("big");
    write_file(path, upload_test_bytes(kSanitized ? (24u << 20) : (96u << 20), 3));
    for (bool async : {true, false}) {
        SCOPED_TRACE(async ? "asynchronous" : "synchronous");
        tarvex_client* client = nullptr;
        ASSERT_EQ(0, tarvex_init(&client));
        ASSERT_EQ(0, tarvex_set_option(client, TARVEX_OPT_FIXED_SERVER, server.c_str()));
        UploadProbe probe;
        std::atomic<int> rc{-1};
        std::atomic<bool> returned{false};
        std::thread uploader([&] {
            tarvex_upload_file_desc d = {};
            d.service = "svc";
            d.path = path.c_str();
            rc = async ? tarvex_file_upload_async(client, &d, UploadProbe::callback, &probe)
                       : tarvex_file_upload(client, &d, UploadProbe::callback, &probe);
            returned = true;
        });
        // The job exists (and counts) before its file is hashed.
        ASSERT_TRUE(eventually([&] { return returned.load() || uploads_pending(client) != 0; },
                               milliseconds(10000)));
        bool hashing = !returned.load();
        tarvex_uninit(client);
        bool job_left = !file_open_here(path);
        uploader.join();
        EXPECT_TRUE(hashing) << "the file was hashed before the close: make it larger";
        EXPECT_TRUE(job_left) << "tarvex_uninit returned while the upload was inside";
        if (rc.load() == 0) {
            ASSERT_TRUE(probe.wait_final());
            EXPECT_EQ(probe.got().back().status, (uint32_t)TARVEX_ECANCELED) << probe.course();
        } else {
            EXPECT_EQ(rc.load(), TARVEX_ECANCELED);
        }
    }
}

// tarvex_uninit called from a synchronous upload's own stage callback, on
// the thread whose upload call is still inside: it waits neither for that
// call nor, with option 23, for that upload (neither could end before it
// returns); the upload call finishes afterwards and the client goes when
// it has left.
TEST_F(UninitRace, UninitFromTheCallbackOfItsOwnSyncUploadReturns) {
    ASSERT_TRUE(service->script("/veldrane/manager", R"({"action": "upload_manager"})"));
    ASSERT_TRUE(service->script("/upload", R"({"action": "upload_host"})"));
    std::string data = upload_test_bytes(4000, 9);
    for (uint32_t wait_for_uploads : {0u, 1u}) {
        SCOPED_TRACE(wait_for_uploads ? "with option 23" : "without option 23");
        tarvex_client* client = nullptr;
        ASSERT_EQ(0, tarvex_init(&client));
        ASSERT_EQ(0, tarvex_set_option(client, TARVEX_OPT_FIXED_SERVER, server.c_str()));
        ASSERT_EQ(0, tarvex_set_option(client, TARVEX_OPT_WAIT_FOR_UPLOADS, wait_for_uploads));
        upload_test_config_install(0);
        UploadProbe probe;
        std::atomic<bool> closed{false};
        probe.on_event = [&](const tarvex_upload_event* ev) {
            if (ev->stage == TARVEX_UPLOAD_STAGE_REGISTERED && !closed.exchange(true))
                tarvex_uninit(client);
        };
        std::atomic<int> rc{-1};
        std::atomic<bool> returned{false};
        std::thread uploader([&] {
            tarvex_upload_mem_desc d = {};
            d.service = "svc";
            d.data = (const uint8_t*)data.data();
            d.size = data.size();
            rc = tarvex_mem_upload(client, &d, UploadProbe::callback, &probe);
            returned = true;
        });
        if (!eventually([&] { return returned.load(); }, milliseconds(20000))) {
            ADD_FAILURE() << "tarvex_uninit in the upload's callback waits for its own call";
            fprintf(stderr, "the upload call did not return\n");
            std::_Exit(1);
        }
        uploader.join();
        EXPECT_TRUE(closed.load());
        EXPECT_TRUE(defined_code(rc.load())) << rc.load();
    }
}

// tarvex_uninit from a query callback (on the library's own thread, where
// it does not wait) while another thread's synchronous upload is inside on
// the same client: the client goes only when the upload call has left.
struct callback_close {
    tarvex_client* client;
    std::atomic<bool> closed{false};
};
void close_in_callback(tarvex_response* resp, void* arg) {
    callback_close* c = (callback_close*)arg;
    tarvex_free_response(resp);
    tarvex_uninit(c->client);
    c->closed = true;
}

TEST_F(UninitRace, UninitInACallbackWhileAnotherThreadsUploadIsInside) {
    ASSERT_TRUE(service->script("/veldrane/manager", R"({"action": "upload_manager"})"));
    ASSERT_TRUE(service->script("/upload", R"({"action": "upload_host", "delay_ms": 600})"));
    ASSERT_TRUE(service->set_default(R"({"status": 200, "body_json": {"ok": 1}})"));
    tarvex_client* keep = nullptr;  // the library's threads stay up
    ASSERT_EQ(0, tarvex_init(&keep));
    tarvex_client* client = nullptr;
    ASSERT_EQ(0, tarvex_init(&client));
    ASSERT_EQ(0, tarvex_set_option(client, TARVEX_OPT_FIXED_SERVER, server.c_str()));
    upload_test_config_install(0);
    std::string data = upload_test_bytes(20000, 5);
    UploadProbe probe;
    std::atomic<int> rc{-1};
    std::thread uploader([&] {
        tarvex_upload_mem_desc d = {};
        d.service = "svc";
        d.data = (const uint8_t*)data.data();
        d.size = data.size();
        rc = tarvex_mem_upload(client, &d, UploadProbe::callback, &probe);
    });
    ASSERT_TRUE(probe.wait_stage(TARVEX_UPLOAD_STAGE_TRANSFER, 10000));
    callback_close c;
    c.client = client;
    tarvex_query q = {};
    q.path = "/close-from-callback";
    q.timeout_ms = 5000;
    ASSERT_EQ(0, tarvex_ask_async(client, &q, close_in_callback, &c));
    EXPECT_TRUE(eventually([&] { return c.closed.load(); }, milliseconds(10000)));
    uploader.join();
    EXPECT_TRUE(defined_code(rc.load())) << rc.load();
    ASSERT_TRUE(probe.wait_final());
    tarvex_uninit(keep);
}

// A name server on 127.0.0.1 that answers every A query with 127.0.0.1,
// each answer delay_ms after its query.
class SlowNameServer {
public:
    bool start(int delay_ms) {
        delay_ms_ = delay_ms;
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || bind(fd_, (sockaddr*)&a, sizeof a) != 0 ||
            getsockname(fd_, (sockaddr*)&a, &len) != 0)
            return false;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
        return true;
    }
    ~SlowNameServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    int port() const { return port_; }
    std::atomic<int> queries{0};
    std::atomic<long long> answered_at{0};  // steady clock, ns: the last answer sent

private:
    void serve() {
        while (!stop_) {
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            unsigned char q[512];
            sockaddr_in from = {};
            socklen_t flen = sizeof from;
            ssize_t n = recvfrom(fd_, q, sizeof q, 0, (sockaddr*)&from, &flen);
            if (n < 12) continue;
            queries++;
            size_t end = 12;
            while (end < (size_t)n && q[end] != 0) end += (size_t)q[end] + 1;
            end += 5;  // the root label, the type and the class
            if (end > (size_t)n) continue;
            std::string r((const char*)q, end);
            r[2] = (char)0x81;
            r[3] = (char)0x80;
            r[6] = 0, r[7] = 1;                               // one answer
            for (int i = 8; i < 12; i++) r[(size_t)i] = 0;  // no other records
            const unsigned char answer[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 127, 0, 0, 1};
            r.append((const char*)answer, sizeof answer);
            for (int waited = 0; waited < delay_ms_ && !stop_; waited += 10)
                std::this_thread::sleep_for(milliseconds(10));
            answered_at = clock_type::now().time_since_epoch().count();
            sendto(fd_, r.data(), r.size(), 0, (sockaddr*)&from, flen);
        }
    }
    int fd_ = -1;
    int port_ = 0;
    int delay_ms_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Option 28 with a name that takes a second to resolve, set while another
// thread closes the client: the setter finishes first, after the name
// server's answer (125: the client closed meanwhile keeps no new server).
TEST_F(UninitRace, FixedServerSetDuringUninitFinishesFirst) {
    SlowNameServer names;
    ASSERT_TRUE(names.start(1000));
    ScratchDir scratch;
    write_file(scratch.path("resolv.conf"),
               "nameserver 127.0.0.1:" + std::to_string(names.port()) + "\n");
    resolver_test_set_conf_path(scratch.path("resolv.conf").c_str());
    tarvex_client* client = nullptr;
    ASSERT_EQ(0, tarvex_init(&client));
    std::atomic<int> rc{-1};
    std::atomic<bool> returned{false};
    std::thread setter([&] {
        rc = tarvex_set_option(client, TARVEX_OPT_FIXED_SERVER, "slow.tarvex.test:8080");
        returned = true;
    });
    ASSERT_TRUE(eventually([&] { return names.queries.load() > 0; }, milliseconds(10000)));
    tarvex_uninit(client);
    // The setter cannot leave before the answer reached it.
    long long uninit_returned = clock_type::now().time_since_epoch().count();
    long long answered = names.answered_at.load();
    setter.join();
    resolver_test_set_conf_path(nullptr);
    EXPECT_TRUE(answered != 0 && answered <= uninit_returned)
        << "tarvex_uninit returned while the setter was inside";
    EXPECT_EQ(rc.load(), TARVEX_ECANCELED);
}


// The stress run: 32 threads, each with a client of its own (closed and
// made anew at random), ask asynchronously and synchronously, push, upload
// memory blobs both ways and close their clients at random moments, while
// the asynchronous work is in flight and, at the start of each round,
// while the round's first configuration pass still runs (no configuration
// is installed until it ends). A close may also race an ask of a second
// thread that is parked for that pass. Every call returns a code with a
// meaning, every asynchronous ask queued is delivered once and every
// asynchronous upload accepted reports one final event.
std::atomic<int> stress_pass_port{0};
u32 stress_pass_body(config_session*) {
    // Held for a while, as a pass with real exchanges is; the stop breaks it.
    auto start = clock_type::now();
    while (ms_since(start) < 40 && !runtime_stopping()) std::this_thread::sleep_for(milliseconds(2));
    if (runtime_stopping()) return TARVEX_ECANCELED;
    server_config* config = server_config_new();
    if (!config) return TARVEX_ENOMEM;
    endpoint ep = {};
    ep.host = (char*)"127.0.0.1";
    ep.host_length = 9;
    ep.addr.family = IPV4_FAMILY_INET;
    ep.addr.addr = 0x0100007Fu;
    ep.http_port = (u16)stress_pass_port.load();
    ep.https_port = 1;
    // The installation makes the slots.
    if (server_config_set_primary(config, &ep) != 0) {
        server_config_unref(config);
        return TARVEX_ENOMEM;
    }
    return config_install(config);
}

// Drops the installed configuration, its slots closed first (they hold
// what the configuration's last reference frees).
void configs_drop_closed() {
    os_lock_enter(global_lock);
    server_config* cur = current_config;
    if (cur) server_config_ref(cur);
    os_lock_leave(global_lock);
    if (cur) {
        server_config_close_slots(cur, SLOT_CLOSING);
        server_config_unref(cur);
    }
    test_configs_drop();
}


bool parked_for(tarvex_client* client) {
    os_lock_enter(global_lock);
    bool parked = false;
    for (list_link* l = config_waiters.next; l != &config_waiters; l = l->next)
        if (list_entry(l, config_waiter, links)->client == client) parked = true;
    os_lock_leave(global_lock);
    return parked;
}

struct StressLedger {
    std::atomic<long> asks_queued{0}, asks_delivered{0}, asks_twice{0};
    std::atomic<long> uploads_queued{0}, upload_finals{0}, upload_finals_twice{0};
    std::atomic<long> undefined{0};
};

struct AskToken {
    StressLedger* ledger;
    std::atomic<int> calls{0};
};

void stress_ask_done(tarvex_response* resp, void* arg) {
    AskToken* t = (AskToken*)arg;
    if (resp && !defined_code((int)resp->status)) t->ledger->undefined++;
    tarvex_free_response(resp);
    if (t->calls.fetch_add(1) != 0) {
        t->ledger->asks_twice++;
        return;  // never freed twice: the second call is counted only
    }
    t->ledger->asks_delivered++;
    // Tokens are kept until the end of the test (a second call would find
    // it), so nothing is freed here.
}

struct UploadToken {
    StressLedger* ledger;
    std::atomic<int> finals{0};
};

uint32_t stress_upload_event(const tarvex_upload_event* ev, void* ctx) {
    UploadToken* t = (UploadToken*)ctx;
    if (!defined_code((int)ev->status)) t->ledger->undefined++;
    bool final = ev->status != 0 || ev->stage == TARVEX_UPLOAD_STAGE_DONE;
    if (final && t->finals.fetch_add(1) != 0) t->ledger->upload_finals_twice++;
    if (final) t->ledger->upload_finals++;
    return 0;
}

TEST_F(UninitRace, StressAsksUploadsAndClosesRaceFirstPasses) {
    ASSERT_TRUE(service->script("/veldrane/manager", R"({"action": "upload_manager"})"));
    ASSERT_TRUE(service->script("/upload", R"({"action": "upload_host"})"));
    ASSERT_TRUE(service->set_default(R"({"status": 200, "body_json": {"ok": 1}})"));
    stress_pass_port = service->port();
    passes_with(stress_pass_body);
    const int threads = 32;
    const int rounds = kSanitized ? 10 : 25;
    const int ops = kSanitized ? 12 : 40;
    static const char blob[2048] = {1};
    StressLedger ledger;
    std::vector<std::unique_ptr<AskToken>> ask_tokens;
    std::vector<std::unique_ptr<UploadToken>> upload_tokens;
    std::mutex tokens_lock;
    auto new_ask_token = [&] {
        std::lock_guard<std::mutex> g(tokens_lock);
        ask_tokens.emplace_back(new AskToken{&ledger, {0}});
        return ask_tokens.back().get();
    };
    auto new_upload_token = [&] {
        std::lock_guard<std::mutex> g(tokens_lock);
        upload_tokens.emplace_back(new UploadToken{&ledger, {0}});
        return upload_tokens.back().get();
    };
    for (int round = 0; round < rounds; round++) {
        // Every round begins without a configuration: its first asks and
        // uploads wait for the first pass.
        configs_drop_closed();
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; t++) {
            pool.emplace_back([&, t] {
                std::minstd_rand rng((unsigned)(round * threads + t + 1));
                tarvex_query q = {};
                q.path = "/stress";
                q.timeout_ms = 2000;
                const char body[] = "{\"s\":1}";
                q.part_count = 1;
                q.part = body;
                q.length = (uint32_t)(sizeof body - 1);
                tarvex_upload_mem_desc d = {};
                d.service = "svc";
                d.data = (const uint8_t*)blob;
                d.size = sizeof blob;
                tarvex_client* client = nullptr;
                for (int i = 0; i < ops; i++) {
                    if (!client && tarvex_init(&client) != 0) client = nullptr;
                    if (!client) continue;
                    int r = (int)(rng() % 100);
                    int rc = 0;
                    if (r < 30) {
                        AskToken* tok = new_ask_token();
                        rc = tarvex_ask_json_async(client, &q, stress_ask_done, tok);
                        if (rc == 0) ledger.asks_queued++;
                    } else if (r < 45) {
                        tarvex_response* out = nullptr;
                        rc = tarvex_ask_json(client, &q, &out);
                        if (out && !defined_code((int)out->status)) ledger.undefined++;
                        tarvex_free_response(out);
                    } else if (r < 50) {
                        tarvex_push_json(client, &q);
                    } else if (r < 62) {
                        UploadToken* tok = new_upload_token();
                        rc = tarvex_mem_upload_async(client, &d, stress_upload_event, tok);
                        if (rc == 0) ledger.uploads_queued++;
                    } else if (r < 70) {
                        UploadToken* tok = new_upload_token();
                        rc = tarvex_mem_upload(client, &d, stress_upload_event, tok);
                    } else if (r < 80) {
                        // The service itself, or a port where nothing listens.
                        rc = tarvex_set_option(client, TARVEX_OPT_FIXED_SERVER,
                                               (r & 1) ? server.c_str() : "127.0.0.1:1");
                    } else if (r < 88) {
                        // A second thread's ask parked for the pass when
                        // the close comes (or done already, when none runs).
                        std::atomic<bool> done{false};
                        std::atomic<int> parked_rc{0};
                        std::thread parked([&] {
                            tarvex_query pq = {};
                            pq.path = "/parked";
                            tarvex_response* out = nullptr;
                            parked_rc = tarvex_ask(client, &pq, &out);
                            tarvex_free_response(out);
                            done = true;
                        });
                        eventually([&] { return done.load() || parked_for(client); },
                                   milliseconds(5000));
                        tarvex_uninit(client);
                        client = nullptr;
                        parked.join();
                        if (!defined_code(parked_rc.load())) ledger.undefined++;
                    } else {
                        tarvex_uninit(client);
                        client = nullptr;
                    }
                    if (!defined_code(rc)) ledger.undefined++;
                }
                if (client) tarvex_uninit(client);
            });
        }
        for (std::thread& th : pool) th.join();
        EXPECT_TRUE(eventually([] { return !pass_pending(); }, milliseconds(20000)));
    }
    // Every client is closed: every asynchronous ask and upload has had its
    // outcome (the waits only cover the last callbacks).
    EXPECT_TRUE(eventually([&] { return ledger.asks_delivered.load() >= ledger.asks_queued.load(); },
                           milliseconds(20000)));
    EXPECT_EQ(ledger.asks_delivered.load(), ledger.asks_queued.load());
    EXPECT_EQ(ledger.asks_twice.load(), 0);
    EXPECT_GT(ledger.asks_queued.load(), 0);
    long async_finals = 0;
    {
        std::lock_guard<std::mutex> g(tokens_lock);
        for (auto& t : upload_tokens) async_finals += t->finals.load() != 0;
    }
    EXPECT_GE(async_finals, ledger.uploads_queued.load());
    EXPECT_EQ(ledger.upload_finals_twice.load(), 0);
    EXPECT_EQ(ledger.undefined.load(), 0);
    configs_drop_closed();
}

}  // namespace
#endif
