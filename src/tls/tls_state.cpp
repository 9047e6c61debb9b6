// The TLS state, its lock and the setters of the verification and cipher
// settings.
#include "tls/tls_state.h"

#include <stdlib.h>
#include <string.h>

#include <openssl/crypto.h>

#include "tarvex.h"
#include "tls/tls_context.h"
#include "tls/tls_session_cache.h"

// Holds the process-wide TLS state and the lock around it. Setters store a value under the lock
// and bring an existing context up to date; a context made later reads the stored values. Changed
// verification settings also start a new generation and empty the session cache, while a changed
// cipher choice does neither.
tls_state tls_globals = {
    NULL,
    NULL,
    NULL,
    1,
    1,
    NULL,
    -1,
    NULL,
    TLS_SESSIONS_PER_HOST_DEFAULT,
    TLS_SESSION_LIFETIME_DEFAULT_MS,
    0,
    -1,
    0,
    NULL,
};

const char tls_strong_cipher_list[] = "ALL:!aNULL:!eNULL:!DES:!3DES:!SHA:!DSS:!LOW";
const char tls_full_cipher_list[] = "ALL:!aNULL:!eNULL";
const char tls_group_list[] = "X25519:P-256:P-384:P-521";

u32 tls_lock_create(void) {
    if (!tls_globals.lock) tls_globals.lock = os_lock_create();
    return tls_globals.lock ? 0 : TARVEX_ENOMEM;
}

void tls_lock_delete(void) {
    os_lock_destroy(tls_globals.lock);
    tls_globals.lock = NULL;
}

// Without a lock, enter and leave do nothing, so calls before tls_lock_create or after
// tls_lock_delete must come from one thread.
void tls_lock_enter(void) {
    if (tls_globals.lock) os_lock_enter(tls_globals.lock);
}

void tls_lock_leave(void) {
    if (tls_globals.lock) os_lock_leave(tls_globals.lock);
}

// The verification settings changed: later handshakes must not resume a
// session that was verified (or not) under the earlier ones.
static void verification_changed(void) {
    // An object made in generation 3 that finishes after this step to 4 no longer matches, so
    // tls_session_save drops its session instead of refilling the cleared cache.
    tls_globals.generation++;
    if (tls_globals.cache) tls_session_cache_clear(tls_globals.cache);
    if (tls_globals.context) tls_apply_verification(tls_globals.context);
}

static u32 path_set(char** slot, const char* path) {
    tls_lock_enter();
    // An equal path, even the slot's own pointer, returns before the free below and keeps the
    // cached sessions.
    if (*slot && path && strcmp(*slot, path) == 0) {
        tls_lock_leave();
        return 0;
    }
    free(*slot);
    *slot = path ? strdup(path) : NULL;
    verification_changed();
    tls_lock_leave();
    return 0;
}

u32 tls_ca_file_set(const char* path) { return path_set(&tls_globals.ca_file, path); }

u32 tls_ca_dir_set(const char* path) { return path_set(&tls_globals.ca_dir, path); }

u32 tls_validation_set(u32 on) {
    tls_lock_enter();
    // Reduced to 0 or 1 so that 5 after 1 counts as no change and drops no sessions.
    u32 v = on ? 1 : 0;
    if (v != tls_globals.validation) {
        tls_globals.validation = v;
        verification_changed();
    }
    tls_lock_leave();
    return 0;
}

u32 tls_strong_ciphers_set(u32 on) {
    tls_lock_enter();
    u32 v = on ? 1 : 0;
    if (v != tls_globals.strong_ciphers) {
        tls_globals.strong_ciphers = v;
        if (tls_globals.context)
            SSL_CTX_set_cipher_list(tls_globals.context,
                                    v ? tls_strong_cipher_list : tls_full_cipher_list);
    }
    tls_lock_leave();
    return 0;
}

u32 tls_validation_enabled(void) {
    tls_lock_enter();
    u32 on = tls_globals.validation;
    tls_lock_leave();
    return on;
}

void tls_thread_cleanup(void) {
    tls_lock_enter();
    OPENSSL_thread_stop();
    tls_lock_leave();
}

// Does not wait for the TLS lock, unlike tls_thread_cleanup.
void tls_thread_detach(void) { OPENSSL_thread_stop(); }

void tls_cleanup(void) {
    tls_lock_enter();
    SSL_CTX* ctx = tls_globals.context;
    tls_globals.context = NULL;
    free(tls_globals.ca_file);
    tls_globals.ca_file = NULL;
    free(tls_globals.ca_dir);
    tls_globals.ca_dir = NULL;
    tls_session_cache_destroy(tls_globals.cache);
    tls_globals.cache = NULL;
    X509_STORE* store = tls_globals.store;
    tls_globals.store = NULL;
    tls_lock_leave();
    // Both pointers were cleared under the lock, so no later caller can pick them up. TLS objects
    // still alive hold their own references to the context and store.
    X509_STORE_free(store);
    SSL_CTX_free(ctx);
    OPENSSL_thread_stop();
}
