// The proxy authentication state machine: challenge parsing, the choice of
// scheme with fall-back, the step bound, pre-emptive headers and the
// remembered scheme and line of the proxy record.
#include "proxy/proxy_auth.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/secret.h"
#include "proxy/auth_challenge.h"
#include "proxy/basic_auth.h"
#include "proxy/sspi_auth.h"
#include "tarvex.h"

enum {
    // Each step raises the counter by 2; a step that finds it above this
    // bound fails, so six steps run between two resets.
    STEP_LIMIT = 12,
};

// One row of the scheme table.
struct proxy_auth_scheme {
    u32 bit;
    void* (*init)(u32 offered);
    void (*free)(void* context);
    u32 (*step)(proxy_auth* auth, list_link* challenges, refbuf** header);
    u32 (*preemptive)(proxy_auth* auth, refbuf** header);
    u32 (*on_reconnect)(proxy_auth* auth);
    u32 (*in_handshake)(proxy_auth* auth, u32 arg);
    u32 (*resume)(proxy_auth* auth, refbuf** header);  // after a step returned 116
    int (*cancel)(void* context);                      // gives up such a step
};

static void* sspi_init_hook(u32 offered) { return sspi_state_new(offered); }
static void sspi_free_hook(void* context) { sspi_state_free((sspi_state*)context); }
static int sspi_cancel_hook(void* context) { return sspi_cancel((sspi_state*)context); }

// In memory: Basic, Negotiate, Kerberos, NTLM.
static const proxy_auth_scheme proxy_auth_scheme_table[] = {
    {PROXY_AUTH_BASIC, NULL, NULL, basic_auth_step, NULL, NULL, NULL, NULL, NULL},
    {PROXY_AUTH_NEGOTIATE, sspi_init_hook, sspi_free_hook, sspi_step, NULL, sspi_on_reconnect, NULL,
     sspi_resume, sspi_cancel_hook},
    {PROXY_AUTH_KERBEROS, sspi_init_hook, sspi_free_hook, sspi_step, NULL, sspi_on_reconnect, NULL,
     sspi_resume, sspi_cancel_hook},
    {PROXY_AUTH_NTLM, sspi_init_hook, sspi_free_hook, sspi_step, NULL, sspi_on_reconnect, NULL,
     sspi_resume, sspi_cancel_hook},
};

// The order of preference, which is not the order in memory.
static const u32 selection_order[] = {PROXY_AUTH_NEGOTIATE, PROXY_AUTH_KERBEROS, PROXY_AUTH_NTLM,
                                      PROXY_AUTH_BASIC};

// The names that a Proxy-Authenticate value begins with.
static const struct {
    const char* name;
    u32 length;
    u32 bit;
} scheme_names[] = {
    {"Negotiate", 9, PROXY_AUTH_NEGOTIATE},
    {"Kerberos", 8, PROXY_AUTH_KERBEROS},
    {"NTLM", 4, PROXY_AUTH_NTLM},
    {"Basic", 5, PROXY_AUTH_BASIC},
};

struct proxy_auth {
    proxy_auth_binding record;
    u32 offered;  // offered by the proxy and not tried yet
    u32 tried;    // selected on this connection
    u32 state;
    u32 steps;  // raised by 2 per step
    const proxy_auth_scheme* scheme;
    void* context;    // what the active row's init returned
    u32 reconnected;  // 1 after a reconnect until the next 407
    u32 parsed;       // 1 once a 407 of this connection was parsed for its offers
    // The record's cached line as it was when the last line handed out was
    // that line, else NULL; only compared, never followed.
    const refbuf* sent_line;
    void (*notify)(void* arg);  // proxy_auth_set_async
    void* notify_arg;
    u32 pending;  // a step of the active row runs on the worker
};

// ---------------------------------------------------------------- the record's fields

static refbuf* line_copy(const refbuf* line) {
    u8* bytes = (u8*)malloc(line->len + 1u);
    if (!bytes) return NULL;
    memcpy(bytes, line->data, line->len);
    bytes[line->len] = 0;
    refbuf* copy = refbuf_new_secret(bytes, line->len);
    if (!copy) secret_release(bytes, line->len);
    return copy;
}

// Hands out a private copy of the record's cached line: 1 with *header set,
// 0 when there is none (or no memory for the copy).
static int cached_line_take(proxy_auth* auth, refbuf** header) {
    int taken = 0;
    os_lock_enter(auth->record.lock);
    const refbuf* line = *auth->record.line;
    if (line) {
        *header = line_copy(line);
        if (*header) {
            auth->sent_line = line;
            taken = 1;
        }
    }
    os_lock_leave(auth->record.lock);
    return taken;
}

