// The HTTP proxy of a server configuration.
#ifndef TARVEX_CONFIG_PROXY_RECORD_H
#define TARVEX_CONFIG_PROXY_RECORD_H

#include "config/endpoint.h"
#include "foundation/refbuf.h"
#include "platform/platform.h"
#include "proxy/proxy_auth.h"

// Remembered authentication schemes.
enum {
    PROXY_SCHEME_NONE = 0,
    PROXY_SCHEME_BASIC = 1,
    PROXY_SCHEME_NTLM = 4,
    PROXY_SCHEME_KERBEROS = 8,
    PROXY_SCHEME_NEGOTIATE = 16,
};

struct proxy_record {
    char* proxy;                     // "host[:port]", owned, or NULL
    ipv4_sockaddr addr;              // addr.addr 0xFFFFFFFF: no proxy in use
    char* user;                      // owned or NULL
    char* password;                  // owned or NULL; wiped when released
    u32 scheme;                      // remembered after a successful authentication
    refbuf* auth_line;               // the "Proxy-Authorization" line that worked, or NULL
    proxy_credentials* credentials;  // the packages' handles, shared, or NULL
};

// A record with no texts, family AF_INET, port 0, address unresolved.
void proxy_record_init(proxy_record* record);
// Frees the texts (the password wiped first), the cached line and the
// record's references on credentials handles, and
// leaves the record as proxy_record_init does.
void proxy_record_release(proxy_record* record);
// What proxy authentication uses of the record: its texts, its remembered
// scheme and cached line, and the lock of the configuration that holds it.
void proxy_record_binding(proxy_record* record, os_lock* config_lock, proxy_auth_binding* out);
// Fills the record from the proxy settings: 22 (record unchanged) when no
// proxy name is set, 12 (record empty) when a text cannot be copied, else
// 0. The caller holds global_lock.
u32 proxy_record_from_settings(proxy_record* record);

#endif
