// The library lives in the host's process and must never end it: with the
// process out of descriptors every call returns a defined code, nothing
// queued is lost and the next call after descriptors are free again works;
// an upload host that resets the connection mid-body raises no SIGPIPE on
// the host's thread; and a long burst of queries against a slow server with
// the descriptor limit at 256 completes every query exactly once. Each case
// runs in a forked child, so that a process the library ends is seen as a
// failure instead of taking the test run down.
#if !defined(_WIN32)
#  include <gtest/gtest.h>

#  include <dlfcn.h>
#  include <event2/event.h>
#  include <event2/util.h>
#  include <fcntl.h>
#  include <sched.h>
#  include <sys/mount.h>
#  include <sys/stat.h>
#  include <sys/wait.h>
#  include <poll.h>
#  include <sys/socket.h>
#  include <signal.h>
#  include <sys/resource.h>
#  include <unistd.h>

#  include <atomic>
#  include <chrono>
#  include <cstdio>
#  include <cstring>
#  include <map>
#  include <memory>
#  include <string>
#  include <thread>
#  include <vector>

#  include "config/global_lock.h"
#  include "config/server_config.h"
#  include "config/server_config_slots.h"
#  include "discovery/testing.h"
#  include "runtime/runtime.h"
#  include "support/child_process.h"
#  include "support/delivery_ledger.h"
#  include "support/drop_listener.h"
#  include "support/engine_fixture.h"
#  include "support/library_state.h"
#  include "support/netns.h"
#  include "support/scratch_dir.h"
#  include "support/stress_peer.h"
#  include "support/test_service.h"
#  include "support/upload_probe.h"
#  include "tarvex.h"
#  include "transport/testing.h"

namespace {

#  if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#  else
constexpr bool kSanitized = false;
#  endif

u32 ignore_event_post(u32) { return 0; }

// The process's descriptors used up but for `left` (the limit lowered to
// `limit` first), and given back.
class DescriptorSqueeze {
public:
    explicit DescriptorSqueeze(rlim_t limit) {
        struct rlimit rl = {limit, limit};
        ok_ = setrlimit(RLIMIT_NOFILE, &rl) == 0;
    }
    ~DescriptorSqueeze() { release(); }
    bool ok() const { return ok_; }

    // Opens descriptors until none is left, then closes `left` of them.
    void squeeze(int left) {
        release();
        for (;;) {
            int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) break;
            held_.push_back(fd);
        }
        for (int i = 0; i < left && !held_.empty(); i++) {
            close(held_.back());
            held_.pop_back();
        }
    }
    void release() {
        for (int fd : held_) close(fd);
        held_.clear();
    }

private:
    bool ok_ = false;
    std::vector<int> held_;
};

