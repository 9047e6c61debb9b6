// The source of the upload counters that the statistics report writes.
#include "discovery/stats_upload.h"

#include <string.h>

// Set before the runtime's first start, read by the report on the I/O loop.
static stats_upload_source_fn upload_source;

void stats_upload_source_set(stats_upload_source_fn source) { upload_source = source; }

void stats_upload_take(stats_upload_block* plain, stats_upload_block* tls) {
    memset(plain, 0, sizeof *plain);
    memset(tls, 0, sizeof *tls);
    if (upload_source) upload_source(plain, tls);
}
