// The memory of NTLM handshakes: COUNT queries through an NTLM proxy
// (tests/peers/gss_proxy.py), each on a new connection of one
// configuration, so each runs the whole handshake. Prints the peak
// resident size after the first query and after the last, and the
// handshakes that failed. bench/ntlm_memory.sh starts the proxy.
//
//     ntlm_memory PROXY_PORT COUNT USER PASSWORD
#include <event2/event.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include "config/server_config.h"
#include "foundation/event_base_factory.h"
#include "platform/platform.h"
#include "transport/http_conn.h"
#include "transport/response.h"

namespace {

struct Outcome {
    event_base* base;
    u32 code;
    int calls;
};

void done(http_conn* conn, u32 code, tarvex_response* resp) {
    Outcome* o = (Outcome*)conn->context;
    o->code = code;
    o->calls++;
    response_free(resp);
    event_base_loopbreak(o->base);
}

long peak_kb() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: %s PROXY_PORT COUNT USER PASSWORD\n", argv[0]);
        return 2;
    }
    int port = atoi(argv[1]);
    int count = atoi(argv[2]);
    // As a host's process: the event library's threads on, the security
    // packages' worker waking the loop.
    if (library_attach(nullptr) != 0) return 1;
    event_base* base = loop_base_new();
    server_config* config = server_config_new();
    if (!base || !config) return 1;
    endpoint ep;
    memset(&ep, 0, sizeof ep);
    ep.host = (char*)"127.0.0.1";
    ep.host_length = 9;
    ep.addr.family = IPV4_FAMILY_INET;
    const u8 ip[4] = {127, 0, 0, 1};
    memcpy(&ep.addr.addr, ip, 4);
    ep.http_port = ep.https_port = 9;
    if (server_config_set_primary(config, &ep) != 0) return 1;
    config->proxy.addr.family = IPV4_FAMILY_INET;
    memcpy(&config->proxy.addr.addr, ip, 4);
    const u8 p[2] = {(u8)(port >> 8), (u8)(port & 0xFF)};
    memcpy(&config->proxy.addr.port, p, 2);
    char proxy[32];
    snprintf(proxy, sizeof proxy, "127.0.0.1:%d", port);
    config->proxy.proxy = strdup(proxy);
    config->proxy.user = strdup(argv[3]);
    config->proxy.password = strdup(argv[4]);

    request_desc desc;
    memset(&desc, 0, sizeof desc);
    desc.path = (char*)"q";
    desc.time_budget_ms = 10000;
    Outcome outcome = {base, 0, 0};
    int failed = 0;
    long first = 0;
    for (int i = 0; i < count; i++) {
        http_conn* c = nullptr;
        if (http_conn_new(&c) != 0) return 1;
        http_conn_init(c, &config->endpoints[CONFIG_PRIMARY], config, 0);
        c->request = &desc;
        c->on_done = done;
        c->context = &outcome;
        int before = outcome.calls;
        if (http_conn_send(c, base) == 0) {
            while (outcome.calls == before) event_base_loop(base, EVLOOP_ONCE);
            if (outcome.code != 0) failed++;
        } else {
            failed++;
        }
        http_conn_free(c);
        if (i == 0) first = peak_kb();
    }
    printf("{\"queries\": %d, \"failed\": %d, \"peak_kb_after_first\": %ld, "
           "\"peak_kb_after_last\": %ld}\n",
           count, failed, first, peak_kb());
    server_config_unref(config);
    event_base_free(base);
    library_detach();
    return failed ? 1 : 0;
}