// A 407 answered the request that carried the cached line: the line and
// the remembered scheme are dropped, so that a refused password is not
// replayed by every later connection. A line that another connection has
// replaced meanwhile is left alone.
static void cached_line_forget_refused(proxy_auth* auth) {
    if (!auth->sent_line) return;
    refbuf* dropped = NULL;
    os_lock_enter(auth->record.lock);
    if (*auth->record.line == auth->sent_line) {
        dropped = *auth->record.line;
        *auth->record.line = NULL;
        *auth->record.scheme = 0;
    }
    os_lock_leave(auth->record.lock);
    auth->sent_line = NULL;
    if (dropped) refbuf_unref(dropped);
}

u32 proxy_auth_remember_header(proxy_auth* auth, const refbuf* line) {
    // The record keeps its own copy: the connection's buffer goes to the
    // socket layer, whose count is not guarded by the lock.
    refbuf* copy = line_copy(line);
    if (!copy) return TARVEX_ENOMEM;
    refbuf* old;
    os_lock_enter(auth->record.lock);
    old = *auth->record.line;
    *auth->record.line = copy;
    *auth->record.scheme = proxy_auth_scheme_bit(auth);
    os_lock_leave(auth->record.lock);
    auth->sent_line = copy;
    if (old) refbuf_unref(old);
    return 0;
}

// ---------------------------------------------------------------- choice of scheme

// A scheme that failed on this connection is no longer sent first by later
// connections: the record forgets it when it is the remembered one.
static void remembered_forget(proxy_auth* auth, u32 bit) {
    if (!bit) return;
    os_lock_enter(auth->record.lock);
    if (*auth->record.scheme == bit) *auth->record.scheme = 0;
    os_lock_leave(auth->record.lock);
}

static const proxy_auth_scheme* scheme_row(u32 bit) {
    for (size_t i = 0; i < sizeof proxy_auth_scheme_table / sizeof proxy_auth_scheme_table[0]; i++)
        if (proxy_auth_scheme_table[i].bit == bit) return &proxy_auth_scheme_table[i];
    return NULL;
}

static u8 ascii_lower(u8 c) { return c >= 'A' && c <= 'Z' ? (u8)(c - 'A' + 'a') : c; }

// 1 when the value begins with the name, in any case, followed by a blank
// or the end of the value.
static int value_names(const auth_challenge* c, const char* name, u32 length) {
    if (c->value_length < length) return 0;
    for (u32 i = 0; i < length; i++)
        if (ascii_lower((u8)c->value[i]) != ascii_lower((u8)name[i])) return 0;
    if (c->value_length == length) return 1;
    char next = c->value[length];
    return next == ' ' || next == '\t';
}

u32 proxy_auth_challenge_scheme(const auth_challenge* challenge) {
    for (size_t i = 0; i < sizeof scheme_names / sizeof scheme_names[0]; i++)
        if (value_names(challenge, scheme_names[i].name, scheme_names[i].length))
            return scheme_names[i].bit;
    return 0;
}

static void proxy_auth_parse_challenges(proxy_auth* auth, list_link* values) {
    auth->parsed = 1;
    for (list_link* n = values->next; n != values; n = n->next)
        auth->offered |= proxy_auth_challenge_scheme(list_entry(n, auth_challenge, links));
    auth->offered &= ~auth->tried;
}

static void proxy_auth_select_scheme(proxy_auth* auth) {
    if (auth->scheme && auth->context && auth->scheme->free) auth->scheme->free(auth->context);
    auth->context = NULL;
    auth->scheme = NULL;
    for (size_t i = 0; i < sizeof selection_order / sizeof selection_order[0]; i++) {
        u32 bit = selection_order[i];
        const proxy_auth_scheme* row = scheme_row(bit);
        if (!(auth->offered & bit) || !row || !row->step) continue;
        u32 offered = auth->offered;
        auth->tried |= bit;
        auth->offered &= ~bit;
        auth->state = PROXY_AUTH_RUNNING;
        auth->scheme = row;
        if (row->init) auth->context = row->init(offered);
        return;
    }
}

// What a row's step returned: 0 (done, with the line) or 116 (on the
// worker), or 1 when the row failed and the next offered row is selected.
static u32 proxy_auth_step_outcome(proxy_auth* auth, u32 r, refbuf* line, refbuf** header) {
    if (r == 0 || r == PROXY_AUTH_CONTINUE) {
        if (r == 0) auth->state = PROXY_AUTH_ACCEPTED;
        *header = line;
        return 0;
    }
    if (line) refbuf_unref(line);
    if (r == PROXY_AUTH_PENDING) {
        auth->pending = 1;
        return PROXY_AUTH_PENDING;
    }
    remembered_forget(auth, auth->scheme->bit);
    proxy_auth_select_scheme(auth);
    return 1;
}

