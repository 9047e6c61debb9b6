// Placeholder: filled in with TLS. Until then only the validation and the
// cipher flag are kept, under the TLS lock; the CA paths have no context to
// be applied to and are not kept.
#include "tls/tls_state.h"

#include <stddef.h>

static os_lock* tls_lock;
static u32 tls_validation = 1;
static u32 tls_strong_ciphers = 1;

u32 tls_lock_create(void) {
    if (!tls_lock) tls_lock = os_lock_create();
    return tls_lock ? 0 : 12;
}

void tls_lock_delete(void) {
    os_lock_destroy(tls_lock);
    tls_lock = NULL;
}

u32 tls_validation_set(u32 on) {
    if (tls_lock) os_lock_enter(tls_lock);
    tls_validation = on ? 1 : 0;
    if (tls_lock) os_lock_leave(tls_lock);
    return 0;
}

u32 tls_validation_enabled(void) {
    if (tls_lock) os_lock_enter(tls_lock);
    u32 on = tls_validation;
    if (tls_lock) os_lock_leave(tls_lock);
    return on;
}

u32 tls_ca_file_set(const char* path) {
    (void)path;
    return 0;
}

u32 tls_ca_dir_set(const char* path) {
    (void)path;
    return 0;
}

u32 tls_strong_ciphers_set(u32 on) {
    if (tls_lock) os_lock_enter(tls_lock);
    tls_strong_ciphers = on ? 1 : 0;
    if (tls_lock) os_lock_leave(tls_lock);
    return 0;
}

void tls_thread_cleanup(void) {}

void tls_cleanup(void) {}
