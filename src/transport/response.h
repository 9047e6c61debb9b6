// Responses (the public record tarvex_response) and the framing of answer
// bodies into parts.
#ifndef TARVEX_TRANSPORT_RESPONSE_H
#define TARVEX_TRANSPORT_RESPONSE_H

#include "foundation/public_types.h"
#include "platform/platform.h"

// A zeroed response, or NULL.
response* response_new(void);
// Frees the body, the part arrays and the record. NULL is ignored.
void response_free(response* resp);

// Cut the body into parts: the answer to a single-part query and to a
// multi-part query. 0, 20017 (framing violated) or 12.
u32 response_unframe_single(response* resp);
u32 response_unframe_multi(response* resp);

#endif
