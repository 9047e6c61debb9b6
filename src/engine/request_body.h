// The two body formats of a query: one part unchanged, or the multi-part
// query packet with its CRC-32 header.
#ifndef TARVEX_ENGINE_REQUEST_BODY_H
#define TARVEX_ENGINE_REQUEST_BODY_H

#include "engine/request.h"

// 1 when the text (up to its first zero byte) is a JSON object or array
// followed by nothing but white space.
int text_is_json(const char* text);
// Sets the single-part flag and makes the body of a query of at most one
// part: 0, 22 or 12.
u32 request_body_single(request* req, const query* q, u32 kind);
// The query packet of a query of two or more parts, in a buffer of *len
// bytes: 0, 22 (too large for its fields, or a part without bytes) or 12.
u32 query_packet_build(const query* q, u8** out, u32* len);
// Makes the query packet the request's body: 0, 22 or 12.
u32 request_body_packet(request* req, const query* q);

#endif
