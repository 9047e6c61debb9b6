// The flag word of an HTTP connection.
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
    HTTP_CONN_IN_CALL = 0x100,         // an event library call is in progress
    HTTP_CONN_TLS = 0x200,             // the exchange runs inside TLS
    HTTP_CONN_TUNNEL_UP = 0x400,       // the proxy accepted the CONNECT
    HTTP_CONN_CONNECT_PENDING = 0x800, // a CONNECT was written, its answer awaited
    HTTP_CONN_SECOND_SERVER = 0x1000,  // carries "X-Tarvex-Fallback: 1"
    HTTP_CONN_STREAMED_BODY = 0x2000,  // the body comes from the body provider
    HTTP_CONN_VIA_PROXY = 0x4000,      // connections go through the configured proxy
    HTTP_CONN_PROXY_REFUSED = 0x8000,  // a 407 answer could not be answered
    HTTP_CONN_ANSWERING_407 = 0x10000, // the next request text answers a 407
    HTTP_CONN_RESEND_PENDING = 0x20000,// a resend became due during a library call

    // A connection with any of these bits is never reused.
    HTTP_CONN_UNUSABLE = 0x8078,
};

#endif
