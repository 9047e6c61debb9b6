/*
 * Breaks loopback connections after a chosen number of bytes and records how an HTTP exchange of
 * the library ends for each such cut. CutPeer's accept thread gives every connection a handler
 * thread with the cut and reply in force at that moment, so a cut must be set before its
 * connection is made. Handlers count request targets under a mutex. run_cut_series spreads the
 * cuts over shards, each with its own peer, event base and configuration, and matches runs to the
 * peer's counts through the path, "/c40" for cut 40. The Windows build has stubs that return empty
 * results.
 */
#include "cut_peer.h"

#if !defined(_WIN32)
#  include "child_process.h"
#  include <arpa/inet.h>
#  include <errno.h>
#  include <netinet/in.h>
#  include <netinet/tcp.h>
#  include <poll.h>
#  include <string.h>
#  include <sys/socket.h>
#  include <unistd.h>
#  include <stdio.h>

namespace {

int connect_loopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons((uint16_t)port);
    if (connect(fd, (sockaddr*)&addr, sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns writing to a
        // closed connection into an error instead of a SIGPIPE that would end the test process.
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

// Whether the bytes hold a whole request: its head and the Content-Length
// bytes of body behind it.
bool request_complete(const std::string& in) {
    size_t head_end = in.find("\r\n\r\n");
    if (head_end == std::string::npos) return false;
    std::string head = in.substr(0, head_end);
    // Header names have no fixed case, so the search runs on a lower-case copy of the head.
    for (size_t i = 0; i < head.size(); i++) head[i] = (char)tolower((unsigned char)head[i]);
    size_t length = 0;
    size_t at = head.find("\r\ncontent-length:");
    // 17 is the length of the searched text: two for the line break and 15 for "content-length:".
    // strtoul skips the blank behind it. Without the header the length stays 0 and the request
    // ends with its head.
    if (at != std::string::npos) length = strtoul(head.c_str() + at + 17, nullptr, 10);
    // A head of 100 bytes and a length of 20 need 100 + 4 + 20 = 124 bytes.
    return in.size() >= head_end + 4 + length;
}

// Reads one request head (and its Content-Length body); the request line's
// target, or "" when the connection ended first. 5 s without data end it.
std::string read_request(int fd, int timeout_ms = 5000) {
    std::string in;
    char buf[4096];
    while (!request_complete(in)) {
        pollfd p = {fd, POLLIN, 0};
        // The time-out starts again with each piece of data, so it limits silence and not the
        // whole request.
        if (poll(&p, 1, timeout_ms) <= 0) return "";
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return "";
        in.append(buf, (size_t)n);
    }
    size_t sp = in.find(' ');
    size_t sp2 = sp == std::string::npos ? sp : in.find(' ', sp + 1);
    // "?" marks a complete request whose first line has no target; it is not empty, so the caller
    // still counts and answers it.
    if (sp2 == std::string::npos) return "?";
    // Counted by the last segment, so that origin and absolute forms of one
    // path count together.
    std::string target = in.substr(sp + 1, sp2 - sp - 1);
    size_t slash = target.rfind('/');
    return slash == std::string::npos ? target : target.substr(slash);
}

}  // namespace

std::string cut_peer_read_request(int fd, int timeout_ms) { return read_request(fd, timeout_ms); }

// Returns the number of bytes passed from `from` to `to`. It ends at the limit, when either side
// closes or fails, or after 5 s without data; closing the descriptors is left to the caller.
size_t cut_peer_relay(int from, int to, size_t limit) {
    // Both directions: everything from `to` goes to `from` unbounded (the
    // client's bytes), at most limit bytes from `from` reach `to`.
    size_t passed = 0;
    char buf[16384];
    for (;;) {
        pollfd p[2] = {{from, POLLIN, 0}, {to, POLLIN, 0}};
        if (poll(p, 2, 5000) <= 0) break;
        if (p[0].revents) {
            ssize_t n = recv(from, buf, sizeof buf, 0);
            if (n <= 0) break;
            size_t give = (size_t)n;
            // passed stays below limit while the loop runs, so the subtraction cannot wrap. With
            // limit 100 and 90 passed, a read of 50 bytes gives 10 and the rest is dropped. With
            // limit 0 the first data from upstream ends the relay and nothing is passed.
            if (give > limit - passed) give = limit - passed;
            if (!send_all(to, buf, give)) break;
            passed += give;
            if (passed >= limit) break;
        }
        if (p[1].revents) {
            ssize_t n = recv(to, buf, sizeof buf, 0);
            if (n <= 0) break;
            if (!send_all(from, buf, (size_t)n)) break;
        }
    }
    return passed;
}

bool CutPeer::start(Mode mode) {
    mode_ = mode;
    fd_ = loopback_listen(64, &port_);
    if (fd_ < 0) return false;
    thread_ = std::thread([this] { accept_loop(); });
    return true;
}

void CutPeer::accept_loop() {
    while (!stop_.load()) {
        pollfd p = {fd_, POLLIN, 0};
        // The short wait lets the loop notice stop_ within about 20 ms even when no client
        // connects.
        if (poll(&p, 1, 20) <= 0) continue;
        int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        accepted_++;
        int one = 1;
        // Without Nagle's delay, the small pieces before a cut go out at once.
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // The cut is taken at accept time, so changing it later does not affect a connection
        // already being served.
        size_t cut = cut_.load();
        std::string reply;
        {
            std::lock_guard<std::mutex> g(mu_);
            reply = reply_;
        }
        std::lock_guard<std::mutex> g(mu_);
        // The handler gets its own copy of the reply and needs no lock while sending. The thread
        // object is kept so that stop can join it.
        handlers_.emplace_back([this, c, cut, reply] { serve(c, cut, reply); });
    }
}

void CutPeer::serve(int fd, size_t cut, std::string reply) {
    if (mode_ == READ_CUT) {
        // Reads at most cut bytes, and never past the end of the request.
        std::string in;
        char buf[4096];
        while (in.size() < cut && !request_complete(in)) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) break;
            // Asking for no more than what is left keeps the count exact: with cut 5000 and 4096
            // bytes read, the next read takes at most 904. A cut of 0 closes without reading.
            size_t left = cut - in.size();
            ssize_t n = recv(fd, buf, left < sizeof buf ? left : sizeof buf, 0);
            if (n <= 0) break;
            in.append(buf, (size_t)n);
        }
        close(fd);
        return;
    }
    if (mode_ == RELAY) {
        int up = connect_loopback(upstream_.load());
        if (up >= 0) {
            cut_peer_relay(up, fd, cut);
            close(up);
        }
        close(fd);
        return;
    }
    std::string target = read_request(fd);
    // An empty target means that the client closed or fell silent before its request was whole; it
    // is neither counted nor answered.
    if (!target.empty()) {
        std::lock_guard<std::mutex> g(mu_);
        targets_[target]++;
    }
    // With a reply of 100 bytes, cut 40 sends 40 bytes and closes, while cut 150 sends all of it
    // and leaves 50 for a tunnel that follows.
    size_t n = cut < reply.size() ? cut : reply.size();
    bool sent = !target.empty() && send_all(fd, reply.data(), n);
    if (sent && mode_ == CONNECT_THEN_RELAY && n == reply.size()) {
        // The cut counts every byte the client receives: what is left of
        // it after the CONNECT answer bounds the tunnel's upstream bytes.
        int up = connect_loopback(upstream_.load());
        if (up >= 0) {
            cut_peer_relay(up, fd, cut - n);
            close(up);
        }
    } else if (sent && mode_ == REPLY && n == reply.size() &&
               reply.compare(0, 8, "HTTP/1.0") != 0) {
        // The whole reply (HTTP/1.1: an HTTP/1.0 one may end with the
        // connection): the connection stays open, and every further
        // request on it (a proxy's 407 being answered) gets the whole reply
        // again, until the client closes it.
        for (;;) {
            std::string next = read_request(fd);
            if (next.empty()) break;
            {
                std::lock_guard<std::mutex> g(mu_);
                targets_[next]++;
            }
            if (!send_all(fd, reply.data(), reply.size())) break;
        }
    }
    close(fd);
}

