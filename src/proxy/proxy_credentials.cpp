// Credentials handles shared by the connections of one proxy record.
#include "proxy/proxy_credentials.h"

#include <stdlib.h>

#include <atomic>

#include "proxy/proxy_auth.h"

// Keeps at most one counted handle per security package in a set of slots that the first share
// creates. A handshake asks sspi_cred_shared first; a handle it had to acquire itself goes in
// through sspi_cred_share, and sspi_cred_forget empties the slot again. These three hold the
// binding's lock, but proxy_credentials_release takes none, so no other thread may still use the
// set then.
enum { SLOT_NEGOTIATE = 0, SLOT_KERBEROS = 1, SLOT_NTLM = 2, SLOT_COUNT = 3 };

struct sspi_cred {
    std::atomic<u32> refs;
    os_sec_handle handle;
    const os_sspi_table* table;
};

struct proxy_credentials {
    sspi_cred* slot[SLOT_COUNT];
};

static int slot_of(u32 bit) {
    switch (bit) {
    case PROXY_AUTH_NEGOTIATE: return SLOT_NEGOTIATE;
    case PROXY_AUTH_KERBEROS: return SLOT_KERBEROS;
    case PROXY_AUTH_NTLM: return SLOT_NTLM;
    default: return -1;
    }
}

sspi_cred* sspi_cred_new(const os_sspi_table* table, const os_sec_handle* handle) {
    sspi_cred* cred = (sspi_cred*)calloc(1, sizeof *cred);
    if (!cred) {
        os_sec_handle h = *handle;
        table->free_credentials(&h);
        return NULL;
    }
    cred->refs.store(1);
    cred->handle = *handle;
    cred->table = table;
    return cred;
}

os_sec_handle* sspi_cred_handle(sspi_cred* cred) { return &cred->handle; }

void sspi_cred_unref(sspi_cred* cred) {
    // fetch_sub gives the count before the drop: 2 leaves one holder, 1 means this was the last.
    if (!cred || cred->refs.fetch_sub(1) != 1) return;
    if (cred->handle.lower || cred->handle.upper) cred->table->free_credentials(&cred->handle);
    free(cred);
}

void proxy_credentials_release(proxy_credentials** set) {
    if (!set || !*set) return;
    for (sspi_cred* cred : (*set)->slot) sspi_cred_unref(cred);
    free(*set);
    *set = NULL;
}

sspi_cred* sspi_cred_shared(const proxy_auth_binding* binding, u32 bit) {
    int slot = slot_of(bit);
    if (!binding->credentials || slot < 0) return NULL;
    sspi_cred* cred = NULL;
    os_lock_enter(binding->lock);
    proxy_credentials* set = *binding->credentials;
    if (set && set->slot[slot]) {
        cred = set->slot[slot];
        // Counted before the lock is left, or a concurrent sspi_cred_forget could free cred first.
        cred->refs.fetch_add(1);
    }
    os_lock_leave(binding->lock);
    return cred;
}

void sspi_cred_share(const proxy_auth_binding* binding, u32 bit, sspi_cred* cred) {
    int slot = slot_of(bit);
    if (!binding->credentials || slot < 0 || !cred) return;
    os_lock_enter(binding->lock);
    proxy_credentials* set = *binding->credentials;
    if (!set) {
        set = (proxy_credentials*)calloc(1, sizeof *set);
        *binding->credentials = set;
    }
    // The first handle wins; a later one, or one without memory for the set, stays with its caller
    // alone.
    if (set && !set->slot[slot]) {
        cred->refs.fetch_add(1);
        set->slot[slot] = cred;
    }
    os_lock_leave(binding->lock);
}

void sspi_cred_forget(const proxy_auth_binding* binding, u32 bit, sspi_cred* cred) {
    int slot = slot_of(bit);
    if (!binding->credentials || slot < 0 || !cred) return;
    sspi_cred* dropped = NULL;
    os_lock_enter(binding->lock);
    proxy_credentials* set = *binding->credentials;
    // A handle that another connection has put in since stays.
    if (set && set->slot[slot] == cred) {
        dropped = cred;
        set->slot[slot] = NULL;
    }
    os_lock_leave(binding->lock);
    // Drops only the record's reference, outside the lock because the last one calls into the
    // package.
    sspi_cred_unref(dropped);
}
