// The library's own per-host cache of TLS sessions, in place of the TLS
// library's internal one: sessions of full handshakes are stored under the
// endpoint's host name, a limited number per host and for a limited time,
// and each new TLS object for that host gets the one that has waited
// longest. Every session remembers the certificate name it was verified
// for, or that it was made without validation; it is handed out only to
// connections that would check the same.
#ifndef TARVEX_TLS_TLS_SESSION_CACHE_H
#define TARVEX_TLS_TLS_SESSION_CACHE_H

#include <openssl/ssl.h>

#include "foundation/hash_table.h"
#include "foundation/list.h"
#include "platform/platform.h"

enum {
    TLS_SESSIONS_PER_HOST_DEFAULT = 16,
    TLS_SESSION_LIFETIME_DEFAULT_MS = 1200000,
    TLS_CACHE_SET_MAX = 1,
    TLS_CACHE_SET_LIFETIME = 2,
};

struct tls_cached_session {
    list_link link;
    u32 tick;              // when it was stored; never renewed
    SSL_SESSION* session;  // one reference owned
    char* name;            // the name it was verified for; NULL: not verified
};

struct tls_host_sessions {
    char* host;          // owned; also the record's key
    list_link sessions;  // oldest first
    u32 count;
};

struct tls_session_cache {
    hash_table* table;  // host -> tls_host_sessions; NULL only after a failed clear
    u32 max_per_host;
    u32 lifetime_ms;
};

// Cache operations; the caller holds the TLS lock.
tls_session_cache* tls_session_cache_create(void);
void tls_session_cache_destroy(tls_session_cache* cache);
void tls_session_cache_set(tls_session_cache* cache, u32 which, u32 value);
// Drops every session of every host; the limits stay.
void tls_session_cache_clear(tls_session_cache* cache);
// 0 (the cache owns the caller's reference), 12 or 22 (the caller still
// does). name: the certificate name the session was verified for, NULL
// when it was made without validation.
u32 tls_session_cache_put(tls_session_cache* cache, const char* host, const char* name,
                          SSL_SESSION* session);
// The host's session that waited longest, among those stored for the same
// name (or, for name NULL, without validation); the cache keeps its
// reference. Expired sessions met on the way are dropped.
SSL_SESSION* tls_session_cache_get(tls_session_cache* cache, const char* host, const char* name);
void tls_session_cache_forget(tls_session_cache* cache, const char* host);

// Entry points; each takes the TLS lock.
// Stores the session of a completed full handshake under host, when its
// verification passed (or validation was off for it) and the verification
// settings have not changed since its TLS object was made.
void tls_session_save(SSL* ssl, const char* host);
void tls_session_forget(const char* host);
// 0 turns the cache off and releases every session; non-zero turns it on
// with the stored limits (12 when it cannot be made).
u32 tls_session_cache_enable(u32 on);
u32 tls_session_max_set(u32 max);
u32 tls_session_lifetime_set(u32 ms);

#endif
