// A listener on 127.0.0.1 that accepts every connection, reads a few bytes
// of it and closes it while the client may still be writing: the close of a
// socket with unread data resets the connection, so the client's next write
// fails (and, on posix, raises SIGPIPE in a thread that has not blocked it).
#ifndef TARVEX_TEST_DROP_LISTENER_H
#define TARVEX_TEST_DROP_LISTENER_H

#include <atomic>
#include <thread>

class DropListener {
public:
    DropListener() = default;
    ~DropListener() { stop(); }
    DropListener(const DropListener&) = delete;
    DropListener& operator=(const DropListener&) = delete;

    // Listens on a free port; false on failure. Each connection is read
    // for at most read_bytes; with end_first its sending side is shut down
    // right before the close, so that the client has seen the end when the
    // reset comes and its next write fails with EPIPE.
    bool start(int read_bytes, bool end_first = false);
    void stop();
    int port() const { return port_; }
    int accepted() const { return accepted_.load(); }

private:
    void run();
    int fd_ = -1;
    int port_ = 0;
    int read_bytes_ = 0;
    bool end_first_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

// Writes a byte to a socket whose peer is closed, with the plain write()
// that the event library uses (no MSG_NOSIGNAL): on posix that raises
// SIGPIPE unless the calling thread blocks it. The errno of the failed
// write (EPIPE), or 0 when it did not fail.
int write_to_closed_socket();

#endif
