// An MIT Kerberos realm on loopback as a test peer: a KDC on a free port of
// 127.0.0.1 with a private database, profile and ticket cache in a scratch
// folder, one user with a password and the proxy's service principal
// HTTP/localhost in a keytab. Starting it points this process's
// KRB5_CONFIG, KRB5_KDC_PROFILE and KRB5CCNAME at its files, so that the
// library's GSSAPI calls and the peers started afterwards use the realm.
#ifndef TARVEX_TEST_KDC_PEER_H
#define TARVEX_TEST_KDC_PEER_H

#if !defined(_WIN32)
#  include <memory>
#  include <string>

#  include "child_process.h"
#  include "scratch_dir.h"

class KdcPeer {
public:
    static constexpr const char* realm = "TARVEX.TEST";
    static constexpr const char* user = "alice";
    static constexpr const char* password = "alice-pw";

    KdcPeer() = default;
    ~KdcPeer();
    KdcPeer(const KdcPeer&) = delete;
    KdcPeer& operator=(const KdcPeer&) = delete;

    // Creates the realm and starts the KDC; false when it does not start
    // (log() tells why).
    bool start();
    // Gets the user a ticket into the private cache.
    bool kinit();
    // Empties the private cache.
    void kdestroy();
    std::string keytab() const { return dir_->path("http.keytab"); }
    std::string krb5_config() const { return dir_->path("krb5.conf"); }
    std::string log() const;

private:
    bool run(const std::string& command);

    std::unique_ptr<ScratchDir> dir_;
    ChildProcess child_;
    int port_ = 0;
};

#endif
#endif
