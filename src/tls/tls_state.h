// The process-wide TLS state: the one TLS client context, the verification
// and cipher settings, the session cache and the TLS lock that guards them.
#ifndef TARVEX_TLS_TLS_STATE_H
#define TARVEX_TLS_TLS_STATE_H

#include <openssl/ssl.h>

#include "platform/platform.h"

struct tls_session_cache;

struct tls_state {
    SSL_CTX* context;          // NULL until the first TLS object is asked for
    char* ca_file;             // owned, NULL = none
    char* ca_dir;              // owned, NULL = none
    u32 validation;            // 1: server certificates are verified
    u32 strong_ciphers;        // 1: the strong list, 0: the full list
    os_lock* lock;             // the TLS lock
    int ex_index;              // TLS object -> its connection's tls_peer
    tls_session_cache* cache;  // NULL while the cache is off
    u32 session_max;           // sessions kept per host for a new cache
    u32 session_lifetime_ms;   // lifetime of a session for a new cache
    // Raised whenever validation or the CA settings change; a TLS object
    // records it when it is made, so that a handshake begun under earlier
    // settings never stores its session under the new ones.
    u32 generation;
    int generation_index;  // TLS object -> the generation it was made in
    u32 library_ready;     // the TLS library is started, indexes exist
    // The trust material of new TLS objects, built anew whenever the
    // verification settings change. Each TLS object holds a reference on
    // the store it was made with, so a store in use by a handshake on
    // another thread is never freed under it.
    X509_STORE* store;
};

// The one instance; every field is used under the TLS lock only.
extern tls_state tls_globals;

// The two cipher lists. The full list never offers suites without
// authentication or without encryption.
extern const char tls_strong_cipher_list[];
extern const char tls_full_cipher_list[];
// The key-exchange groups the context offers, in order of preference: the
// library's own, not whatever the machine's TLS configuration sets.
extern const char tls_group_list[];
// The security level the context holds at the least.
enum { TLS_SECURITY_LEVEL = 2 };

// The TLS lock, made at attach (0, or 12) and deleted at detach after
// tls_cleanup.
u32 tls_lock_create(void);
void tls_lock_delete(void);
// Enters or leaves the TLS lock (nothing while there is none).
void tls_lock_enter(void);
void tls_lock_leave(void);

// Settings; each takes the TLS lock and returns 0. A change is applied to
// the living context at once; made before the context exists, it takes
// effect when the context is created.
u32 tls_ca_file_set(const char* path);
u32 tls_ca_dir_set(const char* path);
u32 tls_validation_set(u32 on);
u32 tls_strong_ciphers_set(u32 on);
// 1 when server certificates are verified, else 0.
u32 tls_validation_enabled(void);

// Frees the calling thread's TLS library state; the last step of the
// library's own threads.
void tls_thread_cleanup(void);
// The same for any thread that ends, without the TLS lock: it runs under the
// system's loader lock, where waiting for a lock that another thread holds
// while it loads a library would deadlock.
void tls_thread_detach(void);
// Detach: frees the context, the settings and the session cache. The TLS
// library itself is left running, since the host may use it too.
void tls_cleanup(void);

#endif
