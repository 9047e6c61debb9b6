// Posix only; the Windows test build has no peers to start.
#if !defined(_WIN32)
#  include "nginx_peer.h"

#  include <sys/socket.h>
#  include <unistd.h>

#  include "eventually.h"
#  include "test_service.h"

static bool accepts(int port) {
    int s = loopback_connect(port);
    if (s < 0) return false;
    close(s);
    return true;
}

bool NginxPeer::start(const std::string& locations) {
    dir_.reset(new ScratchDir);
    port_ = free_loopback_port(SOCK_STREAM);
    if (port_ == 0) return false;
    const std::string d = dir_->root();
    std::string conf = "daemon off;\n"
                       "worker_processes 1;\n"
                       "pid " +
                       d +
                       "/nginx.pid;\n"
                       "error_log stderr error;\n"
                       "load_module /usr/lib/nginx/modules/ngx_http_echo_module.so;\n"
                       "events { worker_connections 64; }\n"
                       "http {\n"
                       "  client_body_temp_path " +
                       d +
                       "/body;\n"
                       "  proxy_temp_path " +
                       d +
                       "/proxy;\n"
                       "  fastcgi_temp_path " +
                       d +
                       "/fastcgi;\n"
                       "  uwsgi_temp_path " +
                       d +
                       "/uwsgi;\n"
                       "  scgi_temp_path " +
                       d +
                       "/scgi;\n"
                       "  log_format conn '$connection $sent_http_content_encoding $request';\n"
                       "  access_log " +
                       d +
                       "/access.log conn;\n"
                       "  gzip on; gzip_types application/json; gzip_min_length 1;\n"
                       "  keepalive_timeout 65s; keepalive_requests 1000;\n"
                       "  server {\n"
                       "    listen 127.0.0.1:" +
                       std::to_string(port_) + ";\n" + locations +
                       "\n  }\n"
                       "}\n";
    write_file(d + "/nginx.conf", conf);
    if (!child_spawn({"nginx", "-p", d, "-c", d + "/nginx.conf", "-e", "stderr"}, false, &child_))
        return false;
    // Ready once it accepts; a server that has exited never will.
    bool exited = false;
    bool ready = eventually([&] { return accepts(port_) || (exited = child_exited(&child_)); },
                            std::chrono::seconds(5), std::chrono::milliseconds(10));
    if (exited) return false;
    if (ready) return true;
    stop();
    return false;
}

void NginxPeer::stop() { child_stop(&child_); }

std::string NginxPeer::access_log() const {
    return dir_ ? read_file(dir_->path("access.log")) : "";
}
#else
#  include "nginx_peer.h"
bool NginxPeer::start(const std::string&) { return false; }
void NginxPeer::stop() {}
std::string NginxPeer::access_log() const { return ""; }
#endif
