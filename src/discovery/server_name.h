// The rules for a server host name that the service lists.
#ifndef TARVEX_DISCOVERY_SERVER_NAME_H
#define TARVEX_DISCOVERY_SERVER_NAME_H

#include <stddef.h>

#include "platform/platform.h"

enum {
    SERVER_NAME_LENGTH_MAX = 255,
};

// 0 when the name's length bytes are 1 to 255 of 'A'-'Z', 'a'-'z', '0'-'9',
// '-' and '.', else 22 (an underscore, a blank, a NUL or any byte of 128 and
// above is refused).
u32 server_name_check(const char* name, size_t length);

#endif
