// Identity header lines.
#include "config/identity_headers.h"

#include <stdlib.h>
#include <string.h>

#include "config/settings_block.h"
#include "tarvex.h"

#define UUID_LEN 36

static const char kUuidName[] = "X-Tarvex-UUID: ";
static const char kClientIdName[] = "X-Tarvex-ClientID: ";

static char* append(char* at, const char* name, const char* value, size_t value_len) {
    size_t n = strlen(name);
    memcpy(at, name, n);
    at += n;
    memcpy(at, value, value_len);
    at += value_len;
    *at++ = '\r';
    *at++ = '\n';
    return at;
}

u32 identity_headers_build(char** text, u32* len) {
    const char* uuid = process_settings.uuid;
    const char* client_id = process_settings.client_id;
    size_t uuid_len = uuid ? strlen(uuid) : 0;
    size_t id_len = client_id ? strlen(client_id) : 0;
    if (uuid_len == 0 && id_len == 0) return TARVEX_ENOENT;

    size_t total = 0;
    if (uuid_len == UUID_LEN) total += sizeof kUuidName - 1 + uuid_len + 2;
    if (id_len) total += sizeof kClientIdName - 1 + id_len + 2;
    if (total > 0xFFFFFFFFu) return TARVEX_EINVAL;
    char* buf = (char*)malloc(total + 1);
    if (!buf) return TARVEX_ENOMEM;
    char* at = buf;
    if (uuid_len == UUID_LEN) at = append(at, kUuidName, uuid, uuid_len);
    if (id_len) at = append(at, kClientIdName, client_id, id_len);
    *at = 0;
    *text = buf;
    *len = (u32)total;
    return 0;
}
