// The tests' own GSSAPI proxy (tests/peers/gss_proxy.py) on 127.0.0.1: it
// asks for NTLM (gss-ntlmssp) or the Kerberos scheme (krb5) on each
// connection, and logs every request it reads.
#ifndef TARVEX_TEST_GSS_PROXY_PEER_H
#define TARVEX_TEST_GSS_PROXY_PEER_H

#if !defined(_WIN32)
#  include <string>
#  include <vector>

#  include "child_process.h"
#  include "scratch_dir.h"

class GssProxy {
public:
    ~GssProxy();
    // scheme "NTLM" or "Kerberos". With an upstream port, authenticated
    // requests in absolute form go on to 127.0.0.1 at that port; without,
    // the proxy answers them itself. close_bare: the 407 that asks for a
    // handshake to begin closes its connection.
    bool start(const std::string& scheme, int upstream_port = 0, bool close_bare = false);
    int port() const { return port_; }
    // Each request since the last clear as "METHOD AUTHORIZATION-SCHEME"
    // ("-" without one) with its connection's number, counted from 1.
    std::vector<std::string> requests() const;
    void clear();

private:
    ScratchDir dir_;
    ChildProcess child_;
    std::string log_;
    int port_ = 0;
};

#endif
#endif
