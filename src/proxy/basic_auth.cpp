// The Basic scheme: the user name and password in Base64.
#include "proxy/basic_auth.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/base64.h"
#include "foundation/secret.h"
#include "proxy/proxy_auth.h"
#include "tarvex.h"

static const char k_prefix[] = "Proxy-Authorization: Basic ";

char* basic_auth_header(const char* user, const char* password) {
    if (!user || !*user) return NULL;
    if (!password) password = "";
    size_t user_len = strlen(user), pass_len = strlen(password);
    // Texts longer than a header could ever carry are refused.
    if (user_len > 0xFFFF || pass_len > 0xFFFF) return NULL;
    u32 plain_len = (u32)(user_len + 1 + pass_len);
    char* plain = (char*)malloc(plain_len);
    if (!plain) return NULL;
    memcpy(plain, user, user_len);
    plain[user_len] = ':';
    memcpy(plain + user_len + 1, password, pass_len);
    u32 prefix_len = (u32)(sizeof k_prefix - 1);
    u32 encoded_len = base64_encode(NULL, (const u8*)plain, plain_len);
    char* line = (char*)malloc(prefix_len + encoded_len + 3);
    if (line) {
        memcpy(line, k_prefix, prefix_len);
        base64_encode(line + prefix_len, (const u8*)plain, plain_len);
        memcpy(line + prefix_len + encoded_len, "\r\n", 3);
    }
    secret_release(plain, plain_len);
    return line;
}

u32 basic_auth_step(proxy_auth* auth, list_link* challenges, refbuf** header) {
    (void)challenges;
    *header = NULL;
    const proxy_auth_binding* record = proxy_auth_record(auth);
    if (!record->user && !record->password) return 0;
    // The same credentials are not sent twice on one connection after they
    // counted as accepted.
    if (proxy_auth_state(auth) == PROXY_AUTH_ACCEPTED) return TARVEX_E407;
    char* text = basic_auth_header(record->user, record->password);
    if (!text) return TARVEX_ENOMEM;
    u32 len = (u32)strlen(text);
    refbuf* line = refbuf_new_secret((u8*)text, len);
    if (!line) {
        secret_release(text, len);
        return TARVEX_ENOMEM;
    }
    // Without memory for the record's copy the line still goes out; later
    // connections then wait for a 407 again.
    (void)proxy_auth_remember_header(auth, line);
    *header = line;
    return 0;
}
