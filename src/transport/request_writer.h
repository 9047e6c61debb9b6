// The text that opens an exchange on the wire: the head of an HTTP/1.1
// request, or the CONNECT request that asks an HTTP proxy for a tunnel.
//
// The text is built in one allocation sized from an upper-bound estimate and
// handed out as a refbuf with one reference, owned by the caller. Its data
// holds the text and one zero byte; its length does not count the zero byte.
// The request body is never copied into it: the connection queues the body's
// own refbuf behind the text.
#ifndef TARVEX_TRANSPORT_REQUEST_WRITER_H
#define TARVEX_TRANSPORT_REQUEST_WRITER_H

#include "config/endpoint.h"
#include "foundation/refbuf.h"
#include "platform/platform.h"
#include "transport/request_desc.h"

// What the writer reads from a connection; nothing of it is changed.
struct http_text_input {
    u32 conn_flags;               // HTTP_CONN_VIA_PROXY, HTTP_CONN_SECOND_SERVER are read
    const endpoint* target;       // host name and HTTPS port
    const request_desc* request;  // path, body, content type, report flag
    const char* identity;         // the configuration's identity header lines, or NULL
    u32 identity_length;
};

// 1 when every byte may stand in a request target or a host name:
// printable ASCII without the space (0x21-0x7E); else 0. Anything else
// could end a line or a header early. The writer refuses other texts, and
// callers that must refuse them before any work use the same check.
int http_token_ok(const char* bytes, u64 count);

// The request head for the input's request. extra (a "Proxy-Authorization"
// line, or NULL) is copied unchanged before the closing empty line; the
// caller keeps its own reference on it. 0 with *out set; 12 when memory runs
// out; 22 when the path or the host name holds a byte outside 0x21-0x7E
// (nothing is built then, so no such byte can reach a header).
u32 http_request_build(const http_text_input* in, refbuf* extra, refbuf** out);

// The CONNECT request for the input's endpoint and its HTTPS port. 0 with
// *out set; 12 when memory runs out or the endpoint has no host name; 22 for
// a host name with a byte outside 0x21-0x7E.
u32 http_connect_build(const http_text_input* in, refbuf* extra, refbuf** out);

// Upper bound of the request head's size without the extra text, zero byte
// included.
u64 http_request_size(const http_text_input* in);

// Writes the content header lines of a request with a body at out (room for
// 80 bytes) and returns their length.
u32 http_content_headers(const http_text_input* in, char* out);

#endif
