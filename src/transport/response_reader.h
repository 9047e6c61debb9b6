// Reads the HTTP/1.x responses that arrive on one connection.
//
// Each connection embeds one reader. The connection hands it the bytes it
// receives; the reader parses them with http-parser, keeps the five headers
// the library uses ("Content-Type", "Content-Length", "Content-Encoding",
// "X-Processing-Time", "Proxy-Authenticate"), collects the body into one
// growing buffer and inflates gzip and deflate bodies as they arrive. At the
// end of each message the parser is paused, so the connection deals with a
// complete response before any later byte is parsed. What the connection
// needs of a response (its status, whether it wants the connection
// closed, its version, whether its length is known) the reader hands out
// as a result record; the connection never reads the parser's fields.
//
// A reader is used by the thread of its connection's event base only.
#ifndef TARVEX_TRANSPORT_RESPONSE_READER_H
#define TARVEX_TRANSPORT_RESPONSE_READER_H

#include <http_parser.h>

#include "foundation/growbuf.h"
#include "foundation/list.h"
#include "platform/platform.h"
#include "proxy/auth_challenge.h"

struct z_stream_s;

// Content flags.
enum {
    READER_BODY_OCTETS = 0x01,     // "application/octet-stream"
    READER_BODY_JSON = 0x02,       // "application/json"
    READER_BODY_TEXT = 0x04,       // "text/plain"
    READER_DEFLATE = 0x08,         // "deflate" encoded
    READER_GZIP = 0x10,            // "gzip" encoded
    READER_EXPECT_CONNECT = 0x20,  // the answer to a CONNECT is awaited
    READER_HEADERS_COMPLETE = 0x40,
    READER_DISCARD_BODY = 0x80,  // the body is read and thrown away (a 407's)
};

// Header states.
enum {
    READER_BETWEEN_HEADERS = 0,
    READER_NAME = 1,
    READER_VALUE = 2,      // value of a recognised header of id 1 to 4
    READER_CHALLENGE = 3,  // a Proxy-Authenticate value
    READER_SKIP_NAME = 4,
    READER_SKIP_VALUE = 5,
};

// Recognised headers.
enum {
    READER_HDR_NONE = 0,
    READER_HDR_CONTENT_TYPE = 1,
    READER_HDR_CONTENT_LENGTH = 2,
    READER_HDR_CONTENT_ENCODING = 3,
    READER_HDR_PROCESSING_TIME = 4,
    READER_HDR_PROXY_AUTHENTICATE = 5,
};

enum {
    READER_SHORT_CAPACITY = 32,
    // The largest Proxy-Authenticate value kept, however it arrives.
    READER_CHALLENGE_LIMIT = 16384,
    // The most Proxy-Authenticate values kept; later ones are skipped.
    READER_CHALLENGE_MAX = 32,
    // The most a body buffer is sized from "Content-Length" before bytes come.
    READER_BODY_PREALLOC_LIMIT = 64 * 1024,
    // The largest body, collected or decoded, that a response may carry.
    READER_BODY_LIMIT = 64 * 1024 * 1024,
};

// What a response's head said, filled when its headers are complete and
// kept until the next request is prepared (a reset of the parser does not
// touch it).
struct reader_result {
    u32 complete;      // 1 once the message (or the CONNECT answer's head) is complete
    u32 status;        // the status code; 0 before a status line was read
    u32 close_wanted;  // the server closes after it: "Connection: close", or
                       // HTTP/1.0 without "Connection: keep-alive"
    u8 major, minor;   // the version
    u32 length_known;  // it has a "Content-Length" or chunked coding
};

struct response_reader {
    http_parser parser;  // data points to the reader
    u8 content_flags;
    u8 header_state;
    u8 header_id;
    u8 short_length;
    char short_buffer[READER_SHORT_CAPACITY];
    growbuf value;         // Proxy-Authenticate value being collected
    list_link challenges;  // auth_challenge nodes in arrival order
    growbuf body;          // the body, collected or decoded
    u32 paused;            // 1 after a message completed and the parser was paused
    u32 processing_time;   // "X-Processing-Time" in ms, 0 when absent
    z_stream_s* decoder;   // while a gzip or deflate body is decoded
    u32 decoder_ended;     // the compressed stream reached its end marker
    u64 discarded;         // bytes of a discarded body read so far
    reader_result result;  // the outcome of the message under way
};

// The shared http-parser settings table.
extern const http_parser_settings response_reader_callbacks;

void response_reader_init(response_reader* reader);

// Parses count bytes; bytes NULL and count 0 tell the parser that the
// connection ended. -1 on a parse failure, 0 when more bytes are needed, 1
// when a message is complete or, with a CONNECT answer expected, when that
// answer's headers are complete. *consumed (when asked for) is the number of
// bytes the parser took: less than count when a message ended inside them.
int response_reader_feed(response_reader* reader, const u8* bytes, u32 count, u32* consumed);

// The outcome of the last message fed: the record is complete only after
// a feed returned 1.
const reader_result* response_reader_result(const response_reader* reader);

// Whether the answer under way is one that the end of the connection ends:
// HTTP/1.0 without a length, whose status line has begun since the request
// was prepared.
int response_reader_ends_with_connection(const response_reader* reader);

// After a completed message only: hands out the body and its length and
// leaves the reader without body. 0, or 22 with nothing handed out.
u32 response_reader_take_body(response_reader* reader, u8** body, u32* length);

// Before a new request is written: frees body, value buffer and challenges,
// zeroes the processing time and the status code; the parser state is kept.
void response_reader_prepare(response_reader* reader);

// The connection was reopened: the parser starts anew; nothing else changes.
void response_reader_reset(response_reader* reader);

// A CONNECT request was written.
void response_reader_expect_connect(response_reader* reader);

// The tunnel is up: when a CONNECT answer was expected the parser starts
// anew and the flag is cleared.
void response_reader_after_connect(response_reader* reader);

// Frees everything the reader holds; used when the connection is freed.
void response_reader_clear(response_reader* reader);

#endif
