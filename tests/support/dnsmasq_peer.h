// dnsmasq on a free port of 127.0.0.1 as the name server of DNS tests, and
// the few bits of the DNS wire format the tests read and write themselves.
#ifndef TARVEX_TEST_DNSMASQ_PEER_H
#define TARVEX_TEST_DNSMASQ_PEER_H

#include <string>
#include <vector>

#include "child_process.h"

// The answers: "example.test" and every name under it is 127.0.0.1; any
// other name not given by extra arguments is NXDOMAIN.
class DnsmasqPeer {
public:
    DnsmasqPeer() = default;
    ~DnsmasqPeer() { stop(); }
    DnsmasqPeer(const DnsmasqPeer&) = delete;
    DnsmasqPeer& operator=(const DnsmasqPeer&) = delete;

    // Starts dnsmasq with the standard arguments plus extra (for example
    // "--host-record=name,10.0.0.1") and waits until it answers. false when
    // it cannot be started. With fixed_port it listens there (53 in a
    // network namespace of the test's own, for peers that ask only there).
    bool start(const std::vector<std::string>& extra, int fixed_port = 0);
    void stop() { child_stop(&child_); }
    int port() const { return port_; }

private:
    ChildProcess child_;
    int port_ = 0;
};

// A query for the A record of name with the given identifier.
std::string dns_query_a(const std::string& name, unsigned id);
// The question name of a DNS message as sent (dots between labels);
// "" when the message is malformed.
std::string dns_question_name(const std::string& message);
// Sends a query for name to 127.0.0.1:port and waits at most timeout_ms for
// a reply. The reply's code (0 to 15), or -1 without a reply.
int dns_ask(int port, const std::string& name, int timeout_ms);

#endif
