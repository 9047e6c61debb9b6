// Paths run once per allocation with that allocation failing. The query
// path: attach, then tarvex_init, a fixed server, a synchronous and an
// asynchronous ask to the test service, tarvex_uninit and detach. The
// proxy path: attach, then the configuration of a pass made from proxy
// settings with a user and a password, and its copies; a configuration
// that exists must carry the proxy's texts whole (a proxy text lost sends
// the pass's queries around the proxy, a password lost sends "user:"), or
// be refused with 12. A clean
// run counts the allocations first; then each run, in a forked child of its
// own, fails the n-th. A run passes when the child returns every call with
// a defined result code, delivers the asynchronous answer exactly once when
// the ask queued it, returns from tarvex_uninit, leaks nothing (LeakSanitizer
// checks before the child exits) and does not crash. A watchdog kills a
// child that hangs.
//
//     alloc_faults SERVICE_SCRIPT [first [last]]
//
// runs every path (TARVEX_FAULT_PATH=query or proxy: that one alone).
//
// Prints one line per failed run and a summary; exits 1 when a run failed.
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <event2/event.h>

#include "alloc_hooks.h"
#include "config/global_lock.h"
#include "config/server_config.h"
#include "config/server_config_copy.h"
#include "config/settings_block.h"
#include "platform/platform.h"
#include "tarvex.h"
#include "transport/testing.h"
#include "discovery/testing.h"

#if defined(__SANITIZE_ADDRESS__)
#  include <sanitizer/lsan_interface.h>
#  define HAVE_LSAN 1
#endif

extern char** environ;

