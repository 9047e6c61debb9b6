// Posix implementation; the Windows test build has no peers to start.
#if !defined(_WIN32)
#  include "dnsmasq_peer.h"

#  include <netinet/in.h>
#  include <poll.h>
#  include <string.h>
#  include <sys/socket.h>
#  include <unistd.h>

std::string dns_query_a(const std::string& name, unsigned id) {
    std::string q;
    q.push_back((char)((id >> 8) & 0xFF));
    q.push_back((char)(id & 0xFF));
    q.append("\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);  // recursion desired, one question
    size_t start = 0;
    while (start <= name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos) dot = name.size();
        q.push_back((char)(dot - start));
        q.append(name, start, dot - start);
        start = dot + 1;
    }
    q.append("\x00\x00\x01\x00\x01", 5);  // root, type A, class IN
    return q;
}

std::string dns_question_name(const std::string& message) {
    if (message.size() < 12) return "";
    std::string name;
    size_t i = 12;
    while (i < message.size()) {
        size_t len = (unsigned char)message[i++];
        if (len == 0) return name;
        if (len > 63 || i + len > message.size()) return "";
        if (!name.empty()) name.push_back('.');
        name.append(message, i, len);
        i += len;
    }
    return "";
}

int dns_ask(int port, const std::string& name, int timeout_ms) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return -1;
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string q = dns_query_a(name, 0x5151);
    int code = -1;
    if (sendto(s, q.data(), q.size(), 0, (struct sockaddr*)&a, sizeof a) == (ssize_t)q.size()) {
        struct pollfd p = {s, POLLIN, 0};
        char buf[512];
        if (poll(&p, 1, timeout_ms) == 1) {
            ssize_t n = recv(s, buf, sizeof buf, 0);
            if (n >= 12) code = buf[3] & 0x0F;
        }
    }
    close(s);
    return code;
}

// A loopback port that is free for UDP and for TCP at once: dnsmasq
// listens on both, and the TCP side of a free UDP port may be held by one
// of the many connections other tests make. 0 when none was found.
static int free_dns_port(void) {
    for (int tries = 0; tries < 50; tries++) {
        int port = free_loopback_port(SOCK_DGRAM);
        if (port == 0) continue;
        int s = socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0) return 0;
        struct sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons((uint16_t)port);
        int bound = bind(s, (struct sockaddr*)&a, sizeof a) == 0;
        close(s);
        if (bound) return port;
    }
    return 0;
}

bool DnsmasqPeer::start(const std::vector<std::string>& extra, int fixed_port) {
    stop();
    // The port was free a moment ago; another program may take it first,
    // and dnsmasq then ends at once: try several ports.
    for (int attempt = 0; attempt < (fixed_port ? 1 : 20); attempt++) {
        int port = fixed_port ? fixed_port : free_dns_port();
        if (port == 0) continue;
        std::vector<std::string> argv = {"dnsmasq",
                                         "--no-daemon",
                                         "--port=" + std::to_string(port),
                                         "--listen-address=127.0.0.1",
                                         "--bind-interfaces",
                                         "--no-resolv",
                                         "--no-hosts",
                                         "--address=/example.test/127.0.0.1",
                                         "--address=/#/",
                                         "--pid-file=",
                                         "--user=nobody",
                                         "--log-facility=/dev/null"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        if (!child_spawn(argv, false, &child_)) return false;
        for (int i = 0; i < 100 && !child_exited(&child_); i++) {
            if (dns_ask(port, "example.test", 50) == 0) {
                port_ = port;
                return true;
            }
        }
        stop();
    }
    return false;
}
#endif
