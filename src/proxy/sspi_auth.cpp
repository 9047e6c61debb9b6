// The Negotiate, Kerberos and NTLM handshakes: a token from the security
// package goes out in a "Proxy-Authorization" line, the proxy's answer
// token goes back into the package, until the package reports completion.
#include "proxy/sspi_auth.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "foundation/base64.h"
#include "foundation/secret.h"
#include "proxy/auth_challenge.h"
#include "proxy/auth_token_check.h"
#include "proxy/auth_worker.h"
#include "proxy/proxy_auth.h"
#include "proxy/proxy_credentials.h"
#include "proxy/testing.h"
#include "tarvex.h"

static std::atomic<const os_sspi_table*> g_test_table{nullptr};
// The process's table, stored by every new state (the same value each time).
static std::atomic<const os_sspi_table*> sspi_function_table{nullptr};

void sspi_set_table(const os_sspi_table* table) { g_test_table.store(table); }

// The handshake block: handles, descriptors, the service name and the
// output token area, in one allocation.
struct sspi_context {
    char* spn;
    u32 spn_size;
    sspi_cred* credentials;  // a reference on the handle, shared with the record
    os_sec_handle context;
    os_sec_buffer_desc input_desc;
    os_sec_buffer_desc output_desc;
    os_sec_buffer input;   // the proxy's token, separately allocated, or none
    os_sec_buffer output;  // points at the token area
    u32 size;              // of the whole block, for the wipe
};

struct sspi_state {
    void* (*allocate)(size_t size);
    void (*release)(void* block);
    const char* package;
    u32 initialised;
    u32 max_token;
    sspi_context* block;
    u32 last_status;
    os_sec_identity* identity;
    u32 identity_size;
    const os_sspi_table* table;
    u32 inner_ntlm;  // a Negotiate answer of this context named NTLM
    // The package's part of a step, done here or on the worker: the
    // credentials to acquire first, the input given, and its outcome.
    u32 acquire;           // 1: no shared handle, acquire one with the identity
    u32 acquired;          // 1: the handle was acquired by this state, not yet shared
    u32 with_input;        // the step carries the proxy's token
    u32 work_result;       // sspi_initialize's result, or 20031
    struct sspi_job* job;  // the step running on the worker, or NULL
};

// A step of the package on the worker. While it is queued or runs, the
// state belongs to it; a state whose proxy_auth went meanwhile is freed
// with the job.
struct sspi_job {
    auth_job job;
    sspi_state* state;
    u32 orphaned;
};

static void sspi_state_free_now(sspi_state* state);

// ---------------------------------------------------------------- set-up

sspi_state* sspi_state_new(u32 offered) {
    (void)offered;
    const os_sspi_table* table = g_test_table.load();
    if (!table) table = os_sspi_table_get();
    if (!table) return NULL;
    sspi_function_table.store(table);
    sspi_state* state = (sspi_state*)calloc(1, sizeof *state);
    if (!state) return NULL;
    state->allocate = malloc;
    state->release = free;
    state->table = table;
    return state;
}

static u32 sspi_set_package(sspi_state* state, u32 bit) {
    switch (bit) {
    case PROXY_AUTH_NTLM: state->package = "NTLM"; return 0;
    case PROXY_AUTH_KERBEROS: state->package = "Kerberos"; return 0;
    case PROXY_AUTH_NEGOTIATE: state->package = "Negotiate"; return 0;
    default: return TARVEX_EINVAL;
    }
}

static u32 sspi_query_package(sspi_state* state) {
    os_sec_package_info* info = NULL;
    if (state->table->query_package_info(state->package, &info) != OS_SEC_E_OK || !info)
        return TARVEX_EINVAL;
    state->max_token = info->max_token;
    state->table->free_context_buffer(info);
    // A package that claims no token or an absurd one is not used.
    if (state->max_token == 0 || state->max_token > 1024 * 1024) return TARVEX_EINVAL;
    return 0;
}