namespace {

enum ChildExit {
    EXIT_PASS = 0,
    EXIT_UNDEFINED_CODE = 20,
    EXIT_CALLBACK_COUNT = 21,
    EXIT_LEAK = 22,
    EXIT_NO_ATTACH = 23,
    EXIT_CLEAN_RUN_FAILED = 24,
    EXIT_PROXY_LOST = 25,
};

const char* exit_text(int code) {
    switch (code) {
    case EXIT_UNDEFINED_CODE: return "a call returned a code without a meaning";
    case EXIT_CALLBACK_COUNT: return "the asynchronous answer did not come exactly once";
    case EXIT_LEAK: return "memory leaked";
    case EXIT_NO_ATTACH: return "the library did not attach without faults";
    case EXIT_CLEAN_RUN_FAILED: return "the path failed without a fault";
    case EXIT_PROXY_LOST: return "a configuration lost its proxy's texts";
    default: return "unexpected exit";
    }
}

bool defined_code(int code) { return strcmp(tarvex_text((uint32_t)code), "?") != 0; }

u32 ignore_event_post(u32) { return 0; }

void quiet_log(int, const char*) {}

struct AsyncAnswer {
    std::mutex lock;
    std::condition_variable cond;
    int calls = 0;
    int status = -1;
};

void async_done(tarvex_response* response, void* arg) {
    AsyncAnswer* a = (AsyncAnswer*)arg;
    std::lock_guard<std::mutex> g(a->lock);
    a->calls++;
    a->status = response ? (int)response->status : 12;
    tarvex_free_response(response);
    a->cond.notify_all();
}

// The query path; its ChildExit.
int query_path(int port, long fail_at, long* counted) {
    if (library_attach(nullptr) != 0) return EXIT_NO_ATTACH;
    // No configuration pass runs: the fixed server is all the client uses.
    config_events_test_record(0);
    slot_test_set_event_post(ignore_event_post);
    std::string server = "127.0.0.1:" + std::to_string(port);
    const char body[] = "{\"q\": 1}";
    tarvex_query q;
    memset(&q, 0, sizeof q);
    q.path = "/faults";
    q.timeout_ms = 5000;
    q.part_count = 1;
    q.part = body;
    q.length = (uint32_t)strlen(body);

    int result = EXIT_PASS;
    AsyncAnswer* answer = new AsyncAnswer;
    alloc_faults_arm(fail_at);
    tarvex_client* client = nullptr;
    int rc = tarvex_init(&client);
    if (!defined_code(rc)) result = EXIT_UNDEFINED_CODE;
    if (fail_at == 0 && rc != 0) result = EXIT_CLEAN_RUN_FAILED;
    if (rc == 0) {
        rc = tarvex_set_option(client, TARVEX_OPT_FIXED_SERVER, server.c_str());
        if (!defined_code(rc)) result = EXIT_UNDEFINED_CODE;
        tarvex_response* resp = nullptr;
        rc = tarvex_ask_json(client, &q, &resp);
        if (!defined_code(rc) || (resp && !defined_code((int)resp->status)))
            result = EXIT_UNDEFINED_CODE;
        if (fail_at == 0 && (rc != 0 || !resp || resp->status != 0)) result = EXIT_CLEAN_RUN_FAILED;
        tarvex_free_response(resp);
        rc = tarvex_ask_json_async(client, &q, async_done, answer);
        if (!defined_code(rc)) result = EXIT_UNDEFINED_CODE;
        if (rc == 0) {
            std::unique_lock<std::mutex> g(answer->lock);
            answer->cond.wait_for(g, std::chrono::seconds(20), [&] { return answer->calls > 0; });
        }
        tarvex_uninit(client);
        {
            std::lock_guard<std::mutex> g(answer->lock);
            if (answer->calls != (rc == 0 ? 1 : 0)) result = EXIT_CALLBACK_COUNT;
            if (answer->calls && !defined_code(answer->status)) result = EXIT_UNDEFINED_CODE;
            if (fail_at == 0 && answer->status != 0) result = EXIT_CLEAN_RUN_FAILED;
        }
    }
    *counted = alloc_faults_disarm();
    library_detach();
    delete answer;
#ifdef HAVE_LSAN
    if (result == EXIT_PASS && __lsan_do_recoverable_leak_check() != 0) result = EXIT_LEAK;
#endif
    return result;
}

// 1 when the configuration carries the proxy settings whole.
bool proxy_whole(const server_config* c) {
    const proxy_record* p = &c->proxy;
    return p->proxy && strcmp(p->proxy, "proxy.test:3128") == 0 && p->user &&
           strcmp(p->user, "DOM\\user") == 0 && p->password && strcmp(p->password, "secret") == 0;
}

// The proxy path; its ChildExit.
int proxy_path(int port, long fail_at, long* counted) {
    (void)port;
    if (library_attach(nullptr) != 0) return EXIT_NO_ATTACH;
    os_lock_enter(global_lock);
    u32 set = proxy_name_set("proxy.test:3128") | proxy_user_set("DOM\\user") |
              proxy_password_set("secret");
    os_lock_leave(global_lock);
    if (set != 0) {
        library_detach();
        return EXIT_NO_ATTACH;
    }
    int result = EXIT_PASS;
    alloc_faults_arm(fail_at);
    os_lock_enter(global_lock);
    server_config* pass = server_config_new_from_settings();
    os_lock_leave(global_lock);
    if (pass) {
        if (!proxy_whole(pass)) result = EXIT_PROXY_LOST;
        server_config* copies[2] = {server_config_clone(pass), server_config_proxy_copy(pass)};
        server_config* installed = server_config_new();
        u32 rc = installed ? server_config_set_proxy(installed, &pass->proxy) : TARVEX_ENOMEM;
        if (!defined_code((int)rc)) result = EXIT_UNDEFINED_CODE;
        if (rc == 0 && !proxy_whole(installed)) result = EXIT_PROXY_LOST;
        for (server_config* c : copies)
            if (c && !proxy_whole(c)) result = EXIT_PROXY_LOST;
        if (fail_at == 0 && (rc != 0 || !copies[0] || !copies[1])) result = EXIT_CLEAN_RUN_FAILED;
        for (server_config* c : copies)
            if (c) server_config_unref(c);
        if (installed) server_config_unref(installed);
        server_config_unref(pass);
    } else if (fail_at == 0) {
        result = EXIT_CLEAN_RUN_FAILED;
    }
    *counted = alloc_faults_disarm();
    library_detach();
#ifdef HAVE_LSAN
    if (result == EXIT_PASS && __lsan_do_recoverable_leak_check() != 0) result = EXIT_LEAK;
#endif
    return result;
}

typedef int (*path_fn)(int port, long fail_at, long* counted);

const struct {
    const char* name;
    path_fn run;
} k_paths[] = {
    {"query", query_path},
    {"proxy", proxy_path},
};

struct Service {
    pid_t pid = -1;
    int port = 0;
    int control_port = 0;
};

// One HTTP/1.0 request to the control port; true on status 200.
bool control(int port, const std::string& method, const std::string& path,
             const std::string& body) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    if (connect(fd, (sockaddr*)&a, sizeof a) != 0) {
        close(fd);
        return false;
    }
    std::string req = method + " " + path +
                      " HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body;
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != (ssize_t)req.size()) {
        close(fd);
        return false;
    }
    char buf[512];
    ssize_t n = recv(fd, buf, sizeof buf - 1, 0);
    close(fd);
    if (n <= 0) return false;
    buf[n] = 0;
    return strstr(buf, " 200 ") != nullptr;
}

