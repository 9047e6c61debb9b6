// The flag word of an HTTP connection: attributes that hold independently
// of where the exchange stands (what the owner asked for, what went wrong,
// whether the transport is up). Where the exchange stands is the phase
// (http_conn_phase, http_conn.h); the bits 0x400, 0x800, 0x10000 and
// 0x20000 are left free.
#ifndef TARVEX_TRANSPORT_HTTP_CONN_FLAGS_H
#define TARVEX_TRANSPORT_HTTP_CONN_FLAGS_H

enum {
    HTTP_CONN_IDLE = 0x1,              // rests in its owner's pool
    HTTP_CONN_CONNECTED = 0x2,         // the transport is up
    HTTP_CONN_COMPLETE = 0x4,          // a response was received and mapped
    HTTP_CONN_UNPARSABLE = 0x8,        // the response could not be parsed
    HTTP_CONN_TIMED_OUT = 0x10,        // the inactivity time-out fired
    HTTP_CONN_FAILED = 0x20,           // failed before it was up, or the server ended it
    HTTP_CONN_RESET = 0x40,            // error after it was up, or data during a library call
    HTTP_CONN_RESENT = 0x80,           // sent again on a reopened connection since the last 200
    HTTP_CONN_IN_CALL = 0x100,         // an event library call of the connection is in progress
    HTTP_CONN_TLS = 0x200,             // the exchange runs inside TLS
    HTTP_CONN_SECOND_SERVER = 0x1000,  // carries "X-Tarvex-Fallback: 1"
    HTTP_CONN_STREAMED_BODY = 0x2000,  // the body comes from the body provider
    HTTP_CONN_VIA_PROXY = 0x4000,      // connections go through the configured proxy
    HTTP_CONN_PROXY_REFUSED = 0x8000,  // a 407 answer could not be answered

    // A connection with any of these bits is never reused.
    HTTP_CONN_UNUSABLE = 0x8078,
};

#endif