// The child's exit codes: 0 when every check held, else the first that
// failed (its line, so that the test names it).
#  define CHILD_CHECK(cond)                                               \
      do {                                                                \
          if (!(cond)) {                                                  \
              fprintf(stderr, "child check failed at line %d: %s\n",      \
                      __LINE__, #cond);                                   \
              _exit(100 + (__LINE__ % 100));                              \
          }                                                               \
      } while (0)

// Every queued query delivered exactly once with a defined code, the
// others never; the count of failures.
int ledger_faults(Ledger& l, const std::vector<char>& queued) {
    int faults = 0;
    for (size_t i = 0; i < queued.size(); i++) {
        int c = l.calls[i].load();
        if (queued[i] ? c != 1 : c != 0) faults++;
        if (c && !defined_code(l.status[i].load())) faults++;
    }
    return faults;
}

tarvex_query json_query_of(const char* path, uint32_t timeout_ms) {
    static const char body[] = "{\"q\":1}";
    tarvex_query q = {};
    q.path = path;
    q.timeout_ms = timeout_ms;
    q.part_count = 1;
    q.part = body;
    q.length = (uint32_t)(sizeof body - 1);
    return q;
}

int ask_sync(tarvex_client* client, const char* path) {
    tarvex_query q = json_query_of(path, 5000);
    tarvex_response* out = nullptr;
    int rc = tarvex_ask_json(client, &q, &out);
    if (rc == 0 && out) rc = (int)out->status;
    tarvex_free_response(out);
    return rc;
}

// A pass body that only counts its runs: the pass itself (its session's
// bases and events) is what the tests look at.
std::atomic<int> pass_runs{0};
u32 counting_pass(struct config_session*) {
    pass_runs++;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return 0;
}

bool pass_idle() {
    os_lock_enter(global_lock);
    bool pending = (global_flags & RUNTIME_CONFIG_PASS) != 0;
    os_lock_leave(global_lock);
    return !pending;
}

bool wait_pass_idle(int limit_ms = 20000) {
    for (int i = 0; i < limit_ms / 5; i++) {
        if (pass_idle()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

class HostProcess : public ::testing::Test {
protected:
    static TestService* service;
    static void SetUpTestSuite() {
        test_library_attach();
        service = new TestService;
        ASSERT_TRUE(service->start(test_service_script()));
    }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(service->reset());
        ASSERT_TRUE(service->script("/veldrane/manager", R"({"action": "upload_manager"})"));
        ASSERT_TRUE(service->script("/upload", R"({"action": "upload_host"})"));
        ASSERT_TRUE(service->set_default(R"({"status": 200, "body_json": {"ok": 1}})"));
        server = "127.0.0.1:" + std::to_string(service->port());
    }

    // Runs body in a forked child; the child must exit with 0.
    template <class F>
    static ::testing::AssertionResult in_child(F body) {
        pid_t child = fork();
        if (child < 0) return ::testing::AssertionFailure() << "fork failed";
        if (child == 0) {
            alarm(kSanitized ? 240 : 120);  // a hang ends the child
            body();
            _exit(0);
        }
        return forked_child_exited(child, 0);
    }

    // A client on the test service (option 28), in the child.
    tarvex_client* open_client() {
        tarvex_client* c = nullptr;
        CHILD_CHECK(tarvex_init(&c) == 0);
        CHILD_CHECK(tarvex_set_option(c, TARVEX_OPT_FIXED_SERVER, server.c_str()) == 0);
        return c;
    }

    int mem_upload(tarvex_client* c, const std::string& data) {
        tarvex_upload_mem_desc d = {};
        d.service = "svc";
        d.data = (const uint8_t*)data.data();
        d.size = data.size();
        UploadProbe probe;
        return tarvex_mem_upload(c, &d, UploadProbe::callback, &probe);
    }

    int file_upload(tarvex_client* c, const std::string& path) {
        tarvex_upload_file_desc d = {};
        d.service = "svc";
        d.path = path.c_str();
        UploadProbe probe;
        return tarvex_file_upload(c, &d, UploadProbe::callback, &probe);
    }

    std::string server;
    ScratchDir scratch;
};

TestService* HostProcess::service = nullptr;

// Every count of descriptors left, from none to more than the runtime's
// start needs: tarvex_init returns 0 or a defined code and leaves nothing
// started; with descriptors back a client starts and asks.
TEST_F(HostProcess, OutOfDescriptorsInitReturnsACodeAndWorksOnceTheyAreFree) {
    auto child = [&] {
        slot_test_set_event_post(ignore_event_post);
        DescriptorSqueeze fds(512);
        CHILD_CHECK(fds.ok());
        for (int left = 0; left <= 12; left++) {
            fds.squeeze(left);
            tarvex_client* c = nullptr;
            int rc = tarvex_init(&c);
            CHILD_CHECK(defined_code((u32)rc));
            CHILD_CHECK((rc == 0) == (c != nullptr));
            if (c) tarvex_uninit(c);
            fds.release();
        }
        tarvex_client* c = open_client();
        CHILD_CHECK(ask_sync(c, "/q") == 0);
        tarvex_uninit(c);
    };
    EXPECT_TRUE(in_child(child));
}

// A configuration pass that starts while the process is out of descriptors
// ends with a code while queries run beside it on the I/O loop: each query
// queued gets exactly one completion with a defined code; with descriptors
// back a pass runs through and a query is answered.
TEST_F(HostProcess, OutOfDescriptorsDuringAPassEveryQueryCompletesOnce) {
    auto child = [&] {
        slot_test_set_event_post(ignore_event_post);
        config_pass_test_set_body(counting_pass);
        config_events_test_stop();  // events start real passes
        DescriptorSqueeze fds(512);
        CHILD_CHECK(fds.ok());
        tarvex_client* c = open_client();  // its first pass runs with descriptors
        CHILD_CHECK(wait_pass_idle());
        CHILD_CHECK(ask_sync(c, "/warm") == 0);
        const int rounds = 8, per_round = 40;
        Ledger ledger((size_t)rounds * per_round);
        std::vector<char> queued((size_t)rounds * per_round, 0);
        long queued_count = 0;
        tarvex_query q = json_query_of("/q", 3000);
        for (int left = 0; left < rounds; left++) {
            fds.squeeze(left);
            // A pass starts while the queries go out.
            CHILD_CHECK(defined_code((u32)tarvex_set_option(c, TARVEX_OPT_RECONFIGURE)));
            for (int i = 0; i < per_round; i++) {
                size_t id = (size_t)left * per_round + (size_t)i;
                Token* tok = new Token{&ledger, id};
                int rc = tarvex_ask_json_async(c, &q, count_delivery, tok);
                CHILD_CHECK(defined_code((u32)rc));
                if (rc == 0) {
                    queued[id] = 1;
                    queued_count++;
                } else {
                    delete tok;
                }
            }
            CHILD_CHECK(wait_pass_idle());
            wait_delivered(ledger, queued_count, 30);
            fds.release();
        }
        CHILD_CHECK(ledger_faults(ledger, queued) == 0);
        int runs = pass_runs.load();
        CHILD_CHECK(tarvex_set_option(c, TARVEX_OPT_RECONFIGURE) == 0);
        CHILD_CHECK(wait_pass_idle());
        CHILD_CHECK(pass_runs.load() > runs);
        CHILD_CHECK(ask_sync(c, "/after") == 0);
        tarvex_uninit(c);
    };
    EXPECT_TRUE(in_child(child));
}

// A synchronous upload of memory and of a file with the process out of
// descriptors (for each count left, from none to more than the transfer
// needs) returns a defined code; with descriptors back the next ones arrive.
TEST_F(HostProcess, OutOfDescriptorsASynchronousUploadReturnsACode) {
    auto child = [&] {
        slot_test_set_event_post(ignore_event_post);
        config_events_test_record(0);
        DescriptorSqueeze fds(512);
        CHILD_CHECK(fds.ok());
        tarvex_client* c = open_client();
        upload_test_config_install(0);
        const std::string file = scratch.path("upload.bin");
        write_file(file, "file bytes");
        CHILD_CHECK(mem_upload(c, "warm") == 0);  // the manager's connection is pooled
        for (int left = 0; left <= 10; left++) {
            fds.squeeze(left);
            CHILD_CHECK(defined_code((u32)mem_upload(c, "squeezed")));
            fds.release();
            fds.squeeze(left);
            CHILD_CHECK(defined_code((u32)file_upload(c, file)));
            fds.release();
        }
        CHILD_CHECK(mem_upload(c, "after") == 0);
        CHILD_CHECK(file_upload(c, file) == 0);
        tarvex_uninit(c);
        config_events_test_stop();
    };
    EXPECT_TRUE(in_child(child));
}

// The upload host reads a few bytes of each transfer and resets the
// connection while the body is still being written: a synchronous upload on
// the host's thread, where SIGPIPE is neither blocked nor ignored, ends with
// a write error, leaves no SIGPIPE pending and the thread's mask as it was.
TEST_F(HostProcess, AnUploadHostThatResetsMidBodyRaisesNoSigpipe) {
    // The end first, then the reset at once: the upload's next write fails
    // with EPIPE, which raises SIGPIPE unless the library keeps it off.
    DropListener drop;
    ASSERT_TRUE(drop.start(1024, true));
    ASSERT_TRUE(service->script(
        "/veldrane/manager", R"({"action": "upload_manager", "upload_base": "http://127.0.0.1:)" +
                                 std::to_string(drop.port()) + "\"}"));
    auto child = [&] {
        signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
        slot_test_set_event_post(ignore_event_post);
        config_events_test_record(0);
        tarvex_client* c = open_client();
        upload_test_config_install(0);
        const std::string body = upload_test_bytes(8u << 20, 7);
        for (int i = 0; i < 20; i++) {
            int rc = mem_upload(c, body);
            CHILD_CHECK(rc != 0 && defined_code((u32)rc));
            sigset_t pending, mask;
            sigemptyset(&pending);
            CHILD_CHECK(sigpending(&pending) == 0 && !sigismember(&pending, SIGPIPE));
            CHILD_CHECK(pthread_sigmask(SIG_SETMASK, nullptr, &mask) == 0);
            CHILD_CHECK(!sigismember(&mask, SIGPIPE));
        }
        tarvex_uninit(c);
        config_events_test_stop();
    };
    EXPECT_TRUE(in_child(child));
    EXPECT_GT(drop.accepted(), 0);
}

// The current configuration: one server, 127.0.0.1 on port.
void install_server_at(int port) {
    server_config* config = test_config_at_port((u16)port);
    CHILD_CHECK(config != nullptr);
    test_config_install(config);
}

// 100 000 asynchronous queries (10 000 under the sanitizers), queued as fast
// as they are taken, against a server that answers each after 20 ms, with
// the descriptor limit at 256: the connections use up the descriptors, the
// failures start configuration passes, and every query completes exactly
// once with a defined code; the process lives on and is answered again
// afterwards.
// A stress peer in a process of its own. The library's child is forked from
// this process, and a fork taken while the peer's threads allocate could
// leave the child a lock one of them held (the sanitizers' allocator has no
// fork handler): the child would wait on it for ever.
struct StressPeerProcess {
    pid_t pid = -1;
    int port = 0;
    int hold = -1;  // write end; the peer ends when it is closed

    bool start(const StressPeer::Mix& mix) {
        int ready[2], stay[2];
        if (pipe(ready) != 0) return false;
        if (pipe(stay) != 0) {
            close(ready[0]);
            close(ready[1]);
            return false;
        }
        pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            close(ready[0]);
            close(stay[1]);
            StressPeer peer;
            int p = peer.start(mix) ? peer.port() : 0;
            if (write(ready[1], &p, sizeof p) != (ssize_t)sizeof p) _exit(1);
            char c;
            while (read(stay[0], &c, 1) > 0) {
            }
            _exit(0);  // the peer's threads end with the process
        }
        close(ready[1]);
        close(stay[0]);
        hold = stay[1];
        bool got = read(ready[0], &port, sizeof port) == (ssize_t)sizeof port && port > 0;
        close(ready[0]);
        return got;
    }

    ~StressPeerProcess() {
        if (hold >= 0) close(hold);
        if (pid > 0) {
            int status = 0;
            waitpid(pid, &status, 0);
        }
    }
};

TEST_F(HostProcess, ABurstAgainstASlowServerWithTheLimitAt256CompletesEveryQueryOnce) {
    StressPeer::Mix mix;
    mix.drop_percent = 0;
    mix.delay_percent = 100;
    mix.delay_ms = 20;
    StressPeerProcess peer;
    ASSERT_TRUE(peer.start(mix));
    const size_t total = kSanitized ? 10000 : 100000;
    auto child = [&] {
        DescriptorSqueeze fds(256);
        CHILD_CHECK(fds.ok());
        config_pass_test_set_body(counting_pass);
        config_events_test_stop();  // error runs start real passes
        tarvex_client* c = nullptr;
        CHILD_CHECK(tarvex_init(&c) == 0);
        CHILD_CHECK(wait_pass_idle());
        install_server_at(peer.port);
        Ledger ledger(total);
        std::vector<char> queued(total, 0);
        long queued_count = 0;
        tarvex_query q = json_query_of("/stress", 5000);
        for (size_t id = 0; id < total; id++) {
            Token* tok = new Token{&ledger, id};
            int rc = tarvex_ask_json_async(c, &q, count_delivery, tok);
            CHILD_CHECK(defined_code((u32)rc));
            if (rc == 0) {
                queued[id] = 1;
                queued_count++;
            } else {
                delete tok;
            }
        }
        wait_delivered(ledger, queued_count, kSanitized ? 200 : 100);
        CHILD_CHECK(ledger.delivered.load() == queued_count);
        CHILD_CHECK(ledger_faults(ledger, queued) == 0);
        CHILD_CHECK(wait_pass_idle());
        long answered = 0;
        std::map<u32, long> codes;
        for (size_t id = 0; id < total; id++) {
            answered += ledger.status[id].load() == 0;
            codes[ledger.status[id].load()]++;
        }
        for (auto& kv : codes) fprintf(stderr, "code %u: %ld\n", kv.first, kv.second);
        fprintf(stderr, "queued %ld of %zu, answered %ld, passes %d\n", queued_count, total,
                answered, pass_runs.load());
        CHILD_CHECK(ask_sync(c, "/after") == 0);
        tarvex_uninit(c);
    };
    EXPECT_TRUE(in_child(child));
}

// A host that loads the library and uses the event library itself, with or
// without a log callback of its own, while the library's name lookups fail
// (the only name server refuses): the host's callback hears nothing from
// the library and stays installed, and nothing reaches the host's stderr or
// stdout. Runs in a network and mount namespace of its own, where the
// machine's resolver file names 127.0.0.1, on which nothing listens.
int host_log_calls = 0;
void host_log(int, const char*) { host_log_calls++; }

enum {
    OUTPUT_NO_NAMESPACE = 10,
    OUTPUT_NO_RESOLVER_FILE = 11,
    OUTPUT_NO_LIBRARY = 12,
    OUTPUT_INIT_FAILED = 13,
    OUTPUT_LOOKUP_SUCCEEDED = 14,
    OUTPUT_HOST_LOG_CALLED = 15,
    OUTPUT_HOST_LOG_REPLACED = 16,
    OUTPUT_STDERR_WRITTEN = 17,
    OUTPUT_STDOUT_WRITTEN = 18,
};

// Which event library the host uses, and whether it sets a log callback.
enum host_event_lib { HOST_NO_CALLBACK, HOST_OWN_COPY, HOST_SYSTEM_SHARED };

int host_with_failing_lookups(const std::string& dir, host_event_lib kind) {
    const bool own_callback = kind != HOST_NO_CALLBACK;
    void (*set_log)(event_log_cb) = event_set_log_callback;
    int (*nonblocking)(evutil_socket_t) = evutil_make_socket_nonblocking;
    if (kind == HOST_SYSTEM_SHARED) {
        // The system's shared libevent, loaded as a host program would.
        void* ev = dlopen("libevent_core-2.1.so.7", RTLD_NOW | RTLD_LOCAL);
        if (!ev) return OUTPUT_NO_LIBRARY;
        set_log = (void (*)(event_log_cb))dlsym(ev, "event_set_log_callback");
        nonblocking = (int (*)(evutil_socket_t))dlsym(ev, "evutil_make_socket_nonblocking");
        if (!set_log || !nonblocking) return OUTPUT_NO_LIBRARY;
    }
    std::string why;
    if (!netns_enter_private(&why)) return OUTPUT_NO_NAMESPACE;
    const std::string conf = dir + "/resolv.conf";
    FILE* f = fopen(conf.c_str(), "w");
    if (!f) return OUTPUT_NO_RESOLVER_FILE;
    fputs("nameserver 127.0.0.1\n", f);
    fclose(f);
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
        return OUTPUT_NO_RESOLVER_FILE;
    const std::string err_path = dir + "/stderr", out_path = dir + "/stdout";
    int err = open(err_path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    int out = open(out_path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    if (err < 0 || out < 0 || dup2(err, 2) < 0 || dup2(out, 1) < 0) return OUTPUT_NO_RESOLVER_FILE;

    if (own_callback) set_log(host_log);
    void* lib = dlopen(TARVEX_SHARED_LIB, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return OUTPUT_NO_LIBRARY;
    auto init = (int (*)(tarvex_client**))dlsym(lib, "tarvex_init");
    auto uninit = (void (*)(tarvex_client*))dlsym(lib, "tarvex_uninit");
    auto set_option = (int (*)(tarvex_client*, uint32_t, ...))dlsym(lib, "tarvex_set_option");
    if (!init || !uninit || !set_option) return OUTPUT_NO_LIBRARY;
    tarvex_client* client = nullptr;
    if (init(&client) != 0) return OUTPUT_INIT_FAILED;
    // A lookup on the host's thread, asking the refusing server.
    if (set_option(client, TARVEX_OPT_FIXED_SERVER, "service.example") == 0)
        return OUTPUT_LOOKUP_SUCCEEDED;
    uninit(client);
    dlclose(lib);

    fflush(stdout);
    fflush(stderr);
    if (own_callback) {
        if (host_log_calls != 0) return OUTPUT_HOST_LOG_CALLED;
        // Still the host's: a warning of the host's own reaches it.
        (void)nonblocking(-1);
        if (host_log_calls != 1) return OUTPUT_HOST_LOG_REPLACED;
    }
    struct stat st;
    if (stat(err_path.c_str(), &st) != 0 || st.st_size != 0) return OUTPUT_STDERR_WRITTEN;
    if (stat(out_path.c_str(), &st) != 0 || st.st_size != 0) return OUTPUT_STDOUT_WRITTEN;
    return 0;
}

TEST(NetnsHostOutput, FailingLookupsLeaveTheHostsLogCallbackAndStderrAlone) {
    std::string why;
    if (!netns_available(&why)) GTEST_SKIP() << why;
    ScratchDir scratch;
    const struct {
        const char* name;
        host_event_lib kind;
    } cases[] = {
        {"a log callback on the host program's own copy", HOST_OWN_COPY},
        {"a log callback on the system's shared libevent", HOST_SYSTEM_SHARED},
        {"no log callback", HOST_NO_CALLBACK},
    };
    // The hosts run side by side, each in a folder of its own.
    std::vector<pid_t> children;
    for (const auto& c : cases) {
        const std::string dir = scratch.path(std::to_string(children.size()));
        ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(60);
            _exit(host_with_failing_lookups(dir, c.kind));
        }
        children.push_back(child);
    }
    for (size_t i = 0; i < children.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(forked_child_exited(children[i], 0));
    }
}

}  // namespace
#endif
