// The Basic scheme of proxy authentication.
#ifndef TARVEX_PROXY_BASIC_AUTH_H
#define TARVEX_PROXY_BASIC_AUTH_H

#include "foundation/list.h"
#include "foundation/refbuf.h"
#include "platform/platform.h"

struct proxy_auth;

// The Basic row's step: 0 with the line in *header (or none when neither a
// user nor a password is set), 20031 when the credentials already counted
// as accepted on this connection, 12 without a user or without memory.
u32 basic_auth_step(proxy_auth* auth, list_link* challenges, refbuf** header);
// "Proxy-Authorization: Basic " + Base64(user ":" password) + CR LF, in a
// new NUL-terminated text (wipe it when done); NULL without a user, with an
// empty one, or without memory. A missing password counts as empty.
char* basic_auth_header(const char* user, const char* password);

#endif
