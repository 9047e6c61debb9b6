// The pass report: a JSON text with the status-probe counters of every
// candidate of a configuration pass, the pass's reason, the kind of proxy
// in use and the library's version, POSTed to "stats/vemo" after a pass
// that probed and found a secondary server.
#ifndef TARVEX_DISCOVERY_PASS_REPORT_H
#define TARVEX_DISCOVERY_PASS_REPORT_H

#include <stddef.h>

#include "platform/platform.h"
#include "transport/server_slot.h"

// One candidate, as the pass lists it.
struct pass_report_server {
    const char* host;     // the name as listed
    u32 addr;             // IPv4, network order; 0xFFFFFFFF: none (255.255.255.255)
    u32 tier;             // 0 "Servers", otherwise "Dovel"
    slot_stats counters;  // the probe results
};

struct pass_report_input {
    const pass_report_server* servers;  // in list order: primary, secondary, the others
    u32 count;
    const char* reason;  // the pass's reason as its event name
    u32 proxy_addr;      // network order; 0xFFFFFFFF: no proxy in use
    u32 proxy_scheme;    // remembered authentication scheme bit
};

// The report text, NUL-terminated, in one allocation of exactly its length
// plus the NUL, measured before it is written, so it is never cut short.
// 0 with *text (freed by the caller) and *length; 12 without memory; 22
// when the text would not fit in 32 bits or an argument is missing.
u32 pass_report_build(const pass_report_input* input, char** text, size_t* length);

// "local", "private" or "public" for a proxy address (network order).
const char* pass_report_ip_type(u32 addr);
// "Basic", "Digest", "NTLM", "Kerberos", "Negotiate", or "none".
const char* pass_report_auth_mech(u32 scheme);

#endif
