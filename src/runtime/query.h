// The caller's query record and the query callback.
#ifndef TARVEX_RUNTIME_QUERY_H
#define TARVEX_RUNTIME_QUERY_H

#include "platform/platform.h"

struct response;

// Read only during the call that receives it; the request engine copies
// the path and every byte of the body.
struct query {
    const char* path;
    u32 timeout_ms;
    u32 part_count;
    union {
        const void* part;                // part_count 1
        const void* const* parts;        // part_count 2 or more
    };
    union {
        u32 length;                      // part_count 1
        const u32* lengths;              // part_count 2 or more
    };
};

// Receives the response (or NULL when memory ran out while only an error
// was to be reported) and its argument; owns the response from then on.
typedef void (*query_callback)(response* resp, void* arg);

#endif
