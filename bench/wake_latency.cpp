// What a hand-off between two threads costs on this machine: two threads
// pass a token back and forth, and the driver reports the median round
// trip in microseconds for each way of waiting.
//   condvar: the waiter sleeps on a mutex and condition variable (as the
//            callback queue's consumer and a synchronous ask's caller do);
//   socket:  the waiter sleeps in epoll on one end of a socket pair and the
//            other thread writes a byte (as the I/O loop's wake-up channel);
//   eventfd: the same with an eventfd in place of the socket pair (one
//            8-byte counter per direction);
//   spin:    both threads spin on a shared word (no sleep, no system call:
//            the floor of a round trip between two cores).
// A round trip is two hand-offs.
#include <stdint.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

// The pause before each round trip, during which the other thread sleeps.
std::chrono::microseconds gap;

void pause_before_round() {
    if (gap.count() > 0) std::this_thread::sleep_for(gap);
}

double median_us(std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Each waits for its turn, then passes it on. `rounds` round trips.
double condvar_rounds(int rounds) {
    std::mutex m;
    std::condition_variable cv;
    int turn = 0;
    std::thread peer([&] {
        for (int i = 0; i < rounds; i++) {
            std::unique_lock<std::mutex> g(m);
            cv.wait(g, [&] { return turn == 1; });
            turn = 0;
            cv.notify_all();
        }
    });
    std::vector<double> times;
    for (int i = 0; i < rounds; i++) {
        pause_before_round();
        auto t0 = clock_type::now();
        std::unique_lock<std::mutex> g(m);
        turn = 1;
        cv.notify_all();
        cv.wait(g, [&] { return turn == 0; });
        times.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - t0).count());
    }
    peer.join();
    return median_us(times);
}

// Waits in epoll for a byte on fd, reads it.
bool wait_byte(int ep, int fd) {
    epoll_event ev;
    if (epoll_wait(ep, &ev, 1, 10000) != 1) return false;
    char b;
    return read(fd, &b, 1) == 1;
}

double socket_rounds(int rounds) {
    int a[2], b[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, a) != 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, b) != 0)
        return -1;
    std::thread peer([&] {
        int ep = epoll_create1(0);
        epoll_event ev{};
        ev.events = EPOLLIN;
        epoll_ctl(ep, EPOLL_CTL_ADD, a[1], &ev);
        for (int i = 0; i < rounds; i++) {
            if (!wait_byte(ep, a[1])) break;
            char c = 0;
            if (write(b[0], &c, 1) != 1) break;
        }
        close(ep);
    });
    int ep = epoll_create1(0);
    epoll_event ev{};
    ev.events = EPOLLIN;
    epoll_ctl(ep, EPOLL_CTL_ADD, b[1], &ev);
    std::vector<double> times;
    for (int i = 0; i < rounds; i++) {
        pause_before_round();
        auto t0 = clock_type::now();
        char c = 0;
        if (write(a[0], &c, 1) != 1 || !wait_byte(ep, b[1])) break;
        times.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - t0).count());
    }
    peer.join();
    close(ep);
    for (int fd : {a[0], a[1], b[0], b[1]}) close(fd);
    return median_us(times);
}

// Waits in epoll for the counter of fd, reads it.
bool wait_count(int ep, int fd) {
    epoll_event ev;
    if (epoll_wait(ep, &ev, 1, 10000) != 1) return false;
    uint64_t v;
    return read(fd, &v, sizeof v) == (ssize_t)sizeof v;
}

double eventfd_rounds(int rounds) {
    int there = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    int back = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (there < 0 || back < 0) return -1;
    const uint64_t one = 1;
    std::thread peer([&] {
        int ep = epoll_create1(0);
        epoll_event ev{};
        ev.events = EPOLLIN;
        epoll_ctl(ep, EPOLL_CTL_ADD, there, &ev);
        for (int i = 0; i < rounds; i++) {
            if (!wait_count(ep, there)) break;
            if (write(back, &one, sizeof one) != (ssize_t)sizeof one) break;
        }
        close(ep);
    });
    int ep = epoll_create1(0);
    epoll_event ev{};
    ev.events = EPOLLIN;
    epoll_ctl(ep, EPOLL_CTL_ADD, back, &ev);
    std::vector<double> times;
    for (int i = 0; i < rounds; i++) {
        pause_before_round();
        auto t0 = clock_type::now();
        if (write(there, &one, sizeof one) != (ssize_t)sizeof one || !wait_count(ep, back)) break;
        times.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - t0).count());
    }
    peer.join();
    close(ep);
    close(there);
    close(back);
    return median_us(times);
}

double spin_rounds(int rounds) {
    std::atomic<int> turn{0};
    std::thread peer([&] {
        for (int i = 0; i < rounds; i++) {
            while (turn.load(std::memory_order_acquire) != 1) {
            }
            turn.store(0, std::memory_order_release);
        }
    });
    std::vector<double> times;
    for (int i = 0; i < rounds; i++) {
        pause_before_round();
        auto t0 = clock_type::now();
        turn.store(1, std::memory_order_release);
        while (turn.load(std::memory_order_acquire) != 0) {
        }
        times.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - t0).count());
    }
    peer.join();
    return median_us(times);
}

}  // namespace

int main() {
    // Back to back, and with the other thread asleep for 200 µs before each
    // round trip, as between two queries at one in flight.
    const int rounds = 2000;
    std::printf("{");
    for (int g : {0, 200}) {
        gap = std::chrono::microseconds(g);
        double cv = condvar_rounds(rounds);
        double sock = socket_rounds(rounds);
        double efd = eventfd_rounds(rounds);
        double spin = g == 0 ? spin_rounds(rounds) : -1;
        std::printf("%s\"gap_%d_us\": {\"condvar\": %.2f, \"socket\": %.2f, \"eventfd\": %.2f",
                    g ? ", " : "", g, cv, sock, efd);
        if (spin >= 0) std::printf(", \"spin\": %.2f", spin);
        std::printf("}");
    }
    std::printf(", \"rounds\": %d}\n", rounds);
    return 0;
}