static u32 sspi_context_new(sspi_state* state, u32 host_length) {
    u32 spn_size = host_length + 6;  // "HTTP/" + host + NUL
    size_t size = sizeof(sspi_context) + spn_size + state->max_token;
    sspi_context* b = (sspi_context*)state->allocate(size);
    if (!b) return TARVEX_ENOMEM;
    memset(b, 0, sizeof *b);
    b->size = (u32)size;
    b->spn = (char*)(b + 1);
    b->spn_size = spn_size;
    b->input_desc.version = OS_SECBUFFER_VERSION;
    b->input_desc.count = 1;
    b->input_desc.buffers = &b->input;
    b->output_desc.version = OS_SECBUFFER_VERSION;
    b->output_desc.count = 1;
    b->output_desc.buffers = &b->output;
    b->input.type = OS_SECBUFFER_TOKEN;
    b->output.type = OS_SECBUFFER_TOKEN;
    b->output.data = b->spn + spn_size;
    state->block = b;
    return 0;
}

void sspi_identity_split(const char* text, u32* domain_start, u32* domain_length, u32* user_start,
                         u32* user_length) {
    u32 len = (u32)strlen(text);
    const char* cut = strchr(text, '\\');
    if (!cut) cut = strchr(text, '/');
    if (cut) {
        *domain_start = 0;
        *domain_length = (u32)(cut - text);
        *user_start = *domain_length + 1;
        *user_length = len - *user_start;
        return;
    }
    cut = strchr(text, '@');
    if (cut) {
        *user_start = 0;
        *user_length = (u32)(cut - text);
        *domain_start = *user_length + 1;
        *domain_length = len - *domain_start;
        return;
    }
    *user_start = 0;
    *user_length = len;
    *domain_start = len;
    *domain_length = 0;
}

static u32 sspi_identity_build(sspi_state* state, const proxy_auth_binding* record) {
    if (!record->user) return 0;  // the process user's own credentials
    u32 ds, dl, us, ul;
    sspi_identity_split(record->user, &ds, &dl, &us, &ul);
    const char* password = record->password ? record->password : "";
    u32 pl = (u32)strlen(password);
    if (ul > 0xFFFF || dl > 0xFFFF || pl > 0xFFFF) return TARVEX_EINVAL;
    u32 size = (u32)sizeof(os_sec_identity) + dl + ul + pl + 3;
    os_sec_identity* id = (os_sec_identity*)state->allocate(size);
    if (!id) return TARVEX_ENOMEM;
    u8* p = (u8*)(id + 1);
    id->domain = p;
    memcpy(p, record->user + ds, dl);
    p[dl] = 0;
    p += dl + 1;
    id->user = p;
    memcpy(p, record->user + us, ul);
    p[ul] = 0;
    p += ul + 1;
    id->password = p;
    memcpy(p, password, pl);
    p[pl] = 0;
    id->domain_length = dl;
    id->user_length = ul;
    id->password_length = pl;
    id->flags = OS_SEC_WINNT_AUTH_IDENTITY_ANSI;
    state->identity = id;
    state->identity_size = size;
    return 0;
}

static u32 sspi_begin(proxy_auth* auth) {
    sspi_state* state = (sspi_state*)proxy_auth_context(auth);
    if (state->initialised) return 0;
    if (sspi_set_package(state, proxy_auth_scheme_bit(auth)) != 0) return TARVEX_EINVAL;
    if (sspi_query_package(state) != 0) return TARVEX_EINVAL;
    const proxy_auth_binding* record = proxy_auth_record(auth);
    const char* host = record->proxy ? record->proxy : "";
    const char* colon = strchr(host, ':');
    size_t host_len = colon ? (size_t)(colon - host) : strlen(host);
    if (host_len > 0xFFFF) return TARVEX_EINVAL;
    if (sspi_context_new(state, (u32)host_len) != 0) return TARVEX_ENOMEM;
    sspi_context* b = state->block;
    memcpy(b->spn, "HTTP/", 5);
    memcpy(b->spn + 5, host, host_len);
    b->spn[5 + host_len] = 0;
    // The record's handle for the package, once one connection acquired
    // it; else the first step acquires one (sspi_work), with the identity.
    b->credentials = sspi_cred_shared(record, proxy_auth_scheme_bit(auth));
    if (!b->credentials) {
        u32 r = sspi_identity_build(state, record);
        if (r != 0) return r;
        state->acquire = 1;
    }
    state->initialised = 1;
    return 0;
}