// Runs the rows from the active one on until one gives a line or goes to
// the worker.
static u32 proxy_auth_step_rows(proxy_auth* auth, list_link* challenges, refbuf** header) {
    while (auth->scheme) {
        refbuf* line = NULL;
        u32 r = auth->scheme->step(auth, challenges, &line);
        u32 outcome = proxy_auth_step_outcome(auth, r, line, header);
        if (outcome != 1) return outcome;
    }
    auth->state = PROXY_AUTH_FAILED;
    return TARVEX_E407;
}

static u32 proxy_auth_run_step(proxy_auth* auth, list_link* challenges, refbuf** header) {
    u32 before = auth->steps;
    auth->steps += 2;
    if (before + 1 > STEP_LIMIT) {
        auth->state = PROXY_AUTH_FAILED;
        return TARVEX_E407;
    }
    return proxy_auth_step_rows(auth, challenges, header);
}

// The call after a notify: the worker's step is finished here, and when
// its row failed, the next offered rows start as a first step (the 407's
// values were the finished row's).
static u32 proxy_auth_collect(proxy_auth* auth, refbuf** header) {
    auth->pending = 0;
    if (!auth->scheme || !auth->scheme->resume) {
        auth->state = PROXY_AUTH_FAILED;
        return TARVEX_E407;
    }
    refbuf* line = NULL;
    u32 r = auth->scheme->resume(auth, &line);
    u32 outcome = proxy_auth_step_outcome(auth, r, line, header);
    if (outcome != 1) return outcome;
    return proxy_auth_step_rows(auth, NULL, header);
}

void proxy_auth_set_async(proxy_auth* auth, void (*notify)(void* arg), void* arg) {
    if (!auth) return;
    auth->notify = notify;
    auth->notify_arg = arg;
}

int proxy_auth_async(const proxy_auth* auth, void (**notify)(void*), void** arg) {
    if (!auth || !auth->notify) return 0;
    *notify = auth->notify;
    *arg = auth->notify_arg;
    return 1;
}

int proxy_auth_pending(const proxy_auth* auth) { return auth && auth->pending; }

int proxy_auth_cancel(proxy_auth* auth) {
    if (!auth || !auth->pending) return 0;
    auth->pending = 0;
    int notified = 0;
    if (auth->scheme && auth->scheme->cancel) notified = auth->scheme->cancel(auth->context);
    // The row's context went with its job.
    auth->context = NULL;
    auth->scheme = NULL;
    auth->offered = auth->tried = 0;
    auth->state = PROXY_AUTH_NONE;
    auth->steps = 0;
    auth->reconnected = 0;
    auth->parsed = 0;
    auth->sent_line = NULL;
    return notified;
}

// ---------------------------------------------------------------- the connection's calls

proxy_auth* proxy_auth_new(const proxy_auth_binding* binding) {
    if (!binding || !binding->scheme || !binding->line || !binding->lock) return NULL;
    proxy_auth* auth = (proxy_auth*)calloc(1, sizeof *auth);
    if (!auth) return NULL;
    auth->record = *binding;
    return auth;
}

void proxy_auth_free(proxy_auth* auth) {
    if (!auth) return;
    if (auth->scheme && auth->context && auth->scheme->free) auth->scheme->free(auth->context);
    free(auth);
}

u32 proxy_auth_state(const proxy_auth* auth) { return auth ? auth->state : (u32)PROXY_AUTH_FAILED; }

u32 proxy_auth_on_407(proxy_auth* auth, list_link* challenges, refbuf** header) {
    *header = NULL;
    if (!auth) return TARVEX_E407;
    if (auth->pending) return proxy_auth_collect(auth, header);
    u32 reconnected = auth->reconnected;
    auth->reconnected = 0;
    cached_line_forget_refused(auth);
    switch (auth->state) {
    case PROXY_AUTH_NONE:
        if (!challenges || list_empty(challenges)) {
            auth->state = PROXY_AUTH_FAILED;
            return TARVEX_E407;
        }
        proxy_auth_parse_challenges(auth, challenges);
        proxy_auth_select_scheme(auth);
        return proxy_auth_run_step(auth, challenges, header);
    case PROXY_AUTH_RUNNING:
    case PROXY_AUTH_ACCEPTED:
        // A scheme started before any 407 (the remembered one): the first
        // 407 still tells what else the proxy offers, for the fall-back.
        if (!auth->parsed && challenges && !list_empty(challenges))
            proxy_auth_parse_challenges(auth, challenges);
        if (reconnected) {
            if (cached_line_take(auth, header)) return 0;
            return proxy_auth_run_step(auth, challenges, header);
        }
        // Accepted, yet answered with 407: the proxy refused it.
        if (auth->state == PROXY_AUTH_ACCEPTED) {
            remembered_forget(auth, proxy_auth_scheme_bit(auth));
            proxy_auth_select_scheme(auth);
        }
        return proxy_auth_run_step(auth, challenges, header);
    case PROXY_AUTH_FAILED: return TARVEX_E407;
    default: auth->state = PROXY_AUTH_FAILED; return TARVEX_E407;
    }
}

