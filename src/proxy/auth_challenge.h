// One "Proxy-Authenticate" value of a proxy's 407 answer, as the response
// reader collects it and proxy authentication reads it.
#ifndef TARVEX_PROXY_AUTH_CHALLENGE_H
#define TARVEX_PROXY_AUTH_CHALLENGE_H

#include "foundation/list.h"
#include "platform/platform.h"

struct auth_challenge {
    list_link links;
    char* value;  // owned, followed by a zero byte
    u32 value_length;
};

#endif
