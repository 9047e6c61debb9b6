// The connection fixture's set-up, tear-down and makers.
#include "conn_fixture.h"

#include <event2/event.h>
#include <string.h>

#include "config/server_config.h"
#include "foundation/event_base_factory.h"
#include "foundation/refbuf.h"
#include "transport/http_conn.h"
#include "transport/response.h"

void ConnFixture::SetUp() {
    ServiceFixture::SetUp();
    base = loop_base_new();
    ASSERT_NE(base, nullptr);
    // The guard gets the base as its argument, so the base has to exist first. It is armed only
    // while a loop runs.
    guard = evtimer_new(base, conn_outcome_guard, base);
    ASSERT_NE(guard, nullptr);
    memset(&desc, 0, sizeof desc);
    desc.path = (char*)"q";
    // The budget is half of the 20 s guard, so a request that runs out of time can still report
    // its own completion before the guard ends the loop.
    desc.time_budget_ms = 10000;
    outcome.base = base;
}

void ConnFixture::TearDown() {
    // Connections go first because they point at the configurations, desc, outcome and the base.
    // One that its callback has already freed must no longer be in conns.
    for (http_conn* c : conns) http_conn_free(c);
    for (server_config* cfg : configs) server_config_unref(cfg);
    if (desc.body) refbuf_unref(desc.body);
    response_free(outcome.resp);
    // The checks cover a SetUp that stopped early, since the tear-down runs then too. An event has
    // to be freed before its base.
    if (guard) event_free(guard);
    if (base) event_base_free(base);
}

server_config* ConnFixture::make_config(const char* host, int port, int proxy_port,
                                        const char* domain) {
    server_config* cfg = server_config_new();
    EXPECT_NE(cfg, nullptr);
    if (!cfg) return nullptr;
    // Listed before anything else can fail, so that TearDown releases it in every case.
    configs.push_back(cfg);
    endpoint ep = loopback_endpoint(host, port);
    EXPECT_EQ(0u, server_config_set_primary(cfg, &ep));
    if (domain) {
        EXPECT_EQ(0u, server_config_set_domain(cfg, domain));
    }
    if (proxy_port) set_loopback_proxy(cfg, proxy_port);
    return cfg;
}

http_conn* ConnFixture::make_conn(server_config* config, u32 flags) {
    http_conn* c = nullptr;
    EXPECT_EQ(0u, http_conn_new(&c));
    if (!c) return nullptr;
    http_conn_init(c, &config->endpoints[CONFIG_PRIMARY], config, flags);
    // The connection holds a pointer to desc, not a copy, so all connections of a test share later
    // changes to it.
    c->request = &desc;
    c->on_done = conn_outcome_done;
    c->context = &outcome;
    conns.push_back(c);
    return c;
}

std::string ConnFixture::body() const {
    return outcome.resp ? std::string((char*)outcome.resp->body, outcome.resp->body_length)
                        : std::string("<none>");
}
