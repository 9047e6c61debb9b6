// Windows implementation. Under wine the test script starts the Python
// services natively before the run and lists them in TARVEX_TEST_SERVICES
// ("port:control_port,port:control_port"); a test takes one in turn and
// resets it, as if it had just started it. Two services held at the same
// time by one process are always different ones.
#if defined(_WIN32)
#  include <winsock2.h>
#  include <ws2tcpip.h>

#  include <stdio.h>
#  include <stdlib.h>
#  include <string.h>

#  include <mutex>

#  include "test_service.h"

namespace {

struct listed_service {
    int port;
    int control_port;
};

// The services of the environment variable; false, with the reason on
// stderr, when it is absent or malformed.
bool listed_services(std::vector<listed_service>* out) {
    const char* text = getenv("TARVEX_TEST_SERVICES");
    if (!text || !*text) {
        fprintf(stderr, "test service: TARVEX_TEST_SERVICES is not set (the test script starts the "
                        "services)\n");
        return false;
    }
    out->clear();
    const char* p = text;
    while (*p) {
        char* end = nullptr;
        long port = strtol(p, &end, 10);
        if (end == p || *end != ':') break;
        p = end + 1;
        long control = strtol(p, &end, 10);
        if (end == p || (*end != ',' && *end != '\0')) break;
        if (port <= 0 || port > 65535 || control <= 0 || control > 65535) break;
        out->push_back({(int)port, (int)control});
        p = *end == ',' ? end + 1 : end;
        if (*end == '\0') return true;
    }
    fprintf(stderr,
            "test service: TARVEX_TEST_SERVICES=\"%s\" is not a list of port:control_port\n", text);
    return false;
}

std::mutex held_lock;
std::vector<bool> held;  // by index into the listed services
size_t next_service = 0;

}  // namespace

std::string loopback_exchange(int port, const std::string& data, int timeout_ms) {
    std::string got;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return got;
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((u_short)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, (sockaddr*)&a, sizeof a) != 0) {
        closesocket(s);
        return got;
    }
    size_t sent = 0;
    while (sent < data.size()) {
        int n = send(s, data.data() + sent, (int)(data.size() - sent), 0);
        if (n <= 0) break;
        sent += (size_t)n;
    }
    for (;;) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(s, &readable);
        timeval tv = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
        if (select(0, &readable, nullptr, nullptr, &tv) != 1) break;
        char buf[4096];
        int n = recv(s, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, (size_t)n);
    }
    closesocket(s);
    return got;
}

bool TestService::start(const std::string&, const std::vector<std::string>& extra) {
    stop();
    if (!extra.empty()) {
        fprintf(stderr, "test service: the services started for this run take no arguments (plain "
                        "HTTP only)\n");
        return false;
    }
    std::vector<listed_service> list;
    if (!listed_services(&list)) return false;
    {
        std::lock_guard<std::mutex> g(held_lock);
        if (held.size() != list.size()) held.assign(list.size(), false);
        for (size_t i = 0; i < list.size() && held_ < 0; i++) {
            size_t at = (next_service + i) % list.size();
            if (held[at]) continue;
            held[at] = true;
            held_ = (int)at;
            next_service = at + 1;
        }
    }
    if (held_ < 0) {
        fprintf(stderr, "test service: all %u services of TARVEX_TEST_SERVICES are in use\n",
                (unsigned)list.size());
        return false;
    }
    port_ = list[(size_t)held_].port;
    control_port_ = list[(size_t)held_].control_port;
    // What an earlier test left behind (scripts, records) goes.
    if (!reset()) {
        fprintf(stderr,
                "test service: the service with control port %d does not answer its reset\n",
                control_port_);
        stop();
        return false;
    }
    return true;
}

void TestService::stop() {
    if (held_ >= 0) {
        std::lock_guard<std::mutex> g(held_lock);
        if ((size_t)held_ < held.size()) held[(size_t)held_] = false;
    }
    held_ = -1;
    port_ = 0;
    control_port_ = 0;
}
#endif
