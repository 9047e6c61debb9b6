// nginx as a test peer: started on a free port of 127.0.0.1 from a private
// configuration in a scratch folder, stopped with the test. Its access log
// names the connection of every request.
#ifndef TARVEX_TEST_NGINX_PEER_H
#define TARVEX_TEST_NGINX_PEER_H

#include <memory>
#include <string>

#include "child_process.h"
#include "scratch_dir.h"

class NginxPeer {
public:
    NginxPeer() = default;
    ~NginxPeer() { stop(); }
    NginxPeer(const NginxPeer&) = delete;
    NginxPeer& operator=(const NginxPeer&) = delete;

    // Starts nginx with the given location blocks (inside its one server,
    // with gzip for JSON and keep-alive on) and waits until it accepts
    // connections. false when it does not start.
    bool start(const std::string& locations);
    void stop();
    int port() const { return port_; }
    // The access log: one line "CONNECTION CONTENT-ENCODING REQUEST-LINE" per
    // request ("-" for no encoding).
    std::string access_log() const;

private:
    std::unique_ptr<ScratchDir> dir_;
    ChildProcess child_;
    int port_ = 0;
};

#endif