// Credentials for the first step: 0, or 22 when the package refuses them
// (a handshake run without them could authenticate as another user than
// the one configured), 12 without memory.
static u32 sspi_acquire(sspi_state* state) {
    state->acquire = 0;
    i64 expiry = 0;
    os_sec_handle handle = {0, 0};
    u32 status =
        state->table->acquire_credentials(NULL, state->package, OS_SECPKG_CRED_OUTBOUND, NULL,
                                          state->identity, NULL, NULL, &handle, &expiry);
    if (status != OS_SEC_E_OK) return TARVEX_EINVAL;
    state->block->credentials = sspi_cred_new(state->table, &handle);
    if (!state->block->credentials) return TARVEX_ENOMEM;
    state->acquired = 1;
    return 0;
}

// ---------------------------------------------------------------- the exchange

// Whether the proxy's token may go to the package: an NTLM challenge, and
// the NTLM challenge inside a Negotiate answer, are checked first; a
// Kerberos token goes to a mechanism that parses it as ASN.1 itself.
static u32 sspi_token_check(sspi_state* state, u32 bit, const u8* token, u32 length) {
    switch (bit) {
    case PROXY_AUTH_NTLM: return ntlm_challenge_check(token, length);
    case PROXY_AUTH_NEGOTIATE: return negotiate_token_check(token, length, &state->inner_ntlm);
    default: return 0;
    }
}

// The token of the proxy's answer: 0 with or without a token (several
// values, or the package name alone), 22 for a value of another scheme, one that
// is not Base64 or a token that fails its check, 12 without memory.
static u32 sspi_take_token(sspi_state* state, list_link* values) {
    if (values->next->next != values) return 0;  // several values: no token for this handshake
    const auth_challenge* c = list_entry(values->next, auth_challenge, links);
    u32 name_len = (u32)strlen(state->package);
    if (c->value_length < name_len) return TARVEX_EINVAL;
    u32 bit = proxy_auth_challenge_scheme(c);
    u32 expect = 0;
    if (strcmp(state->package, "NTLM") == 0)
        expect = PROXY_AUTH_NTLM;
    else if (strcmp(state->package, "Kerberos") == 0)
        expect = PROXY_AUTH_KERBEROS;
    else
        expect = PROXY_AUTH_NEGOTIATE;
    if (bit != expect) return TARVEX_EINVAL;
    if (c->value_length == name_len) return 0;
    const char* p = c->value + name_len;
    const char* end = c->value + c->value_length;
    while (p < end && (*p == ' ' || *p == '\t')) p++;
    u32 len = (u32)(end - p);
    u32 n = len ? base64_decode(NULL, p, len) : 0;
    if (n == 0) return TARVEX_EINVAL;
    u8* token = (u8*)state->allocate(n);
    if (!token) return TARVEX_ENOMEM;
    if (base64_decode(token, p, len) != n || sspi_token_check(state, expect, token, n) != 0) {
        memory_wipe(token, n);
        state->release(token);
        return TARVEX_EINVAL;
    }
    state->block->input.data = token;
    state->block->input.length = n;
    return 0;
}

static void input_release(sspi_state* state) {
    sspi_context* b = state->block;
    if (b->input.data) {
        memory_wipe(b->input.data, b->input.length);
        state->release(b->input.data);
    }
    b->input.data = NULL;
    b->input.length = 0;
}