u32 proxy_auth_preemptive(proxy_auth* auth, refbuf** header) {
    *header = NULL;
    if (!auth || auth->state == PROXY_AUTH_FAILED) return TARVEX_E407;
    if (auth->pending) return proxy_auth_collect(auth, header);
    // A request written without a pending 407 on the connection that carried
    // the last step: the proxy took it. A request sent again on a new socket
    // tells nothing of the kind.
    if (auth->state == PROXY_AUTH_RUNNING && !auth->reconnected)
        auth->state = PROXY_AUTH_ACCEPTED;
    if (auth->scheme) auth->steps = 0;
    auth->sent_line = NULL;
    if (cached_line_take(auth, header)) return 0;
    if (auth->state == PROXY_AUTH_NONE && !auth->scheme) {
        os_lock_enter(auth->record.lock);
        u32 remembered = *auth->record.scheme;
        os_lock_leave(auth->record.lock);
        if (remembered) {
            auth->offered = remembered;
            proxy_auth_select_scheme(auth);
            if (auth->scheme) return proxy_auth_run_step(auth, NULL, header);
        }
    }
    if (auth->scheme && auth->state == PROXY_AUTH_ACCEPTED) {
        os_lock_enter(auth->record.lock);
        *auth->record.scheme = auth->scheme->bit;
        os_lock_leave(auth->record.lock);
    }
    if (auth->scheme && auth->scheme->preemptive) {
        u32 r = auth->scheme->preemptive(auth, header);
        if (r != 0) {
            auth->state = PROXY_AUTH_FAILED;
            return r;
        }
    }
    return 0;
}

u32 proxy_auth_connection_bound(const proxy_auth* auth, list_link* challenges) {
    if (!auth || auth->state == PROXY_AUTH_FAILED) return 0;
    const u32 bound = PROXY_AUTH_NEGOTIATE | PROXY_AUTH_KERBEROS | PROXY_AUTH_NTLM;
    if (auth->state == PROXY_AUTH_RUNNING && (proxy_auth_scheme_bit(auth) & bound)) return 1;
    u32 offered = auth->offered;
    if (challenges)
        for (list_link* n = challenges->next; n != challenges; n = n->next)
            offered |= proxy_auth_challenge_scheme(list_entry(n, auth_challenge, links));
    return (offered & ~auth->tried & bound) != 0;
}

u32 proxy_auth_resume(proxy_auth* auth, refbuf** header) {
    *header = NULL;
    if (!auth || auth->state == PROXY_AUTH_FAILED) return TARVEX_E407;
    if (auth->pending) return proxy_auth_collect(auth, header);
    // The reconnect is dealt with here, not by the next 407.
    auth->reconnected = 0;
    // A handshake that waited for the proxy's next token starts over: the
    // scheme's step without challenges makes a new context and its first
    // token.
    if (auth->state == PROXY_AUTH_RUNNING && auth->scheme)
        return proxy_auth_run_step(auth, NULL, header);
    (void)cached_line_take(auth, header);
    return 0;
}

void proxy_auth_line_unsent(proxy_auth* auth) {
    if (auth) auth->sent_line = NULL;
}

u32 proxy_auth_on_reconnect(proxy_auth* auth) {
    if (!auth || auth->state == PROXY_AUTH_NONE) return 0;
    u32 r = 0;
    if (auth->scheme && auth->scheme->on_reconnect) {
        r = auth->scheme->on_reconnect(auth);
        if (r != 0) proxy_auth_select_scheme(auth);
    }
    auth->reconnected = 1;
    return r;
}

u32 proxy_auth_in_handshake(const proxy_auth* auth) {
    if (!auth || auth->state != PROXY_AUTH_RUNNING || !auth->scheme || !auth->scheme->in_handshake)
        return 0;
    return auth->scheme->in_handshake((proxy_auth*)auth, 0);
}

u32 proxy_auth_scheme_bit(const proxy_auth* auth) {
    return auth && auth->scheme ? auth->scheme->bit : 0;
}

void* proxy_auth_context(const proxy_auth* auth) { return auth ? auth->context : NULL; }

const proxy_auth_binding* proxy_auth_record(const proxy_auth* auth) {
    return auth ? &auth->record : NULL;
}
