#include "drop_listener.h"

#if !defined(_WIN32)
#  include "child_process.h"
#  include <errno.h>
#  include <netinet/in.h>
#  include <poll.h>
#  include <string.h>
#  include <sys/socket.h>
#  include <unistd.h>

bool DropListener::start(int read_bytes, bool end_first) {
    read_bytes_ = read_bytes;
    end_first_ = end_first;
    fd_ = loopback_listen(16, &port_);
    if (fd_ < 0) return false;
    thread_ = std::thread([this] { run(); });
    return true;
}

void DropListener::run() {
    while (!stop_.load()) {
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) continue;
        accepted_++;
        char buf[4096];
        int left = read_bytes_;
        while (left > 0) {
            ssize_t n = recv(c, buf, (size_t)(left < (int)sizeof buf ? left : (int)sizeof buf), 0);
            if (n <= 0) break;
            left -= (int)n;
        }
        if (end_first_) shutdown(c, SHUT_WR);
        close(c);
    }
}

void DropListener::stop() {
    if (thread_.joinable()) {
        stop_ = true;
        thread_.join();
    }
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}
int write_to_closed_socket() {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    close(pair[1]);
    char byte = 'x';
    ssize_t n = write(pair[0], &byte, 1);
    int err = n < 0 ? errno : 0;
    close(pair[0]);
    return err;
}
#else
int write_to_closed_socket() { return 0; }
bool DropListener::start(int, bool) { return false; }
void DropListener::run() {}
void DropListener::stop() {}
#endif