static u32 sspi_initialize(sspi_state* state, os_sec_buffer_desc* input) {
    sspi_context* b = state->block;
    const os_sspi_table* t = state->table;
    b->output.length = state->max_token;
    // A new context replaces one that an earlier exchange left behind.
    if (!input && (b->context.lower || b->context.upper)) {
        t->delete_context(&b->context);
        b->context.lower = b->context.upper = 0;
    }
    if (!input) state->inner_ntlm = 0;
    u32 attributes = 0;
    i64 expiry = 0;
    u32 status =
        t->initialize_context(sspi_cred_handle(b->credentials), input ? &b->context : NULL, b->spn,
                              OS_ISC_REQ_CONFIDENTIALITY, 0, OS_SECURITY_NATIVE_DREP, input, 0,
                              &b->context, &b->output_desc, &attributes, &expiry);
    state->last_status = status;
    if (b->output.length > state->max_token) status = OS_SEC_E_BUFFER_TOO_SMALL;
    switch (status) {
    case OS_SEC_E_OK: return 0;
    case OS_SEC_I_CONTINUE_NEEDED: return PROXY_AUTH_CONTINUE;
    case OS_SEC_I_COMPLETE_NEEDED:
        if (t->complete_auth_token(&b->context, &b->output_desc) == OS_SEC_E_OK) return 0;
        break;
    case OS_SEC_I_COMPLETE_AND_CONTINUE:
        if (t->complete_auth_token(&b->context, &b->output_desc) == OS_SEC_E_OK)
            return PROXY_AUTH_CONTINUE;
        break;
    default: break;
    }
    b->output.length = 0;
    return TARVEX_E407;
}

// A first step that failed, or a package that refused the credentials:
// the record lets go of its handle, so that the next handshake acquires
// anew (a ticket that expired, a password set again).
static void sspi_credentials_refused(proxy_auth* auth, sspi_state* state, int first_step) {
    if (first_step || state->last_status == OS_SEC_E_NO_CREDENTIALS)
        sspi_cred_forget(proxy_auth_record(auth), proxy_auth_scheme_bit(auth),
                         state->block->credentials);
}

static refbuf* sspi_token_header(sspi_state* state) {
    static const char prefix[] = "Proxy-Authorization: ";
    u32 prefix_len = (u32)(sizeof prefix - 1);
    u32 name_len = (u32)strlen(state->package);
    const u8* token = (const u8*)state->block->output.data;
    u32 token_len = state->block->output.length;
    u32 encoded = base64_encode(NULL, token, token_len);
    u32 len = prefix_len + name_len + 1 + encoded + 2;
    char* text = (char*)malloc(len + 1u);
    if (!text) return NULL;
    char* p = text;
    memcpy(p, prefix, prefix_len);
    p += prefix_len;
    memcpy(p, state->package, name_len);
    p += name_len;
    *p++ = ' ';
    p += base64_encode(p, token, token_len);
    memcpy(p, "\r\n", 3);
    refbuf* line = refbuf_new_secret((u8*)text, len);
    if (!line) secret_release(text, len);
    return line;
}

// The package's part of a step, which may wait for a KDC: the credentials
// when none are held yet, then the context's next token. Touches only the
// state and the package, so that it can run on the worker.
static void sspi_work(sspi_state* state) {
    state->work_result = TARVEX_E407;
    if (state->acquire && sspi_acquire(state) != 0) {
        if (state->with_input) input_release(state);
        return;
    }
    if (!state->block->credentials) return;
    state->work_result =
        sspi_initialize(state, state->with_input ? &state->block->input_desc : NULL);
    if (state->with_input) input_release(state);
}

