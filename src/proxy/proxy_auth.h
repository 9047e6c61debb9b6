// Proxy authentication state of one connection that goes through an HTTP
// proxy: reads the schemes a proxy offers in its 407 answers, picks the
// strongest one the library has (Negotiate, Kerberos, NTLM, Basic), runs
// its steps, falls back to the next offered scheme, and remembers the
// scheme and the Basic line that were used in the configuration's proxy
// record, so that later connections send them before any 407.
//
// A proxy_auth belongs to one connection and is used on that connection's
// thread only. The remembered scheme and the cached line of the proxy
// record are read and written under the lock that the binding names (the
// configuration's own), since copies of the configuration read them from
// other threads.
#ifndef TARVEX_PROXY_PROXY_AUTH_H
#define TARVEX_PROXY_PROXY_AUTH_H

#include "foundation/list.h"
#include "foundation/refbuf.h"
#include "platform/platform.h"

struct proxy_auth;
struct auth_challenge;
struct proxy_credentials;

// Scheme bits, shared with the proxy record's remembered scheme.
enum {
    PROXY_AUTH_BASIC = 1,
    PROXY_AUTH_DIGEST = 2,  // a name only: no scheme row handles it
    PROXY_AUTH_NTLM = 4,
    PROXY_AUTH_KERBEROS = 8,
    PROXY_AUTH_NEGOTIATE = 16,
};

// States of proxy_auth_state.
enum {
    PROXY_AUTH_NONE = 0,      // no scheme chosen yet on this connection
    PROXY_AUTH_RUNNING = 1,   // a scheme is active and has sent a step
    PROXY_AUTH_ACCEPTED = 2,  // the last step counts as accepted
    PROXY_AUTH_FAILED = 3,    // no further answer to a 407 is possible
};

// Results of a scheme's step besides 0 (done) and failures.
enum {
    PROXY_AUTH_CONTINUE = 115,  // another exchange with the proxy follows
    // The step runs on the security packages' worker: no line yet. Once
    // the notify ran, the same call again (proxy_auth_on_407,
    // proxy_auth_preemptive or proxy_auth_resume, whichever returned it)
    // gives the result.
    PROXY_AUTH_PENDING = 116,
};

// What proxy authentication uses of a configuration's proxy record. The
// texts do not change while the configuration is shared; scheme and line
// are rewritten by proxy authentication under lock. Everything is borrowed:
// the connection keeps the configuration alive.
struct proxy_auth_binding {
    const char* proxy;     // "host[:port]", or NULL
    const char* user;      // or NULL
    const char* password;  // or NULL
    u32* scheme;           // the remembered scheme bit, 0 for none
    refbuf** line;         // the cached "Proxy-Authorization" line, or NULL
    os_lock* lock;         // guards *scheme, *line and *credentials
    // The security packages' credentials handles that the record keeps for
    // all its connections (proxy_credentials.h), or NULL: each handshake
    // acquires its own.
    proxy_credentials** credentials;
};

// A fresh state (no scheme, no bits, counter 0) over a copy of the binding;
// NULL without memory.
proxy_auth* proxy_auth_new(const proxy_auth_binding* binding);
// Frees the active scheme's context and the state. NULL is ignored.
void proxy_auth_free(proxy_auth* auth);
// The state; PROXY_AUTH_FAILED for NULL.
u32 proxy_auth_state(const proxy_auth* auth);
// The "Proxy-Authorization" line that answers a 407 whose Proxy-Authenticate
// values are the auth_challenge nodes of challenges: 0 with *header set (a
// new reference for the caller, or NULL), or 20031.
u32 proxy_auth_on_407(proxy_auth* auth, list_link* challenges, refbuf** header);
// The line to send with a request written without a pending 407, or NULL:
// 0 or 20031.
u32 proxy_auth_preemptive(proxy_auth* auth, refbuf** header);
// Whether the answer to a 407 with these challenges runs (or goes on with)
// a handshake that belongs to its connection (Negotiate, Kerberos, NTLM),
// which only the same socket can carry on.
u32 proxy_auth_connection_bound(const proxy_auth* auth, list_link* challenges);
// The connection was reopened while its answer to a 407 waited for the
// proxy's reply: the answer for the new socket. A handshake that waited
// for the proxy's next token starts over (a new context, its first
// token); an accepted line goes again as cached. Nothing is taken for a
// refusal or for an acceptance. 0 with *header set (or NULL), or 20031.
u32 proxy_auth_resume(proxy_auth* auth, refbuf** header);
// The line that proxy_auth_preemptive handed out was not written (the text
// goes where the proxy does not read it): a later 407 does not count as a
// refusal of it.
void proxy_auth_line_unsent(proxy_auth* auth);
// The request is about to be sent again on a new socket.
u32 proxy_auth_on_reconnect(proxy_auth* auth);
// From now on the security packages' steps of this state run on their
// worker (auth_worker.h), off the connection's thread: a call that starts
// one returns 116 and notify(arg) runs on the worker when it is done; the
// connection then makes the same call again on its own thread. NULL
// notify: the steps run in the call, as before.
void proxy_auth_set_async(proxy_auth* auth, void (*notify)(void* arg), void* arg);
// 1 while a step runs on the worker (the last call returned 116 and the
// result has not been collected).
int proxy_auth_pending(const proxy_auth* auth);
// The connection gives up a step on the worker (its budget ran out, or it
// ends): the late token is dropped, and the state starts again as a new
// one. 1 when the notify already ran (a wake-up it posted may still come),
// 0 when it never will, also when no step was pending.
int proxy_auth_cancel(proxy_auth* auth);
// For the scheme rows: the notify set by proxy_auth_set_async; 0 without.
int proxy_auth_async(const proxy_auth* auth, void (**notify)(void*), void** arg);
// Non-zero when the request writer should hold the body back while a
// handshake runs. No scheme asks for it, so this is always 0.
u32 proxy_auth_in_handshake(const proxy_auth* auth);

// For the scheme rows: the active row's bit (0 without one), its context
// and the binding.
u32 proxy_auth_scheme_bit(const proxy_auth* auth);
void* proxy_auth_context(const proxy_auth* auth);
const proxy_auth_binding* proxy_auth_record(const proxy_auth* auth);
// The scheme bit that a Proxy-Authenticate value names: its first word
// compared with "Negotiate", "Kerberos", "NTLM" and "Basic" without regard
// to case, followed by a blank or the end. 0 for any other scheme.
u32 proxy_auth_challenge_scheme(const auth_challenge* challenge);
// Replaces the cached line by a private copy of line and remembers the
// active row's bit, under the binding's lock. 0, or 12 without memory.
u32 proxy_auth_remember_header(proxy_auth* auth, const refbuf* line);

#endif
