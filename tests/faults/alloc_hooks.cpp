/*
 * Counts allocations and makes a chosen one return null, so that a test can walk through
 * out-of-memory paths one by one. The link-time wrappers and the hooks installed in OpenSSL and
 * libevent before main all ask allocation_fails first, then go on to the real allocator. They
 * share one counter, so a position refers to the combined sequence from all sources, between
 * arming and disarming.
 */
#include "alloc_hooks.h"

#include <event2/event.h>
#include <openssl/crypto.h>
#include <stddef.h>
#include <stdlib.h>

#include <atomic>

#if defined(__SANITIZE_ADDRESS__)
#  include <sanitizer/common_interface_defs.h>
#endif

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* p, size_t size);
char* __real_strdup(const char* s);
}

namespace {

std::atomic<int> armed{0};
std::atomic<long> counted{0};
std::atomic<long> fail_at{0};
int tls_hooked = 0;
int event_hooked = 0;

bool allocation_fails() {
    if (!armed.load(std::memory_order_relaxed)) return false;
    // fetch_add gives the old value, so the first allocation is number 1 and a fail_at of 0 never
    // matches. With fail_at 3, two calls succeed, the third fails and the fourth succeeds again.
    long n = counted.fetch_add(1) + 1;
    if (n != fail_at.load(std::memory_order_relaxed)) return false;
#if defined(__SANITIZE_ADDRESS__)
    // With TARVEX_FAULT_TRACE set, where the failing allocation was made.
    if (getenv("TARVEX_FAULT_TRACE")) __sanitizer_print_stack_trace();
#endif
    return true;
}

void* tls_malloc_hook(size_t size, const char*, int) {
    // Calling plain malloc here would be redirected to __wrap_malloc and count the same allocation
    // twice.
    return allocation_fails() ? nullptr : __real_malloc(size);
}
void* tls_realloc_hook(void* p, size_t size, const char*, int) {
    return allocation_fails() ? nullptr : __real_realloc(p, size);
}
void tls_free_hook(void* p, const char*, int) { free(p); }

void* ev_malloc_hook(size_t size) { return allocation_fails() ? nullptr : __real_malloc(size); }
void* ev_realloc_hook(void* p, size_t size) {
    return allocation_fails() ? nullptr : __real_realloc(p, size);
}
void ev_free_hook(void* p) { free(p); }

// Before anything allocates through the two libraries: both refuse new
// functions once they have handed out memory.
__attribute__((constructor(101))) void install_hooks() {
    // The result is 1 if OpenSSL took the hooks, 0 if it refused them.
    tls_hooked = CRYPTO_set_mem_functions(tls_malloc_hook, tls_realloc_hook, tls_free_hook);
    event_set_mem_functions(ev_malloc_hook, ev_realloc_hook, ev_free_hook);
    event_hooked = 1;
}

}  // namespace

extern "C" {
void* __wrap_malloc(size_t size) { return allocation_fails() ? nullptr : __real_malloc(size); }
void* __wrap_calloc(size_t count, size_t size) {
    return allocation_fails() ? nullptr : __real_calloc(count, size);
}
void* __wrap_realloc(void* p, size_t size) {
    return allocation_fails() ? nullptr : __real_realloc(p, size);
}
char* __wrap_strdup(const char* s) { return allocation_fails() ? nullptr : __real_strdup(s); }
}

void alloc_faults_arm(long n) {
    counted = 0;
    fail_at = n;
    armed = 1;
}

long alloc_faults_disarm(void) {
    armed = 0;
    return counted.load();
}

int alloc_faults_tls_hooked(void) { return tls_hooked; }
int alloc_faults_event_hooked(void) { return event_hooked; }