// The rest of a step on the connection's thread: the handle shared with
// the record, the line made. The step's result.
static u32 sspi_finish(proxy_auth* auth, refbuf** header) {
    *header = NULL;
    sspi_state* state = (sspi_state*)proxy_auth_context(auth);
    u32 bit = proxy_auth_scheme_bit(auth);
    if (state->acquired) {
        state->acquired = 0;
        sspi_cred_share(proxy_auth_record(auth), bit, state->block->credentials);
    }
    u32 r = state->work_result;
    if (r != 0 && r != PROXY_AUTH_CONTINUE) {
        if (state->block->credentials) sspi_credentials_refused(auth, state, !state->with_input);
        return r;
    }
    if (state->block->output.length != 0) *header = sspi_token_header(state);
    memory_wipe(state->block->output.data, state->max_token);
    return r;
}

static void sspi_job_run(auth_job* job) { sspi_work(((sspi_job*)job)->state); }

static void sspi_job_release(auth_job* job) {
    sspi_job* j = (sspi_job*)job;
    if (j->orphaned) sspi_state_free_now(j->state);
    free(j);
}

u32 sspi_step(proxy_auth* auth, list_link* challenges, refbuf** header) {
    *header = NULL;
    sspi_state* state = (sspi_state*)proxy_auth_context(auth);
    if (!state || state->job || sspi_begin(auth) != 0) return TARVEX_E407;
    state->with_input = 0;
    if (challenges && !list_empty(challenges)) {
        if (sspi_take_token(state, challenges) != 0) {
            input_release(state);
            return TARVEX_E407;
        }
        if (state->block->input.data) {
            state->with_input = 1;
        } else if (state->last_status != 0) {
            // The handshake waits for the proxy's token and got none.
            return TARVEX_E407;
        }
    }
    void (*notify)(void*) = NULL;
    void* notify_arg = NULL;
    if (proxy_auth_async(auth, &notify, &notify_arg)) {
        sspi_job* j = (sspi_job*)calloc(1, sizeof *j);
        if (j) {
            j->state = state;
            j->job.run = sspi_job_run;
            j->job.notify = notify;
            j->job.notify_arg = notify_arg;
            j->job.release = sspi_job_release;
            state->job = j;
            if (auth_worker_submit(&j->job) == 0) return PROXY_AUTH_PENDING;
            state->job = NULL;
            free(j);
        }
        // Without the worker the step runs here, as it always can.
    }
    sspi_work(state);
    return sspi_finish(auth, header);
}

u32 sspi_resume(proxy_auth* auth, refbuf** header) {
    *header = NULL;
    sspi_state* state = (sspi_state*)proxy_auth_context(auth);
    if (!state || !state->job) return TARVEX_E407;
    auth_job_done(&state->job->job);
    state->job = NULL;
    return sspi_finish(auth, header);
}

u32 sspi_on_reconnect(proxy_auth* auth) {
    sspi_state* state = (sspi_state*)proxy_auth_context(auth);
    return state && state->last_status == OS_SEC_I_CONTINUE_NEEDED ? 0 : TARVEX_E407;
}

int sspi_cancel(sspi_state* state) {
    if (!state || !state->job) return 0;
    sspi_job* j = state->job;
    state->job = NULL;
    j->orphaned = 1;
    return auth_job_cancel(&j->job);
}

void sspi_state_free(sspi_state* state) {
    if (!state) return;
    // A step still on the worker: the state goes with its job.
    if (state->job) {
        (void)sspi_cancel(state);
        return;
    }
    sspi_state_free_now(state);
}

static void sspi_state_free_now(sspi_state* state) {
    sspi_context* b = state->block;
    if (b) {
        if (b->context.lower || b->context.upper) state->table->delete_context(&b->context);
        sspi_cred_unref(b->credentials);
        input_release(state);
        memory_wipe(b, b->size);
        state->release(b);
    }
    if (state->identity) {
        memory_wipe(state->identity, state->identity_size);
        state->release(state->identity);
    }
    free(state);
}
