// Where the statistics report takes the upload counters from: a source
// that the exported interface hands down with the other records before the
// runtime's first start. Without one the report writes no upload block.
#ifndef TARVEX_DISCOVERY_STATS_UPLOAD_H
#define TARVEX_DISCOVERY_STATS_UPLOAD_H

#include "platform/platform.h"

// One block of upload counters, in the order the report writes them.
struct stats_upload_block {
    u32 uploaded;
    u32 in_progress;
    u32 queued;
    u32 failed;
    u32 no_ssl_failed;
    u64 uploaded_bytes;
    u64 uploaded_in;
};

// Copies the plain and the TLS block and resets their counts of the past
// interval; takes global_lock itself.
typedef void (*stats_upload_source_fn)(stats_upload_block* plain, stats_upload_block* tls);

// Only before the runtime's first start; NULL removes the source.
void stats_upload_source_set(stats_upload_source_fn source);
// Both blocks from the source, or both zero without one.
void stats_upload_take(stats_upload_block* plain, stats_upload_block* tls);

#endif