int CutPeer::count(const std::string& target) {
    std::lock_guard<std::mutex> g(mu_);
    auto it = targets_.find(target);
    return it == targets_.end() ? 0 : it->second;
}

void CutPeer::stop() {
    // The accept thread is joined first, so no handler can be added afterwards and nobody polls
    // fd_ when it is closed. A second call finds nothing left to do.
    if (thread_.joinable()) {
        stop_ = true;
        thread_.join();
    }
    std::vector<std::thread> handlers;
    {
        std::lock_guard<std::mutex> g(mu_);
        // Handlers take mu_ to count targets, so joining them with the lock held could block for
        // ever; they are moved out and joined without it.
        handlers.swap(handlers_);
    }
    for (std::thread& t : handlers) t.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}
#else
std::string cut_peer_read_request(int, int) { return ""; }
size_t cut_peer_relay(int, int, size_t) { return 0; }
bool CutPeer::start(Mode) { return false; }
void CutPeer::accept_loop() {}
void CutPeer::serve(int, size_t, std::string) {}
int CutPeer::count(const std::string&) { return 0; }
void CutPeer::stop() {}
#endif

#if !defined(_WIN32)
#  include <event2/event.h>
#  include <event2/bufferevent.h>

#  include "config/server_config.h"
#  include "foundation/event_base_factory.h"
#  include "foundation/refbuf.h"
#  include "support/conn_outcome.h"
#  include "transport/http_conn.h"
#  include "transport/response.h"

