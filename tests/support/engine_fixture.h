// Shared pieces of the client and query tests: a recorder of query
// callbacks, server configurations installed as the current one, and the
// callback-thread setting.
#ifndef TARVEX_TEST_ENGINE_FIXTURE_H
#define TARVEX_TEST_ENGINE_FIXTURE_H

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/platform.h"
#include "tarvex.h"

struct server_config;

// Records the status of every callback (0xFFFFFFFF for a NULL response)
// and frees the response.
struct callback_probe {
    std::mutex m;
    std::condition_variable cv;
    std::vector<u32> statuses;

    static void callback(tarvex_response* resp, void* arg);
    bool wait(size_t count, int timeout_ms = 10000);
    std::vector<u32> got();
};

// A configuration with a primary server (response time p) and, when
// secondary is set, a secondary one (f), both resolved, slots created.
server_config* test_config_new(u32 p, u32 f, bool secondary);
// A configuration whose primary server is 127.0.0.1 on port (HTTP and
// HTTPS), resolved, slots created; NULL when it cannot be made.
server_config* test_config_at_port(u16 port);
// Installs it as current_config (the global takes the reference).
void test_config_install(server_config* config);
// Drops current_config and clears last_config_status.
void test_config_clear();
// "UseCallbackThread" for the next runtime start.
void test_callback_thread_set(bool on);
// Attaches the library once per process.
void test_attach();

#endif
