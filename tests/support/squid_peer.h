// squid as a test peer: an HTTP proxy with CONNECT on a free port of
// 127.0.0.1, started from a private configuration in a scratch folder and
// stopped with the test. It refuses every destination outside 127.0.0.0/8
// and tunnels to any port of a loopback address. Its access log has one line
// per finished transaction (a CONNECT once its tunnel has closed).
#ifndef TARVEX_TEST_SQUID_PEER_H
#define TARVEX_TEST_SQUID_PEER_H

#if !defined(_WIN32)
#  include <memory>
#  include <string>

#  include "child_process.h"
#  include "scratch_dir.h"

// Proxy authentication that squid demands of every request: Basic against
// one user, and Negotiate against the service principal in a keytab (a
// Kerberos realm such as KdcPeer's). Empty fields leave a scheme out.
struct SquidAuth {
    std::string basic_user, basic_password;
    std::string negotiate_keytab;
};

class SquidPeer {
public:
    SquidPeer() = default;
    ~SquidPeer() { stop(); }
    SquidPeer(const SquidPeer&) = delete;
    SquidPeer& operator=(const SquidPeer&) = delete;

    // Starts squid and waits until it listens. With origin_port, requests
    // other than CONNECT go to 127.0.0.1:origin_port whatever port their
    // URL names (a URL without a port names 80, where no test server
    // listens). false when it does not start; cache_log() then tells why.
    // With auth, squid answers 407 until a request authenticates.
    bool start(int origin_port = 0, const SquidAuth* auth = nullptr);
    void stop() { child_stop(&child_); }
    int port() const { return port_; }

    // The access log, one line per transaction:
    //   METHOD URL STATUS SQUID-STATUS/HIERARCHY PROXY-CONNECTION
    // where the last is the request's header value as squid received it
    // ("-" when absent).
    std::string access_log() const;
    // Waits at most timeout_ms for an access-log line that contains
    // fragment; the line, or "" when none came.
    std::string wait_for_log_line(const std::string& fragment, int timeout_ms) const;
    std::string cache_log() const;

private:
    bool start_on(int port, int origin_port, const SquidAuth* auth);

    std::unique_ptr<ScratchDir> dir_;
    ChildProcess child_;
    int port_ = 0;
};

#endif
#endif
