// The host-name rules of listed servers.
#include "discovery/server_name.h"

#include "tarvex.h"

static int server_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
}

u32 server_name_check(const char* name, size_t length) {
    if (!name || length == 0 || length > SERVER_NAME_LENGTH_MAX) return TARVEX_EINVAL;
    for (size_t i = 0; i < length; i++)
        if (!server_name_char(name[i])) return TARVEX_EINVAL;
    return 0;
}