bool start_service(const char* script, Service* s) {
    int out[2];
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    const char* argv[] = {"python3", script, "--port", "0", "--control-port", "0", nullptr};
    int rc = posix_spawnp(&s->pid, "python3", &fa, nullptr, (char* const*)argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    if (rc != 0) return false;
    std::string line;
    char c;
    pollfd p = {out[0], POLLIN, 0};
    while (poll(&p, 1, 10000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    const char* at = strstr(line.c_str(), "\"port\":");
    const char* cat = strstr(line.c_str(), "\"control_port\":");
    if (!at || !cat) return false;
    s->port = atoi(at + 7);
    s->control_port = atoi(cat + 15);
    return control(s->control_port, "POST", "/default",
                   R"({"body_json": {"answer": "under pressure"}})");
}

struct Running {
    pid_t pid;
    long n;
    struct timespec started;
};

double seconds_since(const struct timespec& t) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)(now.tv_sec - t.tv_sec) + (double)(now.tv_nsec - t.tv_nsec) / 1e9;
}

pid_t fork_run(path_fn path, int port, long n, int count_fd) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    long counted = 0;
    int result = path(port, n, &counted);
    if (count_fd >= 0) {
        if (write(count_fd, &counted, sizeof counted) != (ssize_t)sizeof counted) result = 1;
    }
    _exit(result);
}

// A finished child's verdict: "" when it passed.
std::string verdict(int status) {
    if (WIFEXITED(status)) {
        int code = WEXITSTATUS(status);
        return code == EXIT_PASS
                   ? ""
                   : exit_text(code) + std::string(" (exit ") + std::to_string(code) + ")";
    }
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "ended oddly";
}

// Counts the allocations of one path in a clean run, then fails each of
// them in turn; 1 when the clean run failed.
int run_path(const char* name, path_fn run, int port, int argc, char** argv, long* done_out,
             long* failed_out) {
    // The clean run counts the allocations of the path.
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return 2;
    pid_t clean = fork_run(run, port, 0, pipe_fds[1]);
    close(pipe_fds[1]);
    long total = 0;
    ssize_t got = read(pipe_fds[0], &total, sizeof total);
    close(pipe_fds[0]);
    int status = 0;
    waitpid(clean, &status, 0);
    std::string v = verdict(status);
    if (got != (ssize_t)sizeof total || !v.empty()) {
        fprintf(stderr, "the clean run failed: %s\n", v.c_str());
        return 1;
    }
    long first = argc > 2 ? atol(argv[2]) : 1;
    long last = argc > 3 ? atol(argv[3]) : total + total / 10 + 5;  // some slack: runs vary
    printf("%s path, clean run: %ld allocations; failing each of %ld to %ld\n", name, total, first,
           last);
    fflush(stdout);

    const int parallel = getenv("TARVEX_FAULT_JOBS") ? atoi(getenv("TARVEX_FAULT_JOBS")) : 8;
    const double watchdog_s = 60;
    std::vector<Running> running;
    long next = first, failed = 0, done = 0;
    while (next <= last || !running.empty()) {
        while (next <= last && (int)running.size() < parallel) {
            Running r;
            r.n = next++;
            clock_gettime(CLOCK_MONOTONIC, &r.started);
            r.pid = fork_run(run, port, r.n, -1);
            running.push_back(r);
        }
        usleep(2000);
        for (size_t i = 0; i < running.size();) {
            Running& r = running[i];
            pid_t w = waitpid(r.pid, &status, WNOHANG);
            std::string why;
            if (w == r.pid) {
                why = verdict(status);
            } else if (seconds_since(r.started) > watchdog_s) {
                kill(r.pid, SIGKILL);
                waitpid(r.pid, &status, 0);
                why = "hung (killed by the watchdog)";
            } else {
                i++;
                continue;
            }
            done++;
            if (!why.empty()) {
                failed++;
                printf("FAILED: %s path, allocation %ld failing: %s\n", name, r.n, why.c_str());
                fflush(stdout);
            }
            running.erase(running.begin() + (long)i);
        }
    }
    *done_out += done;
    *failed_out += failed;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s SERVICE_SCRIPT [first [last]]\n", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    // The event library's warnings about failed allocations are expected.
    event_set_log_callback(quiet_log);
    printf("hooks: TLS library %s, event library %s\n", alloc_faults_tls_hooked() ? "on" : "OFF",
           alloc_faults_event_hooked() ? "on" : "OFF");
    Service service;
    if (!start_service(argv[1], &service)) {
        fprintf(stderr, "the test service did not start\n");
        return 2;
    }
    long failed = 0, done = 0;
    const char* only = getenv("TARVEX_FAULT_PATH");
    for (const auto& path : k_paths) {
        if (only && strcmp(only, path.name) != 0) continue;
        if (run_path(path.name, path.run, service.port, argc, argv, &done, &failed) != 0) {
            kill(service.pid, SIGTERM);
            waitpid(service.pid, nullptr, 0);
            return 1;
        }
    }
    kill(service.pid, SIGTERM);
    waitpid(service.pid, nullptr, 0);
    printf("%ld runs, %ld failed\n", done, failed);
    return failed ? 1 : 0;
}
