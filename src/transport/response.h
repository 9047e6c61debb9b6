// Responses (the public record tarvex_response) and the framing of answer
// bodies into parts.
#ifndef TARVEX_TRANSPORT_RESPONSE_H
#define TARVEX_TRANSPORT_RESPONSE_H

#include "foundation/public_types.h"
#include "platform/platform.h"

// Room behind every response record, in the same allocation, for the
// record that hands the response to its callback (callback_thread.h): a
// delivery then allocates nothing of its own.
enum { RESPONSE_DELIVERY_ROOM = 64 };

// A zeroed response (with its delivery room), or NULL.
response* response_new(void);
// The response's delivery room: RESPONSE_DELIVERY_ROOM bytes, aligned for
// pointers, that live and die with the response.
void* response_delivery_room(response* resp);
// Frees the body, the part arrays and the record. NULL is ignored.
void response_free(response* resp);

// Cut the body into parts: the answer to a single-part query and to a
// multi-part query. 0, 20017 (framing violated) or 12.
u32 response_unframe_single(response* resp);
u32 response_unframe_multi(response* resp);

#endif
