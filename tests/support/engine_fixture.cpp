#include "support/engine_fixture.h"

#include <chrono>
#include <cstring>

#include "config/server_config.h"
#include "config/server_config_slots.h"
#include "config/settings_block.h"
#include "runtime/runtime.h"
#include "support/library_state.h"

void callback_probe::callback(tarvex_response* resp, void* arg) {
    callback_probe* probe = (callback_probe*)arg;
    std::lock_guard<std::mutex> g(probe->m);
    probe->statuses.push_back(resp ? resp->status : 0xFFFFFFFFu);
    tarvex_free_response(resp);
    probe->cv.notify_all();
}

bool callback_probe::wait(size_t count, int timeout_ms) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::milliseconds(timeout_ms),
                       [&] { return statuses.size() >= count; });
}

std::vector<u32> callback_probe::got() {
    std::lock_guard<std::mutex> g(m);
    return statuses;
}

static void endpoint_fill(endpoint* ep, const char* host, u32 addr, u32 response_ms, u16 port) {
    memset(ep, 0, sizeof *ep);
    ep->host = (char*)host;
    ep->host_length = (u32)strlen(host);
    ep->addr.family = IPV4_FAMILY_INET;
    ep->addr.addr = addr;
    ep->http_port = port;
    ep->https_port = port;
    ep->response_time_ms = response_ms;
}

server_config* test_config_new(u32 p, u32 f, bool secondary) {
    server_config* config = server_config_new();
    endpoint ep;
    // Loopback ports where nothing listens: a query that reaches the real
    // connections never leaves the machine.
    endpoint_fill(&ep, "127.0.0.1", 0x0100007Fu, p, 1);
    server_config_set_primary(config, &ep);
    if (secondary) {
        endpoint_fill(&ep, "127.0.0.2", 0x0200007Fu, f, 1);
        server_config_set_secondary(config, &ep);
    }
    server_config_create_slots(config);
    return config;
}

server_config* test_config_at_port(u16 port) {
    server_config* config = server_config_new();
    if (!config) return NULL;
    endpoint ep;
    endpoint_fill(&ep, "127.0.0.1", 0x0100007Fu, 0, port);
    if (server_config_set_primary(config, &ep) != 0 || server_config_create_slots(config) != 0) {
        server_config_unref(config);
        return NULL;
    }
    return config;
}

void test_attach() { test_library_attach(); }

void test_config_install(server_config* config) {
    test_attach();
    os_lock_enter(global_lock);
    server_config* old = current_config;
    current_config = config;
    os_lock_leave(global_lock);
    if (old) server_config_unref(old);
}

void test_config_clear() {
    test_attach();
    os_lock_enter(global_lock);
    server_config* old = current_config;
    current_config = NULL;
    last_config_status = 0;
    os_lock_leave(global_lock);
    if (old) server_config_unref(old);
}

void test_callback_thread_set(bool on) {
    test_attach();
    os_lock_enter(global_lock);
    process_settings.use_callback_thread = on ? 1 : 0;
    os_lock_leave(global_lock);
}
