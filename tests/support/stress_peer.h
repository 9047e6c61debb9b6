// A server on 127.0.0.1 for load and stress tests: every connection gets a
// thread of its own that reads requests one after another and, for each,
// by chance answers at once, answers after a delay, or drops the
// connection without an answer. Kept-alive connections are served until
// the client closes them.
#ifndef TARVEX_TEST_STRESS_PEER_H
#define TARVEX_TEST_STRESS_PEER_H

#include <atomic>
#include <thread>

class StressPeer {
public:
    struct Mix {
        int drop_percent = 10;  // close without answering
        int delay_percent = 0;  // answer after delay_ms
        int delay_ms = 20;
    };

    StressPeer() = default;
    ~StressPeer() { stop(); }
    StressPeer(const StressPeer&) = delete;
    StressPeer& operator=(const StressPeer&) = delete;

    bool start(const Mix& mix);
    void stop();
    int port() const { return port_; }
    long requests() const { return requests_.load(); }
    long drops() const { return drops_.load(); }
    long connections() const { return connections_.load(); }

private:
    void accept_loop();
    void serve(int fd, unsigned seed);
    Mix mix_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<long> requests_{0};
    std::atomic<long> drops_{0};
    std::atomic<long> connections_{0};
    std::atomic<int> serving_{0};
    std::thread thread_;
};

#endif
