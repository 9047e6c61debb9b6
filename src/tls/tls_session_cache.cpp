// The per-host TLS session cache.
#include "tls/tls_session_cache.h"

#include <stdlib.h>
#include <string.h>

#include <openssl/x509_vfy.h>

#include "foundation/ascii_case.h"
#include "foundation/tick.h"
#include "tarvex.h"
#include "tls/cert_host_check.h"
#include "tls/tls_state.h"
#include "tls/tls_verify.h"

// Keeps TLS sessions for reuse in a table from host name to a record with that host's list.
// tls_session_save checks a connection's session and passes it to tls_session_cache_put, which
// drops the front entry once the host is full; tls_session_cache_get searches from the front and
// moves its pick to the back. Functions given a cache expect the TLS lock to be held, while those
// working on tls_globals take it themselves. node_free leaves the record's count to its caller.
static void node_free(tls_cached_session* node) {
    list_del_init(&node->link);
    SSL_SESSION_free(node->session);
    free(node->name);
    free(node);
}

// Frees the table's key too, since that is record->host, so the record must already be out of the
// table or the table going away.
static void host_record_free(void* value) {
    tls_host_sessions* record = (tls_host_sessions*)value;
    if (!record) return;
    while (!list_empty(&record->sessions))
        node_free(list_entry(record->sessions.next, tls_cached_session, link));
    free(record->host);
    free(record);
}

tls_session_cache* tls_session_cache_create(void) {
    tls_session_cache* cache = (tls_session_cache*)calloc(1, sizeof *cache);
    if (!cache) return NULL;
    cache->table = hash_table_create_string(2);
    if (!cache->table) {
        free(cache);
        return NULL;
    }
    cache->max_per_host = TLS_SESSIONS_PER_HOST_DEFAULT;
    cache->lifetime_ms = TLS_SESSION_LIFETIME_DEFAULT_MS;
    return cache;
}

void tls_session_cache_destroy(tls_session_cache* cache) {
    if (!cache) return;
    if (cache->table) hash_table_destroy(cache->table, NULL, host_record_free);
    free(cache);
}

void tls_session_cache_set(tls_session_cache* cache, u32 which, u32 value) {
    if (!cache) return;
    if (which == TLS_CACHE_SET_MAX)
        cache->max_per_host = value;
    else if (which == TLS_CACHE_SET_LIFETIME)
        cache->lifetime_ms = value;
}

void tls_session_cache_clear(tls_session_cache* cache) {
    if (!cache) return;
    hash_table* old = cache->table;
    // If this fails the table stays NULL: put then returns TARVEX_ENOMEM and get finds nothing
    // until a later clear succeeds.
    cache->table = hash_table_create_string(2);
    if (old) hash_table_destroy(old, NULL, host_record_free);
}

u32 tls_session_cache_put(tls_session_cache* cache, const char* host, const char* name,
                          SSL_SESSION* session) {
    if (!cache || !host || !session) return TARVEX_EINVAL;
    if (!cache->table) return TARVEX_ENOMEM;
    tls_host_sessions* record = (tls_host_sessions*)hash_table_lookup(cache->table, host);
    if (!record) {
        record = (tls_host_sessions*)calloc(1, sizeof *record);
        if (record) record->host = strdup(host);
        if (!record || !record->host) {
            free(record);
            return TARVEX_ENOMEM;
        }
        // The list must be valid before the insert, because host_record_free walks it when the
        // insert fails.
        list_init(&record->sessions);
        if (hash_table_insert(cache->table, record->host, record) != 0) {
            host_record_free(record);
            return TARVEX_ENOMEM;
        }
    }
    tls_cached_session* node = (tls_cached_session*)calloc(1, sizeof *node);
    if (!node) return TARVEX_ENOMEM;
    if (name) {
        node->name = strdup(name);
        if (!node->name) {
            free(node);
            return TARVEX_ENOMEM;
        }
    }
    list_init(&node->link);
    node->tick = tick_now();
    // Ownership passes only here, past the last failure, so the error returns above leave the
    // reference with the caller.
    node->session = session;
    list_add_tail(&record->sessions, &node->link);
    // The new node is already listed, so a full host loses its front entry and the count stands
    // still. With a maximum of 2 and A, B stored, adding C gives A, B, C, then B, C. A lowered
    // maximum stops growth but trims nothing.
    if (record->count >= cache->max_per_host) {
        // With a maximum of 0 this is the node just added.
        node_free(list_entry(record->sessions.next, tls_cached_session, link));
    } else {
        record->count++;
    }
    return 0;
}

