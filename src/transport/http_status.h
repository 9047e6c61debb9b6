// The mapping of a complete answer's status code onto a result code and a
// response.
#ifndef TARVEX_TRANSPORT_HTTP_STATUS_H
#define TARVEX_TRANSPORT_HTTP_STATUS_H

#include "foundation/public_types.h"
#include "platform/platform.h"

struct http_conn;

// The bounds of the status classes that the mapping maps as a whole; the
// single statuses it tells apart are the HTTP parser's HTTP_STATUS_* names.
enum {
    HTTP_STATUS_CLASS_4XX = 400,  // first status of the 4xx class
    HTTP_STATUS_CLASS_5XX = 500,  // first status of the 5xx class
    HTTP_STATUS_CLASS_END = 600,  // first status above every class
};

// The 403 body that names a refused client identifier.
#define HTTP_INVALID_CLIENT_ID_BODY "Invalid X-Tarvex-ClientID header value."

// Maps the status of the reader's complete message. A 200 answer's body
// moves into the response and resets the connection's resend count.
// Returns the result, with *out the response whose status holds it; 12 and
// no response when none can be made.
u32 http_conn_status_map(http_conn* conn, response** out);

#endif