namespace {

struct Shard {
    const CutSeries* series;
    std::vector<CutRun> runs;  // cuts first + index, index % shards == shard
    CutPeer peer;
    bool ok = false;
};

// The context of a single run's connection; it lives on the shard thread's stack until that
// connection is freed.
struct ShardOutcome {
    CutRun* run;
    event_base* base;
};

void shard_done(http_conn* conn, u32 code, response* resp) {
    ShardOutcome* o = (ShardOutcome*)conn->context;
    // Counted rather than set, so that a second completion of the same run becomes visible to the
    // caller.
    o->run->calls++;
    o->run->code = code;
    // The connection's state is copied now because the shard frees the connection before the
    // results are read.
    o->run->flags = conn->flags;
    o->run->resends = conn->resend_count;
    if (resp) {
        o->run->has_response = true;
        o->run->body.assign((const char*)resp->body, resp->body_length);
        response_free(resp);
    }
    event_base_loopbreak(o->base);
}

// Runs its cuts one after another on one base and one configuration, with a new connection for
// each cut. Only one exchange is under way per peer, so the cut set before a send belongs to that
// exchange.
u32 shard_main(void* arg) {
    Shard* sh = (Shard*)arg;
    const CutSeries& s = *sh->series;
    event_base* base = loop_base_new();
    if (!base) return 1;
    event* guard = evtimer_new(base, conn_outcome_guard, base);
    server_config* config = server_config_new();
    // Without a server of its own, the series talks to the peer directly. With one, the peer
    // stands in between only if it is also made the proxy below.
    int server_port = s.server_port ? s.server_port : sh->peer.port();
    endpoint ep = loopback_endpoint(s.host, server_port);
    if (!config || server_config_set_primary(config, &ep) != 0) return 1;
    if (s.peer_is_proxy) set_loopback_proxy(config, sh->peer.port());
    refbuf* body = nullptr;
    if (!s.body.empty()) {
        u8* data = (u8*)malloc(s.body.size());
        memcpy(data, s.body.data(), s.body.size());
        body = refbuf_new(data, (u32)s.body.size());
    }
    for (CutRun& run : sh->runs) {
        sh->peer.set_cut(run.cut);
        // The path carries the cut so that resent requests can be counted per run after the peer
        // has stopped.
        std::string path = "c" + std::to_string(run.cut);
        request_desc desc;
        memset(&desc, 0, sizeof desc);
        desc.path = (char*)path.c_str();
        desc.body = body;
        desc.content_type = body ? REQUEST_CONTENT_OCTETS : 0;
        desc.time_budget_ms = 10000;
        http_conn* c = nullptr;
        if (http_conn_new(&c) != 0) continue;
        http_conn_init(c, &config->endpoints[CONFIG_PRIMARY], config, s.conn_flags);
        // path, desc and o are used through pointers, so they have to live until http_conn_free at
        // the end of this pass.
        ShardOutcome o = {&run, base};
        c->request = &desc;
        c->on_done = shard_done;
        c->context = &o;
        // A refused send is kept in send_rc and the loop is skipped, as no completion would end it
        // before the guard.
        run.send_rc = http_conn_send(c, base);
        if (run.send_rc == 0) {
            struct timeval limit = {20, 0};
            evtimer_add(guard, &limit);
            event_base_dispatch(base);
            // Whatever else is ready runs now: a second completion would show.
            event_base_loop(base, EVLOOP_NONBLOCK);
            evtimer_del(guard);
        }
        http_conn_free(c);
    }
    if (body) refbuf_unref(body);
    server_config_unref(config);
    event_free(guard);
    event_base_free(base);
    sh->ok = true;
    return 0;
}

}  // namespace

std::vector<CutRun> run_cut_series(const CutSeries& series) {
    int shards = series.shards > 0 ? series.shards : 1;
    std::vector<Shard*> all;
    for (int i = 0; i < shards; i++) {
        Shard* sh = new Shard;
        sh->series = &series;
        size_t stride = series.stride ? series.stride : 1;
        size_t index = 0;
        for (size_t cut = series.first; cut <= series.last; cut++) {
            // The last cut is taken even off the stride: first 0, last 10 and stride 4 give 0, 4,
            // 8 and 10.
            if ((cut - series.first) % stride != 0 && cut != series.last) continue;
            // index counts only the chosen cuts, and each shard walks the same list. With two
            // shards, the first gets 0 and 8 and the second 4 and 10, so every cut belongs to
            // exactly one shard.
            if (index++ % (size_t)shards != (size_t)i) continue;
            CutRun r;
            r.cut = cut;
            sh->runs.push_back(r);
        }
        sh->peer.set_reply(series.reply);
        sh->peer.set_upstream(series.upstream);
        // The peer listens before any shard thread starts, so its port is known when the
        // configuration is built.
        if (!sh->peer.start(series.mode)) return {};
        all.push_back(sh);
    }
    std::vector<os_thread*> threads;
    for (Shard* sh : all) threads.push_back(os_thread_start(shard_main, sh, 0));
    for (os_thread* t : threads)
        if (t) os_thread_join(t);
    std::vector<CutRun> out;
    for (Shard* sh : all) {
        // Stopping joins the handlers, so the counts read below are final.
        sh->peer.stop();
        for (CutRun& r : sh->runs) {
            r.sent = sh->peer.count("/c" + std::to_string(r.cut));
            out.push_back(r);
        }
        delete sh;
    }
    // Results were gathered shard by shard; sorting puts the cuts back in ascending order.
    std::sort(out.begin(), out.end(),
              [](const CutRun& a, const CutRun& b) { return a.cut < b.cut; });
    return out;
}
#else
std::vector<CutRun> run_cut_series(const CutSeries&) { return {}; }
#endif