// NULL agrees only with NULL, which keeps sessions made without validation apart from connections
// that validate.
static int names_agree(const char* stored, const char* wanted) {
    if (!stored || !wanted) return stored == wanted;
    return ascii_equal_nocase(stored, wanted);
}

SSL_SESSION* tls_session_cache_get(tls_session_cache* cache, const char* host, const char* name) {
    if (!cache || !cache->table || !host) return NULL;
    tls_host_sessions* record = (tls_host_sessions*)hash_table_lookup(cache->table, host);
    if (!record) return NULL;
    u32 now = tick_now();
    list_link* pos = record->sessions.next;
    while (pos != &record->sessions) {
        tls_cached_session* node = list_entry(pos, tls_cached_session, link);
        // Step on first, as the node may be freed or moved below.
        pos = pos->next;
        // An age equal to the lifetime still passes: with 1200000 ms, an entry expires at 1200001.
        // Reused entries move back with their old tick, so list order is not age order.
        if (tick_diff(now, node->tick) > cache->lifetime_ms) {
            node_free(node);
            record->count--;
            continue;
        }
        if (!names_agree(node->name, name)) continue;
        // Moving to the back makes entries take turns: with A, B stored for one name, the first
        // call returns A, the next B. The caller must take its own reference before leaving the
        // TLS lock.
        list_del_init(&node->link);
        list_add_tail(&record->sessions, &node->link);
        return node->session;
    }
    return NULL;
}

void tls_session_cache_forget(tls_session_cache* cache, const char* host) {
    if (!cache || !cache->table || !host) return;
    host_record_free(hash_table_remove(cache->table, host, NULL));
}

void tls_session_save(SSL* ssl, const char* host) {
    if (!ssl || !host) return;
    tls_lock_enter();
    // An older generation on the TLS object means its session was judged under verification
    // settings that have since changed.
    if (!tls_globals.cache ||
        (uintptr_t)SSL_get_ex_data(ssl, tls_globals.generation_index) != tls_globals.generation) {
        tls_lock_leave();
        return;
    }
    const char* name = NULL;
    if (SSL_get_verify_mode(ssl) != SSL_VERIFY_NONE) {
        // Only a session whose certificate passed for the expected name.
        name = tls_expected_name(ssl);
        if (!name || SSL_get_verify_result(ssl) != X509_V_OK) {
            tls_lock_leave();
            return;
        }
    }
    SSL_SESSION* session = SSL_get1_session(ssl);
    if (session) {
        // The reference from SSL_get1_session goes to the cache when put returns 0, even if a
        // maximum of 0 made put release it at once; otherwise it is released here.
        if (!SSL_SESSION_is_resumable(session) ||
            tls_session_cache_put(tls_globals.cache, host, name, session) != 0)
            SSL_SESSION_free(session);
    }
    tls_lock_leave();
}

void tls_session_forget(const char* host) {
    tls_lock_enter();
    tls_session_cache_forget(tls_globals.cache, host);
    tls_lock_leave();
}

u32 tls_session_cache_enable(u32 on) {
    u32 result = 0;
    tls_lock_enter();
    if (!on) {
        tls_session_cache_destroy(tls_globals.cache);
        tls_globals.cache = NULL;
    } else if (!tls_globals.cache) {
        tls_globals.cache = tls_session_cache_create();
        if (tls_globals.cache) {
            tls_session_cache_set(tls_globals.cache, TLS_CACHE_SET_MAX, tls_globals.session_max);
            tls_session_cache_set(tls_globals.cache, TLS_CACHE_SET_LIFETIME,
                                  tls_globals.session_lifetime_ms);
        } else {
            result = TARVEX_ENOMEM;
        }
    }
    tls_lock_leave();
    return result;
}

// Keeps a cache setting for caches made later and applies it to the
// current one, under the TLS lock.
static u32 tls_session_setting_store(u32* field, u32 which, u32 value) {
    tls_lock_enter();
    *field = value;
    // With no cache this does nothing, and the stored value is applied when the next one is made.
    tls_session_cache_set(tls_globals.cache, which, value);
    tls_lock_leave();
    return 0;
}

u32 tls_session_max_set(u32 max) {
    return tls_session_setting_store(&tls_globals.session_max, TLS_CACHE_SET_MAX, max);
}

u32 tls_session_lifetime_set(u32 ms) {
    return tls_session_setting_store(&tls_globals.session_lifetime_ms, TLS_CACHE_SET_LIFETIME, ms);
}
