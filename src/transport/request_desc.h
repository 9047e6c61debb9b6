// What a connection sends: the request target, the body and how to label it.
//
// Embedded in the owner's record (a query in flight, a discovery server
// record, an upload job) and only borrowed by a connection, which never
// changes it. The owner keeps it alive until the connection's completion
// callback has run.
#ifndef TARVEX_TRANSPORT_REQUEST_DESC_H
#define TARVEX_TRANSPORT_REQUEST_DESC_H

#include "foundation/refbuf.h"
#include "platform/platform.h"

// Content types of a request body.
enum {
    REQUEST_CONTENT_OCTETS = 0,  // "application/octet-stream"
    REQUEST_CONTENT_JSON = 2,    // "application/json"
    // any other value: no "Content-Type" line
};

// Flag bits of request_desc.flags that the transport reads; the other bits
// belong to the owner.
enum {
    REQUEST_FLAG_REPORT = 0x40,  // the request carries "X-Tarvex-Report: 1"
};

struct request_desc {
    char* path;          // request target, or NULL
    refbuf* body;        // NULL: GET; otherwise POST with these bytes
    u32 content_type;    // REQUEST_CONTENT_*
    u32 time_budget_ms;  // inactivity time-out of the connection; 0 = none
    u32 flags;
};

#endif
