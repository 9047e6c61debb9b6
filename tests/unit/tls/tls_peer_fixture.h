// A small public-key infrastructure for the TLS tests and a Python TLS 1.2
// server on 127.0.0.1 that serves one port per certificate chain, plus a
// blocking client that runs one handshake through the library's context.
#ifndef TARVEX_TEST_TLS_PEER_FIXTURE_H
#define TARVEX_TEST_TLS_PEER_FIXTURE_H

#if !defined(_WIN32)
#  include <openssl/ssl.h>

#  include <map>
#  include <memory>
#  include <string>

#  include "support/child_process.h"
#  include "support/scratch_dir.h"
#  include "support/test_service.h"

struct TestPki;

// The certificates (written to a scratch folder) and the running server.
class TlsPeers {
public:
    // Builds everything once per process; nullptr when the server cannot run.
    static TlsPeers* get();
    // Stops the server (at the end of the test binary).
    static void stop();
    int port(const std::string& name) const;
    // The PEM file of a certificate by name ("root", "other_root", ...).
    std::string file(const std::string& name) const;
    ~TlsPeers();

private:
    TlsPeers() = default;
    bool start();
    ScratchDir dir_;
    ChildProcess server_;
    std::map<std::string, int> ports_;
};

struct HandshakeOutcome {
    bool ok = false;
    long verify_result = -1;
    bool reused = false;
    unsigned code = 0;  // the verdict as a result code (0 for none)
};

// One handshake to 127.0.0.1:port with a TLS object made for host (which
// carries the host's cached session) and checked against domain or host.
// A completed full handshake is saved in the session cache; the connection
// is then shut down cleanly.
HandshakeOutcome tls_handshake(int port, const char* host, const char* domain = nullptr);
// The same with a TLS object made beforehand (the caller's, freed here).
HandshakeOutcome tls_handshake_with(SSL* ssl, int port, const char* host,
                                    const char* domain = nullptr);

// The verification settings back to the defaults the tests start from.
void tls_settings_reset(void);

#endif
#endif
