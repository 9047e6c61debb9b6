#include "gss_proxy_peer.h"

#if !defined(_WIN32)
#  include <jansson.h>
#  include <stdlib.h>

#  include <sstream>


GssProxy::~GssProxy() { child_stop(&child_); }

bool GssProxy::start(const std::string& scheme, int upstream_port, bool close_bare) {
    log_ = dir_.path("requests.log");
    std::string script = std::string(TARVEX_SOURCE_DIR) + "/tests/peers/gss_proxy.py";
    std::vector<std::string> args = {"/usr/bin/python3", script};
    if (close_bare) args.push_back("--close-bare");
    args.push_back(scheme);
    args.push_back(log_);
    if (upstream_port) args.push_back(std::to_string(upstream_port));
    if (!child_spawn(args, true, &child_)) return false;
    std::string line;
    if (!child_read_line(&child_, 10000, &line)) return false;
    port_ = atoi(line.c_str());
    return child_read_line(&child_, 10000, &line) && line == "ready";
}

std::vector<std::string> GssProxy::requests() const {
    std::vector<std::string> out;
    long long first = -1;
    std::istringstream in(read_file(log_));
    for (std::string line; std::getline(in, line);) {
        json_t* r = json_loads(line.c_str(), 0, nullptr);
        if (!r) continue;
        std::string auth = json_string_value(json_object_get(r, "authorization"));
        std::string scheme = auth.empty() ? "-" : auth.substr(0, auth.find(' '));
        long long number = json_integer_value(json_object_get(r, "connection"));
        if (first < 0) first = number;
        out.push_back(std::string(json_string_value(json_object_get(r, "method"))) + " " + scheme +
                      " #" + std::to_string(number - first + 1));
        json_decref(r);
    }
    return out;
}

void GssProxy::clear() { write_file(log_, ""); }
#endif
