// The response a caller receives: the result code, the answer body and the
// body cut into its parts (the parts point into the body).
#ifndef TARVEX_RUNTIME_RESPONSE_H
#define TARVEX_RUNTIME_RESPONSE_H

#include "platform/platform.h"

// Body kinds, from the reply's Content-Type.
enum {
    BODY_KIND_OTHER = 0,
    BODY_KIND_TEXT = 1,
    BODY_KIND_JSON = 2,
};

struct response {
    u32 status;
    u32 part_count;
    union {
        u8* part;          // part_count 1 (NULL for an empty part)
        u8** parts;        // part_count 2 or more (NULL entries for empty parts)
    };
    union {
        u32 length;        // part_count 1
        u32* lengths;      // part_count 2 or more
    };
    u8* body;              // owned
    u32 body_len;
    u32 body_kind;
    u32 processing_ms;     // from "X-Processing-Time"
};

// A zeroed response, or NULL.
response* response_new(void);
// Frees the body, the part arrays and the record. NULL is ignored.
void response_free(response* resp);

// Cut the body into parts: the answer to a single-part query and to a
// multi-part query. 0, 20017 (framing violated) or 12.
u32 response_unframe_single(response* resp);
u32 response_unframe_multi(response* resp);

#endif
