/*
 * Runs one HTTP connection at a time on an event base and records how it ended. An exchange sends
 * the request, arms the guard timer and dispatches the base on a separate thread, until the
 * completion callback or the guard breaks the loop. The callback writes to the ConnOutcome on that
 * thread, and the caller reads it after the join, so no lock is needed. The remaining helpers
 * build loopback endpoints and proxy settings for such connections.
 */
#include "conn_outcome.h"

#include <event2/event.h>
#include <gtest/gtest.h>
#include <string.h>

#include "config/server_config.h"
#include "transport/http_conn.h"
#include "transport/response.h"

void conn_outcome_done(http_conn* conn, u32 code, struct tarvex_response* resp) {
    ConnOutcome* o = (ConnOutcome*)conn->context;
    o->calls++;
    o->code = code;
    // The outcome owns the newest response; whoever owns the outcome frees the last one.
    response_free(o->resp);
    o->resp = resp;
    event_base* base = o->base;
    // Freed only after its context has been read; conn must not be touched from here on.
    if (o->free_conn) http_conn_free(conn);
    event_base_loopbreak(base);
}

u32 conn_outcome_dispatch(void* base) {
    event_base_dispatch((event_base*)base);
    return 0;
}

void conn_outcome_guard(evutil_socket_t, short, void* arg) {
    event_base_loopbreak((event_base*)arg);
}

void conn_outcome_run(event_base* base, struct event* guard) {
    struct timeval limit = {20, 0};
    // Armed before the thread starts and removed after it is joined, so two threads never work on
    // the base at once.
    evtimer_add(guard, &limit);
    os_thread* t = os_thread_start(conn_outcome_dispatch, base, 0);
    ASSERT_NE(t, nullptr);
    os_thread_join(t);
    evtimer_del(guard);
}

u32 conn_outcome_exchange(http_conn* conn, event_base* base, struct event* guard,
                          ConnOutcome* outcome) {
    int before = outcome->calls;
    u32 rc = http_conn_send(conn, base);
    // A refused send brings no completion, so the loop is not run.
    if (rc != 0) return rc;
    conn_outcome_run(base, guard);
    // Compared with the earlier count because an outcome may serve several exchanges. If the guard
    // ends the loop, the count stays the same, this check fails, and the code returned is the one
    // left from before.
    EXPECT_EQ(before + 1, outcome->calls) << "exactly one completion per exchange";
    return outcome->code;
}

endpoint loopback_endpoint(const char* host, int port) {
    endpoint ep;
    memset(&ep, 0, sizeof ep);
    // Only the pointer is stored, so host must outlive the endpoint.
    ep.host = (char*)host;
    ep.host_length = (u32)strlen(host);
    ep.addr.family = IPV4_FAMILY_INET;
    const u8 ip[4] = {127, 0, 0, 1};
    memcpy(&ep.addr.addr, ip, 4);
    ep.http_port = (u16)port;
    ep.https_port = (u16)port;
    return ep;
}

void set_loopback_proxy(struct server_config* config, int port) {
    config->proxy.addr.family = IPV4_FAMILY_INET;
    const u8 ip[4] = {127, 0, 0, 1};
    memcpy(&config->proxy.addr.addr, ip, 4);
    // The proxy's port is stored in network order, unlike the endpoint's ports: 8080 is 0x1F90 and
    // becomes the bytes 0x1F, 0x90.
    const u8 p[2] = {(u8)(port >> 8), (u8)(port & 0xFF)};
    memcpy(&config->proxy.addr.port, p, 2);
}

server_config* proxied_config(const char* host, int proxy_port, const char* proxy_name,
                              const char* user, const char* password) {
    server_config* config = server_config_new();
    endpoint ep = loopback_endpoint(host, 80);
    if (server_config_set_primary(config, &ep) != 0) {
        server_config_unref(config);
        return nullptr;
    }
    set_loopback_proxy(config, proxy_port);
    config->proxy.proxy = strdup(proxy_name);
    config->proxy.user = strdup(user);
    config->proxy.password = strdup(password);
    return config;
}
