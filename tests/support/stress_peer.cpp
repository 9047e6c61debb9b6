#include "stress_peer.h"

#if !defined(_WIN32)
#  include <netinet/in.h>
#  include <netinet/tcp.h>
#  include <poll.h>
#  include <string.h>
#  include <sys/socket.h>
#  include <unistd.h>

#  include <chrono>
#  include <random>
#  include <string>

#  include "child_process.h"
#  include "cut_peer.h"

bool StressPeer::start(const Mix& mix) {
    mix_ = mix;
    fd_ = loopback_listen(256, &port_);
    if (fd_ < 0) return false;
    thread_ = std::thread([this] { accept_loop(); });
    return true;
}

void StressPeer::accept_loop() {
    unsigned seed = 1;
    while (!stop_.load()) {
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        connections_++;
        serving_++;
        std::thread([this, c, s = seed++] { serve(c, s); }).detach();
    }
}

void StressPeer::serve(int fd, unsigned seed) {
    std::minstd_rand rng(seed);
    static const char body[] = "{\"ok\":true}";
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                         std::to_string(sizeof body - 1) + "\r\n\r\n" + body;
    while (!stop_.load()) {
        std::string target = cut_peer_read_request(fd, 200);
        if (target.empty()) {
            // Nothing within the pause: the client may still send on a
            // kept-alive connection, unless it closed it.
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 0) > 0) {
                char b;
                if (recv(fd, &b, 1, MSG_PEEK) <= 0) break;
            }
            continue;
        }
        requests_++;
        int r = (int)(rng() % 100);
        if (r < mix_.drop_percent) {
            drops_++;
            break;
        }
        if (r < mix_.drop_percent + mix_.delay_percent)
            std::this_thread::sleep_for(std::chrono::milliseconds(mix_.delay_ms));
        if (send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) != (ssize_t)answer.size()) break;
    }
    close(fd);
    serving_--;
}

void StressPeer::stop() {
    if (thread_.joinable()) {
        stop_ = true;
        thread_.join();
    }
    // The connection threads see the stop within their pause.
    for (int i = 0; i < 500 && serving_.load() > 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}
#else
bool StressPeer::start(const Mix&) { return false; }
void StressPeer::accept_loop() {}
void StressPeer::serve(int, unsigned) {}
void StressPeer::stop() {}
#endif
