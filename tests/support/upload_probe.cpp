/*
 * Records the stage events of an upload on whatever thread delivers them and lets a test wait for
 * them; further helpers install a proxy configuration, wait for a client to become idle and
 * produce test data with its digest. The callback appends to the event list under the probe's
 * mutex and wakes the waiters, and the waits and the snapshot take the same mutex. The callback's
 * context must be the UploadProbe itself, which has to outlive the upload's events.
 */
#include "upload_probe.h"

#include <atomic>
#include <chrono>
#include <cstring>

#include "config/server_config.h"
#include "foundation/md5.h"
#include "library_state.h"
#include "runtime/runtime.h"

static std::atomic<unsigned> event_sequence{0};

uint32_t UploadProbe::callback(const tarvex_upload_event* ev, void* ctx) {
    UploadProbe* p = (UploadProbe*)ctx;
    // The hook runs before the mutex is taken, so it may call got() or course(); the event it is
    // given is not in the list yet.
    if (p->on_event) p->on_event(ev);
    upload_seen s;
    s.stage = ev->stage;
    s.status = ev->status;
    s.value = ev->value;
    s.text = ev->text ? ev->text : "<null>";
    s.thread = std::this_thread::get_id();
    s.sequence = event_sequence++;
    std::lock_guard<std::mutex> g(p->m);
    p->events.push_back(s);
    p->cv.notify_all();
    if (ev->stage == p->cancel_stage) {
        p->cancel_stage = 0xFFFFFFFFu;
        return 1;
    }
    return 0;
}

bool UploadProbe::wait_final(int timeout_ms) {
    std::unique_lock<std::mutex> g(m);
    // The predicate is tested before the first sleep, so an event recorded earlier ends the wait
    // at once.
    return cv.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] {
        for (const upload_seen& s : events)
            if (s.status != 0 || s.stage == TARVEX_UPLOAD_STAGE_DONE) return true;
        return false;
    });
}

bool UploadProbe::wait_stage(uint32_t stage, int timeout_ms) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] {
        for (const upload_seen& s : events)
            if (s.stage == stage) return true;
        return false;
    });
}

std::vector<upload_seen> UploadProbe::got() {
    std::lock_guard<std::mutex> g(m);
    return events;
}

std::string UploadProbe::course() {
    std::string out;
    for (const upload_seen& s : got()) {
        if (!out.empty()) out += " ";
        out += std::to_string(s.stage) + "(" + std::to_string(s.status) + ")";
    }
    return out;
}

void upload_test_config_install(int proxy_port, const char* user, const char* password) {
    test_configs_drop();
    server_config* config = server_config_new();
    if (!config) return;
    if (proxy_port) {
        config->proxy.proxy = strdup(("127.0.0.1:" + std::to_string(proxy_port)).c_str());
        config->proxy.addr.family = 2;
        const uint8_t ip[4] = {127, 0, 0, 1};
        memcpy(&config->proxy.addr.addr, ip, 4);
        // The port is stored high byte first, whatever the host's byte order: 8080 is 0x1F90 and
        // becomes 0x1F, 0x90.
        const uint8_t p[2] = {(uint8_t)(proxy_port >> 8), (uint8_t)(proxy_port & 0xFF)};
        memcpy(&config->proxy.addr.port, p, 2);
        if (user) config->proxy.user = strdup(user);
        if (password) config->proxy.password = strdup(password);
    }
    os_lock_enter(global_lock);
    // The pointer is exchanged under the lock that readers take; the old configuration's reference
    // is dropped after the lock is left.
    server_config* old = current_config;
    current_config = config;
    os_lock_leave(global_lock);
    if (old) server_config_unref(old);
}

bool upload_wait_idle(tarvex_client* client, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Starting at 1 and checking the result code makes a failed query count as not idle.
        uint32_t pending = 1;
        if (tarvex_get_option(client, TARVEX_OPT_UPLOADS_PENDING, &pending) == 0 && pending == 0)
            return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string md5_hex_of(const std::string& data) {
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, (const uint8_t*)data.data(), (uint32_t)data.size());
    uint8_t digest[16];
    md5_final(digest, &ctx);
    char hex[33];
    md5_to_hex(digest, hex);
    return hex;
}

std::string upload_test_bytes(size_t n, unsigned seed) {
    std::string out(n, '\0');
    // The same seed gives the same bytes. The shifts and exclusive ors below keep a state that is
    // not 0 from becoming 0.
    uint32_t x = 2463534242u ^ seed;
    for (size_t i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = (char)(x & 0xFF);
    }
    return out;
}
