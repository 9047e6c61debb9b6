// The Negotiate, Kerberos and NTLM schemes of proxy authentication: the
// handshakes of the system's security packages, through the platform
// layer's security support provider table.
#ifndef TARVEX_PROXY_SSPI_AUTH_H
#define TARVEX_PROXY_SSPI_AUTH_H

#include "foundation/list.h"
#include "foundation/refbuf.h"
#include "platform/platform.h"

struct proxy_auth;
struct sspi_state;

// The rows' hooks. sspi_state_new ignores its argument; NULL (no memory,
// no table) makes the row's first step fail.
sspi_state* sspi_state_new(u32 offered);
void sspi_state_free(sspi_state* state);  // NULL: nothing
// 0 done, 115 another exchange follows, 20031 failed; *header the line to
// send or NULL.
u32 sspi_step(proxy_auth* auth, list_link* challenges, refbuf** header);
// 0 keeps a handshake that waits for the proxy's next token on a new
// connection; 20031 drops the scheme.
u32 sspi_on_reconnect(proxy_auth* auth);
// With proxy_auth_async set, sspi_step hands the package's part to the
// worker and returns 116; after the notify, sspi_resume finishes the step
// on the connection's thread with the step's result.
u32 sspi_resume(proxy_auth* auth, refbuf** header);
// Gives up a step on the worker (the state then goes with its job; the
// caller drops its pointer): 1 when the notify already ran, else 0.
int sspi_cancel(sspi_state* state);

// The identity of a proxy user: the domain and the user name, split at the
// first '\', else the first '/' (domain before, user after), else the first
// '@' (user before, domain after); without any of them the whole text is
// the user and the domain is empty. Writes the lengths; the parts are read
// from text. Exposed for the tests of the three spellings.
void sspi_identity_split(const char* text, u32* domain_start, u32* domain_length, u32* user_start,
                         u32* user_length);

#endif
