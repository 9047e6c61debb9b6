// Posix only; the Windows test build has no peers to start.
#if !defined(_WIN32)
#  include "squid_peer.h"

#  include <pwd.h>
#  include <stdio.h>
#  include <sys/socket.h>
#  include <unistd.h>

#  include <sstream>

#  include "eventually.h"

// squid started as root drops to the user "proxy", which must be able to
// write its logs and its pid file into the folder.
static bool hand_to_squid_user(const std::string& dir) {
    if (geteuid() != 0) return true;
    struct passwd* pw = getpwnam("proxy");
    if (!pw) return false;
    return chown(dir.c_str(), pw->pw_uid, pw->pw_gid) == 0;
}

// Whether 127.0.0.1:port is in the listening state, read from the kernel's
// socket table so that the check itself leaves no transaction in the log.
static bool listening(int port) {
    FILE* f = fopen("/proc/net/tcp", "r");
    if (!f) return false;
    char want[32];
    snprintf(want, sizeof want, "0100007F:%04X", (unsigned)port);
    char line[512];
    bool found = false;
    while (!found && fgets(line, sizeof line, f)) {
        char local[64], remote[64];
        unsigned state = 0;
        if (sscanf(line, " %*d: %63s %63s %x", local, remote, &state) == 3)
            found = state == 0x0A && std::string(local) == want;
    }
    fclose(f);
    return found;
}

static std::string auth_text(const std::string& d, const SquidAuth* auth) {
    if (!auth) return "";
    std::string c;
    if (!auth->negotiate_keytab.empty())
        c += "auth_param negotiate program /usr/lib/squid/negotiate_kerberos_auth -s GSS_C_NO_NAME "
             "-k " +
             auth->negotiate_keytab +
             " -t none\n"
             "auth_param negotiate children 2\n"
             "auth_param negotiate keep_alive on\n";
    if (!auth->basic_user.empty())
        c += "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + d +
             "/htpasswd\n"
             "auth_param basic children 2\n"
             "auth_param basic realm peers\n";
    c += "acl authed proxy_auth REQUIRED\n";
    return c;
}

// The password file line of the Basic user, from openssl's apr1 hash.
static bool write_htpasswd(const std::string& d, const SquidAuth* auth) {
    if (!auth || auth->basic_user.empty()) return true;
    ChildProcess c;
    if (!child_spawn({"openssl", "passwd", "-apr1", auth->basic_password}, true, &c)) return false;
    std::string hash;
    bool ok = child_read_line(&c, 5000, &hash);
    child_wait(&c);
    if (!ok || hash.empty()) return false;
    write_file(d + "/htpasswd", auth->basic_user + ":" + hash + "\n");
    return true;
}

static std::string config_text(const std::string& d, int port, int origin_port,
                               const SquidAuth* auth) {
    std::string c = "http_port 127.0.0.1:" + std::to_string(port) +
                    "\n"
                    "visible_hostname peers\n"
                    "pid_filename " +
                    d +
                    "/squid.pid\n"
                    "cache_log " +
                    d +
                    "/cache.log\n"
                    "logformat peers %rm %ru %>Hs %Ss/%Sh %{Proxy-Connection}>h\n"
                    "access_log stdio:" +
                    d +
                    "/access.log peers\n"
                    "cache_store_log none\n"
                    "netdb_filename none\n"
                    "coredump_dir " +
                    d +
                    "\n"
                    "cache deny all\n"
                    "shutdown_lifetime 0 seconds\n"
                    "pinger_enable off\n"
                    // Any name lookup stays on loopback; the tests send addresses.
                    "dns_nameservers 127.0.0.1\n"
                    "acl localdst dst 127.0.0.0/8\n"
                    "acl CONNECT method CONNECT\n"
                    // Tunnels may go to any port, the test servers' high ones included.
                    "acl tunnel_ports port 1-65535\n";
    c += auth_text(d, auth);
    if (origin_port) {
        c += "cache_peer 127.0.0.1 parent " + std::to_string(origin_port) +
             " 0 no-query no-digest originserver name=origin\n"
             "cache_peer_access origin deny CONNECT\n"
             "cache_peer_access origin allow localdst\n"
             "never_direct allow !CONNECT\n";
    }
    c += "http_access deny !localdst\n"
         "http_access deny CONNECT !tunnel_ports\n";
    if (auth) c += "http_access deny !authed\n";
    c += "http_access allow localdst\n"
         "http_access deny all\n";
    return c;
}

bool SquidPeer::start(int origin_port, const SquidAuth* auth) {
    // The port may be taken between the probe and squid's bind; squid then
    // exits and the next attempt takes another port.
    for (int attempt = 0; attempt < 3; attempt++) {
        int port = free_loopback_port(SOCK_STREAM);
        if (port != 0 && start_on(port, origin_port, auth)) return true;
    }
    return false;
}

bool SquidPeer::start_on(int port, int origin_port, const SquidAuth* auth) {
    stop();
    dir_.reset(new ScratchDir);
    port_ = port;
    const std::string d = dir_->root();
    if (!hand_to_squid_user(d)) return false;
    if (!write_htpasswd(d, auth)) return false;
    write_file(d + "/squid.conf", config_text(d, port, origin_port, auth));
    if (!child_spawn({"squid", "-N", "-f", d + "/squid.conf"}, false, &child_)) return false;
    const std::string accepting = "Accepting HTTP Socket connections at";
    const std::string local = "local=127.0.0.1:" + std::to_string(port) + " ";
    bool exited = false;
    bool ready = eventually(
        [&] {
            if ((exited = child_exited(&child_))) return true;
            std::string log = cache_log();
            size_t at = log.find(accepting);
            return at != std::string::npos && log.find(local, at) != std::string::npos &&
                   listening(port);
        },
        std::chrono::seconds(10), std::chrono::milliseconds(10));
    if (exited) return false;
    if (ready) return true;
    stop();
    return false;
}

std::string SquidPeer::access_log() const {
    return dir_ ? read_file(dir_->path("access.log")) : "";
}

std::string SquidPeer::cache_log() const { return dir_ ? read_file(dir_->path("cache.log")) : ""; }

std::string SquidPeer::wait_for_log_line(const std::string& fragment, int timeout_ms) const {
    std::string found;
    eventually(
        [&] {
            std::istringstream in(access_log());
            for (std::string line; std::getline(in, line);) {
                if (line.find(fragment) != std::string::npos) {
                    found = line;
                    return true;
                }
            }
            return false;
        },
        std::chrono::milliseconds(timeout_ms), std::chrono::milliseconds(20));
    return found;
}
#endif
