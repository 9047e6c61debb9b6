// A scripted peer on 127.0.0.1 that cuts connections at a chosen byte: it
// answers each connection with the first `cut` bytes of a recorded reply
// and closes it, or relays to an upstream server and closes both sides once
// `cut` bytes of the upstream's answer have been passed on. Every request
// (or CONNECT) it reads is recorded by its target, so that a test can count
// how often each one was sent.
#ifndef TARVEX_TEST_CUT_PEER_H
#define TARVEX_TEST_CUT_PEER_H

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CutPeer {
public:
    enum Mode {
        // Read one request, write reply[0, cut), close.
        REPLY,
        // Read the first `cut` bytes of the request, then close (with the
        // rest unread, which resets the connection).
        READ_CUT,
        // Relay to 127.0.0.1:upstream; after `cut` bytes from the upstream
        // have reached the client, close both.
        RELAY,
        // A proxy: read a CONNECT, write reply[0, cut); when that is the
        // whole reply, relay the tunnel to 127.0.0.1:upstream until the
        // client has received cut bytes in all.
        CONNECT_THEN_RELAY,
    };

    CutPeer() = default;
    ~CutPeer() { stop(); }
    CutPeer(const CutPeer&) = delete;
    CutPeer& operator=(const CutPeer&) = delete;

    bool start(Mode mode);
    void stop();
    int port() const { return port_; }

    // Takes effect for the connections accepted from now on.
    void set_reply(const std::string& reply) {
        std::lock_guard<std::mutex> g(mu_);
        reply_ = reply;
    }
    void set_cut(size_t cut) { cut_ = cut; }
    void set_upstream(int port) { upstream_ = port; }

    // How many requests (REPLY, CONNECT_THEN_RELAY) with this target were read.
    int count(const std::string& target);
    int accepted() const { return accepted_.load(); }

private:
    void accept_loop();
    void serve(int fd, size_t cut, std::string reply);
    Mode mode_ = REPLY;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<size_t> cut_{0};
    std::atomic<int> upstream_{0};
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::mutex mu_;
    std::string reply_;
    std::map<std::string, int> targets_;
    std::vector<std::thread> handlers_;
    std::thread thread_;
};

// Reads one request (head and Content-Length body) from a connected
// socket; its target, or "" when the connection ended or timeout_ms passed
// without data first.
std::string cut_peer_read_request(int fd, int timeout_ms);

// Counts, while bytes pass, from one socket to another; how many went.
size_t cut_peer_relay(int from, int to, size_t limit);

#endif

#ifndef TARVEX_TEST_CUT_SERIES
#define TARVEX_TEST_CUT_SERIES
#include "platform/platform.h"

// One exchange of a series: the cut it ran with and what the connection's
// owner saw.
struct CutRun {
    size_t cut = 0;
    int calls = 0;    // completions (exactly one is right)
    u32 send_rc = 0;  // a refused send (no completion follows)
    u32 code = 0;
    bool has_response = false;
    std::string body;
    u32 flags = 0;    // the connection's flags at its completion
    u32 resends = 0;  // its resend count then
    int sent = 0;     // requests with this run's path that the peer read
};

// A series of exchanges, one per cut in [first, last], spread over shards
// that run side by side (each with its own peer, event base and
// configuration). Each exchange asks for the path "/c<cut>" on a new
// connection, runs to its completion and frees the connection.
struct CutSeries {
    CutPeer::Mode mode = CutPeer::REPLY;
    std::string reply;
    int upstream = 0;  // RELAY, CONNECT_THEN_RELAY
    const char* host = "127.0.0.1";
    int server_port = 0;  // 0: the peer is the server
    bool peer_is_proxy = false;
    u32 conn_flags = 0;  // HTTP_CONN_TLS for TLS
    std::string body;    // a POST body when not empty
    size_t first = 0, last = 0;
    size_t stride = 1;  // every stride-th cut from first (last always)
    int shards = 8;
};

std::vector<CutRun> run_cut_series(const CutSeries& series);
#endif
