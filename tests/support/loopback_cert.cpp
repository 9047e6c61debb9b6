// Posix only: the openssl command is started as a child process.
#include "loopback_cert.h"

#if !defined(_WIN32)
#  include "child_process.h"

bool make_loopback_cert(const std::string& cert_path, const std::string& key_path) {
    ChildProcess openssl;
    if (!child_spawn({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key_path,
                      "-out", cert_path, "-days", "1", "-subj", "/CN=localhost", "-addext",
                      "subjectAltName=IP:127.0.0.1"},
                     false, &openssl))
        return false;
    return child_wait(&openssl) == 0;
}
#endif
