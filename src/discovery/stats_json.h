// The text of a statistics report: the four slot snapshots, the collection
// interval, the runtime's usage counts, the upload counters, the I/O loop's
// wake-up channel resets, the reason and the version.
#ifndef TARVEX_DISCOVERY_STATS_JSON_H
#define TARVEX_DISCOVERY_STATS_JSON_H

#include <stddef.h>

#include "discovery/stats_snapshot.h"
#include "platform/platform.h"

// The capacity of the text for these snapshots and reason (NULL reason:
// the periodic one): enough for the largest text they can give.
size_t stats_json_size(const stats_snapshot* primary, const stats_snapshot* secondary,
                       const stats_snapshot* fallback, const stats_snapshot* fallback2,
                       const char* reason);
// The NUL-terminated text in a buffer of stats_json_size bytes (freed with
// free), or NULL without memory. Reads and restarts the runtime's usage
// counts, takes the upload counters and the I/O loop's wake-up errors with
// their reset. Host names are written with JSON escaping.
char* stats_json_build(const stats_snapshot* primary, const stats_snapshot* secondary,
                       const stats_snapshot* fallback, const stats_snapshot* fallback2,
                       const char* reason);

// The pieces, each formatted into buf of room bytes like buf_printf: 0,
// 22 or 75 with *written set as buf_printf sets it. A group is one
// snapshot's counters of one class (tls 0: plain, 1: TLS).
u32 stats_group_print(char* buf, size_t room, size_t* written, const stats_snapshot* snap, u32 tls);
u32 stats_print_contexts(char* buf, size_t room, size_t* written);
u32 stats_print_upload(char* buf, size_t room, size_t* written);
u32 stats_print_event_notify_errors(char* buf, size_t room, size_t* written);

// The length of a host name with JSON escaping ('"', '\\' and control bytes
// escaped; every other byte as it is), and the escaped copy into out of
// that length + 1 bytes.
size_t json_escaped_length(const char* text, size_t len);
void json_escape_into(char* out, const char* text, size_t len);

#endif
