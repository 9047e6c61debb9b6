// Posix only; the Windows test build has no peers to start.
#if !defined(_WIN32)
#  include "kdc_peer.h"

#  include <pwd.h>
#  include <stdlib.h>
#  include <sys/socket.h>
#  include <sys/stat.h>
#  include <unistd.h>

bool KdcPeer::run(const std::string& command) {
    ChildProcess c;
    std::string line = command + " >>" + dir_->path("setup.log") + " 2>&1";
    if (!child_spawn({"sh", "-c", line}, false, &c)) return false;
    return child_wait(&c) == 0;
}

bool KdcPeer::start() {
    dir_.reset(new ScratchDir);
    port_ = free_loopback_port(SOCK_STREAM);
    if (!port_) return false;
    const std::string d = dir_->root();
    const std::string kdc = "127.0.0.1:" + std::to_string(port_);
    // Every profile block over several lines: one on a single line is
    // silently ignored.
    write_file(d + "/krb5.conf", std::string("[libdefaults]\n") + "    default_realm = " + realm +
                                     "\n" +
                                     "    dns_lookup_kdc = false\n    dns_lookup_realm = false\n"
                                     "    dns_canonicalize_hostname = false\n    rdns = false\n"
                                     "    udp_preference_limit = 1\n"
                                     "[realms]\n    " +
                                     realm + " = {\n        kdc = " + kdc +
                                     "\n    }\n"
                                     "[domain_realm]\n    localhost = " +
                                     realm + "\n    127.0.0.1 = " + realm + "\n");
    write_file(d + "/kdc.conf", std::string("[kdcdefaults]\n    kdc_listen = ") + kdc +
                                    "\n    kdc_tcp_listen = " + kdc + "\n" + "[realms]\n    " +
                                    realm + " = {\n        database_name = " + d + "/principal\n" +
                                    "        key_stash_file = " + d +
                                    "/stash\n        acl_file = " + d + "/kadm5.acl\n" +
                                    "        kdc_listen = " + kdc +
                                    "\n        kdc_tcp_listen = " + kdc + "\n    }\n");
    write_file(d + "/kadm5.acl", "");
    setenv("KRB5_CONFIG", (d + "/krb5.conf").c_str(), 1);
    setenv("KRB5_KDC_PROFILE", (d + "/kdc.conf").c_str(), 1);
    setenv("KRB5CCNAME", ("FILE:" + d + "/cc").c_str(), 1);
    if (!run(std::string("kdb5_util create -s -r ") + realm + " -P master-pw")) return false;
    if (!name_exists(d + "/principal")) return false;
    if (!run(std::string("kadmin.local -q 'addprinc -pw ") + password + " " + user + "'"))
        return false;
    if (!run("kadmin.local -q 'addprinc -randkey HTTP/localhost'")) return false;
    if (!run("kadmin.local -q 'ktadd -k " + d + "/http.keytab HTTP/localhost'")) return false;
    // squid's helper runs as the user "proxy" and reads the keytab.
    struct passwd* pw = getpwnam("proxy");
    if (pw && chown((d + "/http.keytab").c_str(), 0, pw->pw_gid) == 0)
        chmod((d + "/http.keytab").c_str(), 0640);
    chmod(d.c_str(), 0755);
    if (!child_spawn({"krb5kdc", "-n"}, false, &child_)) return false;
    for (int i = 0; i < 200; i++) {
        if (child_exited(&child_)) return false;
        if (run("kinit -V -k -t " + d + "/http.keytab -c FILE:" + d + "/probe.cc HTTP/localhost"))
            return true;
        usleep(20000);
    }
    return false;
}

bool KdcPeer::kinit() { return run(std::string("echo ") + password + " | kinit " + user); }

void KdcPeer::kdestroy() { run("kdestroy"); }

std::string KdcPeer::log() const { return dir_ ? read_file(dir_->path("setup.log")) : ""; }

KdcPeer::~KdcPeer() {
    child_stop(&child_);
    unsetenv("KRB5_CONFIG");
    unsetenv("KRB5_KDC_PROFILE");
    unsetenv("KRB5CCNAME");
}
#endif
